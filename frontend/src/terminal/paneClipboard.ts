// A pane's clipboard: copying the selection, pasting text and images, the right-click modes.
import type { Terminal } from '@xterm/xterm';
import { api } from '../bridge/api';
import { errorText } from '../bridge/host';
import { bytesToBase64, textToBase64 } from '../bridge/base64';
import { useAppStore } from '../store/appStore';
import { translate, type TranslateValues } from '../i18n/translate';
import { PendingRun } from '../ui/pendingRun';
import { typedPath } from '../dropFiles';
import { imageExt, readClipboardImage, readClipboardText, readPrimaryText, writeClipboardText } from './clipboard';
import type { PaneSession } from './paneSession';
import { pasteSafe } from './pasteSafe';
import { notePlanted, plantedLines } from './plantedPaste';
import { confirmAction } from '../ui/confirmAction';

const COPY_ON_SELECT_MS = 250;
const UPLOAD_FAILED_MS = 4500;

export interface MenuRequest {
  x: number;
  y: number;
  /** The selection when the menu was asked for; a right press may have cleared the emulator's. */
  sel: string;
}

export interface PaneClipboardOptions {
  term: Terminal;
  session: PaneSession;
  /** The pane toast; null hides it, a duration of 0 keeps it until the next one. */
  showPaneToast(text: string | null, duration?: number): void;
  openMenu(request: MenuRequest): void;
}

/**
 * Whether a selection change comes from the user's pointer: the emulator reports a selection made
 * with the mouse while it handles the mouse's events, and its own (a find's match, Select all, a
 * cleared screen) at other times.
 */
function pointerMade(): boolean {
  const e = window.event;
  return e instanceof MouseEvent && (e.type === 'mouseup' || e.type === 'mousedown' || e.type === 'mousemove');
}

const tr = (key: string, values?: TranslateValues) => translate(useAppStore.getState().locale, key, values);
const settings = () => useAppStore.getState().settings;

export class PaneClipboard {
  /** True while the emulator's paste path hands over text: that text is a paste, not typing. */
  pasting = false;
  /** The last non-empty selection: the emulator clears its own on some presses. */
  private remembered = '';
  private copyLater: PendingRun;
  private pendingCopy = '';

  constructor(private readonly o: PaneClipboardOptions) {
    this.copyLater = new PendingRun(() => this.copyText(this.pendingCopy, 1200));
  }

  copyText(text: string, ms: number): void {
    if (!text) return;
    void writeClipboardText(text);
    useAppStore.getState().showToast(tr('term.copied'), ms, 'success');
  }

  /** An application's clipboard write (OSC 52): the toast says which pane set it. */
  copyFromApp(text: string, paneName: string): void {
    notePlanted(text);
    void writeClipboardText(text);
    useAppStore.getState().showToast(tr('term.oscCopied', { name: paneName }), 1200, 'success');
  }

  copySelection(): void {
    this.copyText(this.o.term.getSelection() || this.remembered, 1800);
  }

  /**
   * The emulator's paste path, which every paste takes: line breaks become CR and bracketed-paste
   * markers apply, around text without controls that could end the bracket early.
   */
  pasteText(text: string): void {
    this.pasting = true;
    try {
      this.o.term.paste(pasteSafe(text));
    } finally {
      this.pasting = false;
    }
  }

  /** The middle button's paste: the primary selection, through the same path as the clipboard's. */
  async pastePrimary(): Promise<void> {
    const { session } = this.o;
    const s = session.sessionId;
    if (!s) return;
    const text = await readPrimaryText();
    if (text && !session.isDisposed && session.sessionId === s) this.pasteText(text);
  }

  async pasteFromClipboard(): Promise<void> {
    const { session } = this.o;
    const s = session.sessionId;
    if (!s) return;
    const target = session.uploadTarget();
    if (settings()?.pasteUpload === true) {
      const img = await readClipboardImage();
      if (img) return this.uploadBytes(s, img.bytes, img.ext, target);
      if (await this.uploadFrom(s, () => api.uploadClipboardImage(target))) return;
    }
    const text = await readClipboardText();
    // Typed only into the session the paste began in, never broadcast.
    if (text) this.whenAllowed(text, () => !session.isDisposed && session.sessionId === s && this.pasteText(text));
  }

  /**
   * Pastes at once, unless the text is what terminal output put on the clipboard and its lines
   * would run one by one: then only once the user said so.
   */
  private whenAllowed(text: string, paste: () => void): void {
    const n = plantedLines(text, this.o.term.modes.bracketedPasteMode);
    if (n === 0) return paste();
    void confirmAction(tr('term.plantedPaste', { n }), { okLabel: tr('term.pasteAnyway') }).then((yes) => yes && paste());
  }

