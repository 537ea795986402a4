// Slot for the password prompt; it decides itself whether it shows.
export function PasswordPrompt() {
  return null;
}
