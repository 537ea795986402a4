// What the page tells apart among the back-end's error texts. A command's failure reaches the page
// as its text alone ({"err": text}), so the prefixes and tags the page branches on live here, once.

const HOST_KEY_CHANGED = 'HOST_KEY_CHANGED';

/** The tag before the host, port and offered key of a connect refused for a changed host key. */
export const HOST_KEY_CHANGED_TAG = `${HOST_KEY_CHANGED}:`;

export type ConnectFailure = 'passwordRefused' | 'hostKeyChanged' | 'other';

/** What a failed connect asks of the pane: a new password, the host key question, or neither. */
export function connectFailure(text: string): ConnectFailure {
  if (text.startsWith('authentication failed (password)')) return 'passwordRefused';
  if (text.includes(HOST_KEY_CHANGED)) return 'hostKeyChanged';
  return 'other';
}