  /**
   * Follows the selection: remembers it, and copies the user's own once it stops changing when the
   * mode asks. Selections the program makes never replace what the user put on the clipboard.
   */
  selectionChanged(): void {
    const sel = this.o.term.getSelection();
    if (!sel) return;
    this.remembered = sel;
    if (!pointerMade()) return;
    const cfg = settings();
    if (cfg?.copyOnSelect || (cfg?.rightClick ?? 'smart') === 'smart') {
      this.pendingCopy = sel;
      this.copyLater.start(COPY_ON_SELECT_MS);
    }
  }

  /** The host's mouse, paste and menu listeners; returns what removes them. */
  listen(host: HTMLElement): () => void {
    const down = (e: MouseEvent) => this.onMouseDown(e);
    const up = (e: MouseEvent) => this.onMouseUp(e);
    const paste = (e: ClipboardEvent) => this.onPaste(e);
    const menu = (e: MouseEvent) => this.onContextMenu(e);
    host.addEventListener('mousedown', down, true);
    host.addEventListener('mouseup', up, true);
    host.addEventListener('paste', paste, true);
    host.addEventListener('contextmenu', menu);
    return () => {
      host.removeEventListener('mousedown', down, true);
      host.removeEventListener('mouseup', up, true);
      host.removeEventListener('paste', paste, true);
      host.removeEventListener('contextmenu', menu);
    };
  }

  dispose(): void {
    this.copyLater.cancel();
  }

  /** Shows the upload in the pane toast and types the stored path; false when there was nothing to upload. */
  private async uploadFrom(sessionId: string, upload: () => Promise<string | null>): Promise<boolean> {
    this.o.showPaneToast(tr('paste.uploading'), 0);
    try {
      const path = await upload();
      if (!path) {
        this.o.showPaneToast(null);
        return false;
      }
      this.o.session.send(textToBase64(typedPath(path)), sessionId);
      this.o.showPaneToast(tr('paste.uploaded'));
    } catch (e) {
      this.o.showPaneToast(tr('paste.failed', { err: errorText(e) }), UPLOAD_FAILED_MS);
    }
    return true;
  }

  private async uploadBytes(sessionId: string, bytes: Uint8Array, ext: string, target: string | undefined): Promise<void> {
    await this.uploadFrom(sessionId, () => api.uploadImageBytes(bytesToBase64(bytes), ext, target));
  }

  private onMouseDown(e: MouseEvent): void {
    const { term } = this.o;
    if (e.button === 0) this.remembered = '';
    else if (e.button === 2) {
      if (term.hasSelection()) this.remembered = term.getSelection();
      e.stopPropagation();
    }
  }

  /**
   * The middle button pastes the primary selection, as everywhere on this platform; the web view's
   * own paste there would take the clipboard. An application that follows the mouse gets the
   * button instead, unless Shift is held.
   */
  private onMouseUp(e: MouseEvent): void {
    if (e.button !== 1) return;
    e.preventDefault();
    if (this.o.term.modes.mouseTrackingMode !== 'none' && !e.shiftKey) return;
    void this.pastePrimary();
  }

  private onPaste(e: ClipboardEvent): void {
    const data = e.clipboardData;
    if (!data) return;
    if (settings()?.pasteUpload !== true) {
      // The emulator's own paste, given safe text; it goes where typing goes (broadcast applies).
      const text = data.getData('text/plain');
      if (!text) return;
      e.stopPropagation();
      e.preventDefault();
      this.whenAllowed(text, () => this.o.term.paste(pasteSafe(text)));
      return;
    }
    const sid = this.o.session.sessionId;
    if (!sid) return;
    const item = Array.from(data.items).find((i) => i.type.startsWith('image/'));
    if (item) {
      e.stopPropagation();
      e.preventDefault();
      const file = item.getAsFile();
      if (!file) return;
      const target = this.o.session.uploadTarget();
      void file.arrayBuffer().then((buf) => this.uploadBytes(sid, new Uint8Array(buf), imageExt(item.type), target));
      return;
    }
    const text = data.getData('text/plain');
    if (text) {
      e.stopPropagation();
      e.preventDefault();
      this.whenAllowed(text, () => this.pasteText(text));
    }
  }

  private onContextMenu(e: MouseEvent): void {
    e.preventDefault();
    const { term } = this.o;
    const sel = () => term.getSelection() || this.remembered;
    const mode = settings()?.rightClick ?? 'smart';
    if (e.shiftKey || (mode !== 'paste' && mode !== 'smart')) {
      this.o.openMenu({ x: e.clientX, y: e.clientY, sel: sel() });
      return;
    }
    if (mode === 'paste') {
      void this.pasteFromClipboard();
      return;
    }
    useAppStore.getState().showToast(tr('term.pasted'), 1200, 'info');
    const text = sel();
    if (!text) {
      void this.pasteFromClipboard();
      return;
    }
    // Smart mode types the selection: copied first, then pasted from the clipboard.
    this.copyLater.cancel();
    term.clearSelection();
    this.remembered = '';
    void writeClipboardText(text).then(() => this.pasteFromClipboard());
  }
}
