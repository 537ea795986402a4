const IMAGE_EXT = /\.(png|jpe?g|gif|webp|bmp|svg|tiff?|avif|ico)$/i;

export const isImagePath = (path: string) => IMAGE_EXT.test(path);

/** What is typed into the pane for a stored image: the path (quoted when it holds white space) and a space. */
export function typedPath(path: string): string {
  return (/\s/.test(path) ? `"${path}"` : path) + ' ';
}
