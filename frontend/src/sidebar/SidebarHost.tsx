// Chooses the sidebar's presentation: the full sidebar, the rail, or the rail with a peeking sidebar.
import { useState } from 'react';
import { useAppStore } from '../store/appStore';
import { ServerSidebar } from './ServerSidebar';
import { SidebarRail } from './SidebarRail';

export function SidebarHost() {
  const mode = useAppStore((s) => s.sidebarMode);
  const autoHide = useAppStore((s) => s.autoHide);
  const [peek, setPeek] = useState(false);
  if (!autoHide) return mode === 'full' ? <ServerSidebar /> : <SidebarRail />;
  return (
    <div className="sidebar-host" onMouseLeave={() => setPeek(false)}>
      <div onMouseEnter={() => setPeek(true)}>
        <SidebarRail />
      </div>
      {peek && (
        <div className="sidebar-peek" onMouseEnter={() => setPeek(true)}>
          <ServerSidebar overlay />
        </div>
      )}
    </div>
  );
}
