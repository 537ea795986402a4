// Slot for the server sidebar and rail; built by the sidebar module.
export function SidebarHost() {
  return <div className="sidebar-slot" data-slot="sidebar" />;
}
