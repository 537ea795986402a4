// Clipboard text that terminal output put there (OSC 52) is the host's text, not the user's: in a
// shell without bracketed paste each line of it runs as it arrives. Pasting such text with a line
// break asks first. The clipboard is the window's, so is the note of what output put there.
let planted: string | null = null;

/** Terminal output set the clipboard to `text`. */
export function notePlanted(text: string): void {
  planted = text;
}

/** The lines a paste of `text` would run, when it must ask first; 0 when it need not. */
export function plantedLines(text: string, bracketed: boolean): number {
  if (bracketed || planted === null || text !== planted) return 0;
  const breaks = text.match(/\r\n|\r|\n/g)?.length ?? 0;
  if (breaks === 0) return 0;
  return /[\r\n]$/.test(text) ? breaks : breaks + 1;
}
