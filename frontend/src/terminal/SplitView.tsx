// Places a tab's panes and dividers. Each pane box holds a slot for its terminal pane.
import { layoutGeometry } from '../tabs/layout';
import type { LayoutNode } from '../tabs/types';
import { useAppStore } from '../store/appStore';

interface Props {
  tabId: string;
  layout: LayoutNode;
  activePaneId: string;
  isActive: boolean;
  multi: boolean;
}

const pct = (n: number) => `${n}%`;

export function SplitView({ tabId, layout, activePaneId, multi }: Props) {
  const geo = layoutGeometry(layout);
  const setActivePane = useAppStore((s) => s.setActivePane);
  return (
    <div className="pane-area">
      {geo.panes.map(({ pane, rect }) => (
        <div
          key={pane.id}
          className={`pane-box${multi && pane.id === activePaneId ? ' focused' : ''}`}
          style={{ left: pct(rect.left), top: pct(rect.top), width: pct(rect.width), height: pct(rect.height) }}
          onMouseDown={() => setActivePane(tabId, pane.id)}
        >
          <div className="terminal-wrap pane-slot" data-slot="terminal" data-pane-id={pane.id}>
            <span className="pane-slot-title">{pane.title}</span>
          </div>
        </div>
      ))}
      {geo.dividers.map((d) => (
        <div
          key={d.splitId}
          className={`divider ${d.dir}`}
          style={{ left: pct(d.line.left), top: pct(d.line.top), width: d.dir === 'row' ? undefined : pct(d.line.width), height: d.dir === 'row' ? pct(d.line.height) : undefined }}
        />
      ))}
    </div>
  );
}
