// Path texts of both panes: remote paths are "/"-separated, local ones as the platform writes them.
// A path with a drive letter takes "\" and "/" as separators; any other takes only "/", and a "\"
// in it is part of a name (an ordinary character of a file name on this system).

const DRIVE = /^[A-Za-z]:$/;
const driveStyle = (p: string) => /^[A-Za-z]:/.test(p);
const separators = (p: string) => (driveStyle(p) ? /[\\/]/ : /\//);
const trimSeparators = (p: string) => p.replace(driveStyle(p) ? /[\\/]+$/ : /\/+$/, '');
const lastSeparator = (p: string) => (driveStyle(p) ? Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/')) : p.lastIndexOf('/'));

export function remoteParent(path: string): string {
  if (path === '/' || path === '') return '/';
  const p = path.replace(/\/+$/, '');
  const i = p.lastIndexOf('/');
  return i <= 0 ? '/' : p.slice(0, i);
}

export function localParent(path: string): string {
  const p = trimSeparators(path);
  if (DRIVE.test(p)) return `${p}\\`;
  const i = lastSeparator(p);
  if (i < 0) return p || '/';
  const head = p.slice(0, i);
  if (DRIVE.test(head)) return `${head}\\`;
  return head || '/';
}

export function isLocalRoot(path: string): boolean {
  return path === '/' || /^[A-Za-z]:[\\/]*$/.test(path);
}

export function joinRemote(folder: string, name: string): string {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

export function joinLocal(folder: string, name: string): string {
  if (!driveStyle(folder)) return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
  return folder.endsWith('\\') || folder.endsWith('/') ? folder + name : `${folder}\\${name}`;
}

export function lastPathPart(path: string): string {
  const p = trimSeparators(path);
  const parts = p.split(separators(p));
  return parts[parts.length - 1] || path;
}

/**
 * Whether a name the server listed can be joined to a local folder without leaving it: one
 * plain component, never a "/" or a step up, and no control character. ":" and "\" are
 * ordinary characters of a file name on this system.
 */
export function isSafeLocalName(name: string): boolean {
  return name !== '' && name !== '.' && name !== '..' && !/[/\x00-\x1f\x7f]/.test(name);
}

/** The drive choice's value for a local folder. */
export function driveOf(folder: string): string {
  return /^[A-Za-z]:/.test(folder) ? `${folder.slice(0, 2).toUpperCase()}\\` : '/';
}

/** Where a rename's first selection ends: before a file's extension, so typing keeps it. */
export function renameSelectionEnd(name: string, isDir: boolean): number {
  const dot = name.lastIndexOf('.');
  return !isDir && dot > 0 ? dot : name.length;
}
