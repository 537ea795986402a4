// A pane's clipboard: copying the selection, pasting text and images, the right-click modes.
import type { Terminal } from '@xterm/xterm';
import { api } from '../bridge/api';
import { errorText } from '../bridge/host';
import { bytesToBase64, textToBase64 } from '../bridge/base64';
import type { Settings } from '../bridge/records';
import type { TranslateValues } from '../i18n/translate';
import { PendingRun } from '../ui/pendingRun';
import { combine, listen, type Disposable } from '../ui/listen';
import { typedPath } from './dropFiles';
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

/** The main window as the clipboard reads and tells it, at call time. */
export interface PaneClipboardHost {
  settings(): Partial<Settings> | null;
  /** The window's toast. */
  toast(message: string, duration: number, variant: 'success' | 'info'): void;
  text(key: string, values?: TranslateValues): string;
}

export interface PaneClipboardOptions {
  term: Terminal;
  host: PaneClipboardHost;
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

  private tr(key: string, values?: TranslateValues): string {
    return this.o.host.text(key, values);
  }

  copyText(text: string, ms: number): void {
    if (!text) return;
    void writeClipboardText(text);
    this.o.host.toast(this.tr('term.copied'), ms, 'success');
  }

  /** An application's clipboard write (OSC 52): the toast says which pane set it. */
  copyFromApp(text: string, paneName: string): void {
    notePlanted(text);
    void writeClipboardText(text);
    this.o.host.toast(this.tr('term.oscCopied', { name: paneName }), 1200, 'success');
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
    if (this.o.host.settings()?.pasteUpload === true) {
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
    void confirmAction(this.tr('term.plantedPaste', { n }), { okLabel: this.tr('term.pasteAnyway') }).then((yes) => yes && paste());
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
    const cfg = this.o.host.settings();
    if (cfg?.copyOnSelect || (cfg?.rightClick ?? 'smart') === 'smart') {
      this.pendingCopy = sel;
      this.copyLater.start(COPY_ON_SELECT_MS);
    }
  }

  /** The host's mouse, paste and menu listeners; returns what removes them. */
  listen(host: HTMLElement): Disposable {
    return combine(
      listen(host, 'mousedown', (e) => this.onMouseDown(e), true),
      listen(host, 'mouseup', (e) => this.onMouseUp(e), true),
      listen(host, 'paste', (e) => this.onPaste(e), true),
      listen(host, 'contextmenu', (e) => this.onContextMenu(e)),
    );
  }

  dispose(): void {
    this.copyLater.cancel();
  }

  /** Shows the upload in the pane toast and types the stored path; false when there was nothing to upload. */
  private async uploadFrom(sessionId: string, upload: () => Promise<string | null>): Promise<boolean> {
    this.o.showPaneToast(this.tr('paste.uploading'), 0);
    try {
      const path = await upload();
      if (!path) {
        this.o.showPaneToast(null);
        return false;
      }
      this.o.session.send(textToBase64(typedPath(path)), sessionId);
      this.o.showPaneToast(this.tr('paste.uploaded'));
    } catch (e) {
      this.o.showPaneToast(this.tr('paste.failed', { err: errorText(e) }), UPLOAD_FAILED_MS);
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
    if (this.o.host.settings()?.pasteUpload !== true) {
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
    const mode = this.o.host.settings()?.rightClick ?? 'smart';
    if (e.shiftKey || (mode !== 'paste' && mode !== 'smart')) {
      this.o.openMenu({ x: e.clientX, y: e.clientY, sel: sel() });
      return;
    }
    if (mode === 'paste') {
      void this.pasteFromClipboard();
      return;
    }
    this.o.host.toast(this.tr('term.pasted'), 1200, 'info');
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
