// Addresses in terminal output (found by the web-links add-on, or marked by OSC 8) open in the
// desktop's browser; only schemes that cannot reach local files or programs.
import { platform } from '../bridge/platform';

const OPENABLE = new Set(['http:', 'https:', 'mailto:']);

// Of a mail address's fields only these reach the mail program: another, such as attach=, makes
// some of them attach a local file the output named.
const MAIL_FIELDS = new Set(['subject', 'body']);

/** The recipients, and the subject and body as written (each once, the first), of a mailto address. */
function mailAddress(url: URL): string {
  const seen = new Set<string>();
  const kept: string[] = [];
  for (const field of url.search.slice(1).split('&')) {
    let name: string;
    try {
      name = decodeURIComponent(field.split('=', 1)[0]).toLowerCase();
    } catch {
      continue;
    }
    if (!MAIL_FIELDS.has(name) || seen.has(name)) continue;
    seen.add(name);
    kept.push(field);
  }
  // A field smuggled into the recipients as an encoded "?" is cut with what follows it.
  const to = url.pathname.replace(/%3f.*$/is, '');
  return `mailto:${to}${kept.length ? `?${kept.join('&')}` : ''}`;
}

/** The address to open, or null for anything but a well-formed http, https or mailto address. */
export function openableUrl(uri: string): string | null {
  let url: URL;
  try {
    url = new URL(uri);
  } catch {
    return null;
  }
  if (!OPENABLE.has(url.protocol)) return null;
  return url.protocol === 'mailto:' ? mailAddress(url) : url.href;
}

export function openLink(uri: string): void {
  const url = openableUrl(uri);
  if (url) platform.openUrl(url).catch(() => {});
}
