// Text that reaches a shell as a paste. Clipboard text may come from terminal output (OSC 52) or
// any other program; an ESC inside it could end the bracketed paste early and type the rest as
// keys, and other controls act as keys too. Only tab, CR and LF of the C0 and C1 controls stay.
const CONTROLS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u0080-\u009F]/g;

export function pasteSafe(text: string): string {
  return text.replace(CONTROLS, '');
}
