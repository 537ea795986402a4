import { pasteSafe } from './pasteSafe';

const IMAGE_EXT = /\.(png|jpe?g|gif|webp|bmp|svg|tiff?|avif|ico)$/i;

export const isImagePath = (path: string) => IMAGE_EXT.test(path);

/**
 * What is typed into the pane for a stored file: the path as one shell word, then a space. Any
 * character beyond the plainly safe ones puts the whole path in single quotes, where only the
 * quote itself needs care ('\''), so no name can run a command or split into several words.
 * Controls are typed as keys even inside quotes, so they are left out.
 */
export function typedPath(path: string): string {
  path = pasteSafe(path);
  const word = /^[A-Za-z0-9_@%+=:,./-]+$/.test(path) ? path : `'${path.replace(/'/g, "'\\''")}'`;
  return word + ' ';
}
