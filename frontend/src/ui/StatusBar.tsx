// Slot for the status bar; built by the status-bar module.
export function StatusBar() {
  return <div className="statusbar" data-slot="statusbar" />;
}
