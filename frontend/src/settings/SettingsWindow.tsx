// Slot for the settings window; it decides itself whether it shows.
export function SettingsWindow() {
  return null;
}
