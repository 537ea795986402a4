// Payloads of the two OSC sequences the pane handles itself.

/** OSC 7 "file://host/path": the reported folder, or null when the payload changes nothing. */
export function parseOsc7(payload: string): string | null {
  const m = /^file:\/\/[^/]*(\/.*)$/s.exec(payload);
  if (!m) return null;
  let path: string;
  try {
    path = decodeURIComponent(m[1]);
  } catch {
    return null;
  }
  // A drive path arrives as /C:/Users/me.
  if (/^\/[A-Za-z]:/.test(path)) path = path.slice(1);
  return path === '' ? null : path;
}

const decoder = new TextDecoder('utf-8');

/** The most an application may put on the clipboard through OSC 52. */
export const OSC52_MAX_BYTES = 1 << 20;

/**
 * OSC 52 "target;base64": the text to copy, or null (a query, no data, data that is not base64,
 * or more than OSC52_MAX_BYTES of it).
 */
export function parseOsc52(payload: string): string | null {
  const semi = payload.indexOf(';');
  const data = semi < 0 ? payload : payload.slice(semi + 1);
  if (data === '' || data === '?') return null;
  if (data.length > Math.ceil(OSC52_MAX_BYTES / 3) * 4) return null;
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(data) || data.length % 4 === 1) return null;
  let bin: string;
  try {
    bin = atob(data);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  const text = decoder.decode(bytes);
  return text === '' ? null : text;
}
