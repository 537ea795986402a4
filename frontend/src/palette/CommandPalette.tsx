// Slot for the command palette; it decides itself whether it shows.
export function CommandPalette() {
  return null;
}
