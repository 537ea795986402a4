// What connects a pane's emulator to its session, clipboard and chrome: the emulator's events,
// the pane's keys, the mouse and wheel, and the transcript.
import type { IDisposable } from '@xterm/xterm';
import { bytesToBase64 } from '../bridge/base64';
import { useAppStore } from '../store/appStore';
import { resolveTerminalAction, tabNumberFromEvent } from '../keys/windowKeys';
import { runKeyAction } from '../store/keyActions';
import { combine, listen } from '../ui/listen';
import { parseOsc52, parseOsc7 } from './osc';
import { inputSource } from './inputRouting';
import { paneKey, zoomedFontSize, FONT_SIZE_DEFAULT } from './paneKeys';
import { registerTranscript, unregisterTranscript } from './transcripts';
import { registerKeyTarget } from './paneKeyboard';
import { transcriptOf } from './emulator';
import { INPUT_HOLD_MS } from './outputFeed';
import type { PaneEmulator } from './usePaneEmulator';
import type { PaneSession } from './paneSession';
import type { PaneClipboard } from './paneClipboard';

const BELL_MS = 150;

// Replies the emulator writes back while it parses output. Each hook only marks the reply and
// lets the built-in handler answer.
const REPLY_CSI = [
  { final: 'c' }, { prefix: '>', final: 'c' }, { final: 'n' }, { prefix: '?', final: 'n' },
  { intermediates: '$', final: 'p' }, { prefix: '?', intermediates: '$', final: 'p' }, { final: 't' },
  { prefix: '>', final: 'q' },
];
const REPLY_OSC = [4, 10, 11, 12];
const MOUSE_EVENTS = ['mousedown', 'mouseup', 'mousemove', 'wheel'] as const;

export interface PaneWiring {
  paneId: string;
  session: PaneSession;
  clipboard: PaneClipboard;
  openFind(): void;
  /** A wheel turn over the alternate screen, which the application scrolls itself. */
  appScrolled(): void;
}

function zoom(step: number | null): void {
  const store = useAppStore.getState();
  store.updateSettings({ fontSize: step === null ? FONT_SIZE_DEFAULT : zoomedFontSize(store.settings?.fontSize, step) });
}

/** Marks for the current task only: the emulator hands its text over within the same task. */
function markFor(flags: { reply: boolean; mouse: boolean }, key: 'reply' | 'mouse'): void {
  flags[key] = true;
  queueMicrotask(() => (flags[key] = false));
}

/** Wires everything; returns what undoes it. Installed after the first fit, which sends no size. */
export function wirePane(emu: PaneEmulator, w: PaneWiring): () => void {
  const { term, host } = emu;
  const { session, clipboard } = w;
  const flags = {
    reply: false,
    mouse: false,
    get paste() {
      return clipboard.pasting;
    },
  };

  registerTranscript(w.paneId, () => transcriptOf(emu));
  const unregisterKeys = registerKeyTarget(w.paneId, term.textarea!);

  const disposables: IDisposable[] = [
    term.onData((text) => session.sendInput(text, inputSource(text, flags))),
    term.onBinary((data) => {
      if (!session.sessionId) return;
      const bytes = new Uint8Array(data.length);
      for (let i = 0; i < data.length; i++) bytes[i] = data.charCodeAt(i) & 0xff;
      session.send(bytesToBase64(bytes));
    }),
    term.onSelectionChange(() => clipboard.selectionChanged()),
    term.onBell(() => {
      if (!useAppStore.getState().settings?.visualBell) return;
      host.classList.add('bell-flash');
      setTimeout(() => host.classList.remove('bell-flash'), BELL_MS);
    }),
    term.parser.registerOscHandler(7, (data) => {
      const cwd = parseOsc7(data);
      if (cwd !== null) session.setPane({ cwd });
      return true;
    }),
    term.parser.registerOscHandler(52, (data) => {
      // Only the pane the user is looking at may set the clipboard; a background one is ignored.
      if (!session.isFocusedPane()) return true;
      const text = parseOsc52(data);
      if (text) clipboard.copyFromApp(text, session.pane().title);
      return true;
    }),
    term.onResize(({ cols, rows }) => session.resized(cols, rows)),
  ];
  const markReply = () => {
    markFor(flags, 'reply');
    return false;
  };
  for (const id of REPLY_CSI) disposables.push(term.parser.registerCsiHandler(id, markReply));
  for (const id of REPLY_OSC) disposables.push(term.parser.registerOscHandler(id, markReply));

  term.attachCustomKeyEventHandler((e) => {
    // Its release too: the web view holds the next key back until the page has taken it.
    if (e.type === 'keydown' || e.type === 'keyup') {
      session.keyPressed();
      emu.output.keyPressed(INPUT_HOLD_MS);
    }
    if (e.isComposing || e.keyCode === 229 || e.type !== 'keydown') return true;
    const store = useAppStore.getState();
    const take = () => {
      e.preventDefault();
      return false;
    };
    const n = tabNumberFromEvent(e);
    if (n !== null) {
      store.gotoTab(n);
      return take();
    }
    const action = resolveTerminalAction(e, store.settings?.keybinds);
    if (action) {
      runKeyAction(action);
      return take();
    }
    switch (paneKey(e)) {
      case 'copy': clipboard.copySelection(); return take();
      case 'paste': void clipboard.pasteFromClipboard(); return take();
      case 'find': w.openFind(); return take();
      case 'zoomIn': zoom(1); return take();
      case 'zoomOut': zoom(-1); return take();
      case 'zoomReset': zoom(null); return take();
      default: return true;
    }
  });

  // Mouse reports are the emulator's, not typed: they never follow broadcast.
  const markMouse = () => markFor(flags, 'mouse');
  const listeners = combine(
    ...MOUSE_EVENTS.map((ev) => listen(window, ev, markMouse, { capture: true, passive: true })),
    listen(host, 'wheel', () => {
      if (term.buffer.active.type === 'alternate') w.appScrolled();
    }, { passive: true }),
    clipboard.listen(host),
  );

  return () => {
    unregisterTranscript(w.paneId);
    unregisterKeys();
    listeners.dispose();
    for (const d of disposables) d.dispose();
  };
}
