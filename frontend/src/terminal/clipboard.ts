// The clipboard as a pane uses it: the shell's service first, the web view's own as the fallback.
import { platform } from '../bridge/platform';

export async function writeClipboardText(text: string): Promise<void> {
  if (!text) return;
  try {
    await platform.writeClipboardText(text);
    return;
  } catch {
    /* falls back */
  }
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    /* given up silently */
  }
}

export async function readClipboardText(): Promise<string> {
  try {
    return (await platform.readClipboardText()) ?? '';
  } catch {
    /* falls back */
  }
  try {
    return await navigator.clipboard.readText();
  } catch {
    return '';
  }
}

/** The primary selection's text, which only the shell can read; the empty text when it cannot. */
export async function readPrimaryText(): Promise<string> {
  try {
    return (await platform.readPrimaryText()) ?? '';
  } catch {
    return '';
  }
}

/** The extension of an image type: the part after "/", "png" when empty. */
export const imageExt = (type: string) => type.slice(type.indexOf('/') + 1) || 'png';

export interface ClipboardImage {
  bytes: Uint8Array;
  ext: string;
}

/** The first image of the web view's clipboard items, or null; a failed read counts as none. */
export async function readClipboardImage(): Promise<ClipboardImage | null> {
  try {
    const items = await navigator.clipboard.read();
    for (const item of items) {
      const type = item.types.find((t) => t.startsWith('image/'));
      if (!type) continue;
      const blob = await item.getType(type);
      return { bytes: new Uint8Array(await blob.arrayBuffer()), ext: imageExt(type) };
    }
  } catch {
    /* no image */
  }
  return null;
}
