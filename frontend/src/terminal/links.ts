// Addresses in terminal output (found by the web-links add-on, or marked by OSC 8) open in the
// desktop's browser; only schemes that cannot reach local files or programs.
import { platform } from '../bridge/platform';

const OPENABLE = new Set(['http:', 'https:', 'mailto:']);

/** The address to open, or null for anything but a well-formed http, https or mailto address. */
export function openableUrl(uri: string): string | null {
  let url: URL;
  try {
    url = new URL(uri);
  } catch {
    return null;
  }
  return OPENABLE.has(url.protocol) ? url.href : null;
}

export function openLink(uri: string): void {
  const url = openableUrl(uri);
  if (url) platform.openUrl(url).catch(() => {});
}
