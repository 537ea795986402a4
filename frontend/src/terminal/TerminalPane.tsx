// One pane: an emulator bound to one back-end session, with its chrome and overlays.
import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { SerializeAddon } from '@xterm/addon-serialize';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import { api } from '../bridge/api';
import { errorText } from '../bridge/host';
import { bytesToBase64, textToBase64 } from '../bridge/base64';
import { registerSessionClosed, registerSessionData, releaseSession } from '../bridge/sessionEvents';
import { useAppStore } from '../store/appStore';
import { translate, type TranslateValues } from '../i18n/translate';
import { useTranslate } from '../i18n/useTranslate';
import { findTheme } from '../themes/themes';
import { findPane } from '../tabs/layout';
import type { Pane } from '../tabs/types';
import { isTextField, resolveTerminalAction, runKeyAction, tabNumberFromEvent } from '../keys/windowKeys';
import { confirmAction } from '../ui/confirmAction';
import { useMenuPosition } from '../ui/useMenuPosition';
import { typedPath } from '../dropFiles';
import { stripEscapes } from '../agent/stripEscapes';
import { parseOsc52, parseOsc7 } from './osc';
import { parseHostKeyChanged } from './hostKey';
import { MAX_RECONNECT_ATTEMPTS, reconnectDelay } from './reconnect';
import { buildConnectParams, buildLocalParams } from './connectParams';
import { inputSource, inputTargets } from './inputRouting';
import { paneKey, zoomedFontSize, FONT_SIZE_DEFAULT } from './paneKeys';
import { registerTranscript, unregisterTranscript } from './transcripts';
import { greyLine, redLine } from './termLines';
import { imageExt, readClipboardImage, readClipboardText, writeClipboardText } from './clipboard';

const FONT_FALLBACKS = ', Menlo, Consolas, monospace';
const BELL_MS = 150;
const SCROLL_HINT_MS = 900;
const COPY_ON_SELECT_MS = 250;
const PANE_TOAST_MS = 2600;

/** A refit gives the terminal the keyboard, but not away from a field the user is typing in (a tab being renamed). */
function takeFocus(term: Terminal | null): void {
  const el = document.activeElement;
  if (el && isTextField(el) && !el.closest('.xterm')) return;
  term?.focus();
}

export interface TerminalPaneProps {
  tabId: string;
  pane: Pane;
  tabActive: boolean;
  focused: boolean;
  multi: boolean;
}

/** A failure of the pane's own (not a command's error text); shown as "Error: " and its message. */
class PaneError extends Error {}

const failureText = (e: unknown) => (e instanceof PaneError ? `Error: ${e.message}` : errorText(e));

interface MenuRequest {
  x: number;
  y: number;
  sel: string;
}

// Replies the emulator writes back while it parses output. Each hook only marks the reply and
// lets the built-in handler answer.
const REPLY_CSI = [
  { final: 'c' }, { prefix: '>', final: 'c' }, { final: 'n' }, { prefix: '?', final: 'n' },
  { intermediates: '$', final: 'p' }, { prefix: '?', intermediates: '$', final: 'p' }, { final: 't' },
  { prefix: '>', final: 'q' },
];
const REPLY_OSC = [4, 10, 11, 12];

/** The mutable state of one pane view, outside React's drawn state so handlers see current values. */
interface PaneState {
  term: Terminal | null;
  fit: FitAddon | null;
  search: SearchAddon | null;
  sessionId: string | null;
  disposed: boolean;
  flags: { reply: boolean; mouse: boolean; paste: boolean };
  remembered: string;
  copyTimer: ReturnType<typeof setTimeout> | null;
  toastTimer: ReturnType<typeof setTimeout> | null;
  hintTimer: ReturnType<typeof setTimeout> | null;
  loop: { active: boolean; n: number; timer: ReturnType<typeof setTimeout> | null };
}

export const TerminalPane = memo(function TerminalPane({ tabId, pane, tabActive, focused, multi }: TerminalPaneProps) {
  const t = useTranslate();
  const settings = useAppStore((s) => s.settings);
  const themeId = useAppStore((s) => s.themeId);
  const hostRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const paneId = pane.id;
  const latest = useRef({ pane, tabActive, focused });
  latest.current = { pane, tabActive, focused };

  const [findOpen, setFindOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [hint, setHint] = useState(false);
  const [paneToast, setPaneToast] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  const [retryN, setRetryN] = useState<number | null>(null);
  const { ref: menuRef, menuPos } = useMenuPosition<HTMLDivElement>(menu);

  const st = useRef<PaneState>({
    term: null, fit: null, search: null, sessionId: null, disposed: false,
    flags: { reply: false, mouse: false, paste: false }, remembered: '',
    copyTimer: null, toastTimer: null, hintTimer: null, loop: { active: false, n: 0, timer: null },
  }).current;

  // The pane's actions live in one stable object, built once, reading everything at call time.
  const actions = useRef<ReturnType<typeof makeActions> | null>(null);
  function makeActions() {
    const store = () => useAppStore.getState();
    const tr = (key: string, values?: TranslateValues) => translate(store().locale, key, values);
    const current = (): Pane => {
      const tab = store().tabs.find((x) => x.id === tabId);
      return (tab && findPane(tab.layout, paneId)) || latest.current.pane;
    };
    const setPane = (patch: Partial<Pane>) => store().setPane(tabId, paneId, patch);
    const writeln = (line: string) => st.term?.write(line);
    const visible = () => (hostRef.current?.clientHeight ?? 0) > 0;
    // A hidden host measures 0: fitting it would shrink the terminal, so hidden panes keep their size.
    const fit = () => {
      if (!st.fit || !visible()) return;
      try {
        st.fit.fit();
      } catch {
        /* not measurable yet */
      }
    };

    const showPaneToast = (text: string | null, duration = PANE_TOAST_MS) => {
      if (st.toastTimer) clearTimeout(st.toastTimer);
      st.toastTimer = null;
      setPaneToast(text);
      if (text && duration > 0) st.toastTimer = setTimeout(() => setPaneToast(null), duration);
    };

    const releaseCurrent = () => {
      const id = st.sessionId;
      if (!id) return;
      st.sessionId = null;
      releaseSession(id);
      api.sshDisconnect(id).catch(() => {});
    };

    const onOutput = (bytes: Uint8Array) => st.term?.write(bytes);

    const onClosed = (reason: string) => {
      if (st.disposed) return;
      if (reason === 'eof' || reason === 'disconnected') {
        store().closePane(tabId, paneId);
        return;
      }
      if (store().settings?.autoReconnect !== false) startAutoReconnect();
      else setPane({ status: 'closed', agentState: undefined });
    };

    /** Opens the session; false when the view went away meanwhile (the new session is then closed). */
    const connectPane = async (): Promise<boolean> => {
      const term = st.term;
      if (!term) return false;
      fit();
      const { cols, rows } = term;
      const p = current();
      let id: string;
      if (p.kind === 'ssh') {
        const server = store().servers.find((s) => s.id === p.serverId) ?? p.adhoc;
        if (!server) throw new PaneError('server profile not found');
        id = await api.sshConnect(buildConnectParams(server, cols, rows, p.password));
      } else {
        id = await api.localConnect(buildLocalParams(p, cols, rows, store().settings?.defaultShell));
      }
      if (st.disposed) {
        // Released too, so output that reached the router before the reply is not kept for ever.
        releaseSession(id);
        api.sshDisconnect(id).catch(() => {});
        return false;
      }
      st.sessionId = id;
      setPane({ sessionId: id, status: 'connected', cols, rows });
      registerSessionData(id, onOutput);
      registerSessionClosed(id, onClosed);
      return true;
    };

    const handleConnectFailure = async (e: unknown) => {
      if (st.disposed) return;
      const text = failureText(e);
      const hk = parseHostKeyChanged(text);
      if (!hk) {
        setPane({ status: 'error', error: text, agentState: undefined });
        writeln(redLine(tr('term.connectionFailed', { err: text })));
        return;
      }
      setPane({ status: 'error', error: 'host key changed' });
      writeln(redLine(tr('hostkey.warn')));
      if (hk.offered) writeln(redLine(tr('hostkey.offered', { fp: hk.offered })));
      let question = tr('hostkey.confirm', { host: hk.host });
      if (hk.offered) question += `\n\n${tr('hostkey.offered', { fp: hk.offered })}`;
      if (!(await confirmAction(question)) || st.disposed) return;
      await api.forgetHostKey(hk.host, hk.port).catch(() => {});
      if (!st.disposed) void reconnectNow();
    };

    const reconnectNow = async () => {
      stopAutoReconnect();
      releaseCurrent();
      setPane({ status: 'connecting' });
      writeln(greyLine(tr('term.reconnecting')));
      try {
        if (await connectPane()) st.term?.focus();
      } catch (e) {
        void handleConnectFailure(e);
      }
    };

    const startAutoReconnect = () => {
      if (st.loop.active) return;
      st.loop = { active: true, n: 0, timer: null };
      void reconnectAttempt();
    };

    const stopAutoReconnect = () => {
      st.loop.active = false;
      if (st.loop.timer) clearTimeout(st.loop.timer);
      st.loop.timer = null;
      setRetryN(null);
    };

    const reconnectAttempt = async () => {
      const run = st.loop;
      if (!run.active || !st.term || st.disposed) return;
      run.timer = null;
      const n = ++run.n;
      setRetryN(n);
      setPane({ status: 'connecting' });
      writeln(greyLine(tr('term.reconnectAttempt', { n })));
      releaseCurrent();
      let ok: boolean;
      try {
        ok = await connectPane();
      } catch (e) {
        if (!run.active || st.loop !== run) return;
        if (failureText(e).includes('HOST_KEY_CHANGED') || n >= MAX_RECONNECT_ATTEMPTS) {
          stopAutoReconnect();
          void handleConnectFailure(e);
          return;
        }
        run.timer = setTimeout(() => void reconnectAttempt(), reconnectDelay(n));
        return;
      }
      if (!ok) return;
      if (!run.active || st.loop !== run) {
        releaseCurrent();
        setPane({ status: 'closed', agentState: undefined });
        return;
      }
      stopAutoReconnect();
      st.term?.focus();
    };

    const cancelRetry = () => {
      stopAutoReconnect();
      setPane({ status: 'closed' });
    };

    /** The emulator's paste path: line breaks become CR and bracketed-paste markers apply. */
    const pasteText = (text: string) => {
      if (!st.term) return;
      st.flags.paste = true;
      try {
        st.term.paste(text);
      } finally {
        st.flags.paste = false;
      }
    };

    const insertPath = (sessionId: string, path: string) => {
      api.sshSend(sessionId, textToBase64(typedPath(path))).catch(() => {});
    };

    const uploadTarget = () => {
      const p = current();
      return p.kind === 'ssh' ? p.serverId : undefined;
    };

    const uploadBytes = async (sessionId: string, bytes: Uint8Array, ext: string, target: string | undefined) => {
      showPaneToast(tr('paste.uploading'), 0);
      try {
        const path = await api.uploadImageBytes(bytesToBase64(bytes), ext, target);
        insertPath(sessionId, path);
        showPaneToast(tr('paste.uploaded'));
      } catch (e) {
        showPaneToast(tr('paste.failed', { err: errorText(e) }), 4500);
      }
    };

    const pasteFromClipboard = async () => {
      const s = st.sessionId;
      if (!s) return;
      const target = uploadTarget();
      if (store().settings?.pasteUpload === true) {
        const img = await readClipboardImage();
        if (img) return uploadBytes(s, img.bytes, img.ext, target);
        showPaneToast(tr('paste.uploading'), 0);
        try {
          const path = await api.uploadClipboardImage(target);
          if (path) {
            insertPath(s, path);
            showPaneToast(tr('paste.uploaded'));
            return;
          }
          showPaneToast(null);
        } catch (e) {
          showPaneToast(tr('paste.failed', { err: errorText(e) }), 4500);
          return;
        }
      }
      const text = await readClipboardText();
      // Typed only into the session the paste began in, never broadcast.
      if (text && !st.disposed && st.sessionId === s) pasteText(text);
    };

    const copyText = (text: string, ms: number) => {
      if (!text) return;
      void writeClipboardText(text);
      store().showToast(tr('term.copied'), ms, 'success');
    };

    const copySelection = () => copyText(st.term?.getSelection() || st.remembered, 1800);

    const zoom = (step: number | null) => {
      const size = step === null ? FONT_SIZE_DEFAULT : zoomedFontSize(store().settings?.fontSize, step);
      store().updateSettings({ fontSize: size });
    };

    const openFind = () => setFindOpen(true);

    return {
      tr, fit, visible, connectPane, handleConnectFailure, reconnectNow, stopAutoReconnect, cancelRetry,
      pasteText, pasteFromClipboard, copySelection, copyText, uploadBytes, uploadTarget, showPaneToast, zoom,
      openFind, releaseCurrent, setPane,
    };
  }
  if (!actions.current) actions.current = makeActions();
  const act = actions.current;

  // Creation, once; disposal when the view goes away.
  useEffect(() => {
    const host = hostRef.current!;
    const s0 = useAppStore.getState();
    const cfg = s0.settings;
    const term = new Terminal({
      allowProposedApi: true,
      fontFamily: (cfg?.font || 'JetBrains Mono') + FONT_FALLBACKS,
      fontSize: cfg?.fontSize || FONT_SIZE_DEFAULT,
      lineHeight: cfg?.lineHeight || 1,
      scrollback: cfg?.scrollback || 10000,
      cursorStyle: (cfg?.cursorStyle as 'bar' | 'block' | 'underline') || 'bar',
      cursorBlink: cfg?.cursorBlink ?? true,
      theme: findTheme(s0.themeId).xterm,
      macOptionIsMeta: true,
    });
    const fit = new FitAddon();
    const search = new SearchAddon();
    const serialize = new SerializeAddon();
    term.loadAddon(fit);
    term.loadAddon(search);
    term.loadAddon(serialize);
    term.loadAddon(new Unicode11Addon());
    term.unicode.activeVersion = '11';
    term.loadAddon(new WebLinksAddon());
    term.open(host);
    try {
      const gl = new WebglAddon();
      gl.onContextLoss(() => gl.dispose());
      term.loadAddon(gl);
    } catch {
      /* the default renderer draws */
    }
    st.term = term;
    st.fit = fit;
    st.search = search;
    act.fit();

    registerTranscript(paneId, () =>
      stripEscapes(serialize.serialize({ scrollback: term.options.scrollback ?? 10000 })),
    );

    const disposables = [
      term.onData((text) => {
        const src = inputSource(text, st.flags);
        const b64 = textToBase64(text);
        const store = useAppStore.getState();
        for (const id of inputTargets(src, store.broadcast, st.sessionId, () => store.connectedSessionIds())) {
          api.sshSend(id, b64).catch(() => {});
        }
      }),
      term.onBinary((data) => {
        if (!st.sessionId) return;
        const bytes = new Uint8Array(data.length);
        for (let i = 0; i < data.length; i++) bytes[i] = data.charCodeAt(i) & 0xff;
        api.sshSend(st.sessionId, bytesToBase64(bytes)).catch(() => {});
      }),
      term.onSelectionChange(() => {
        const sel = term.getSelection();
        if (!sel) return;
        st.remembered = sel;
        const cfgNow = useAppStore.getState().settings;
        if (cfgNow?.copyOnSelect || (cfgNow?.rightClick ?? 'smart') === 'smart') {
          if (st.copyTimer) clearTimeout(st.copyTimer);
          st.copyTimer = setTimeout(() => {
            st.copyTimer = null;
            act.copyText(sel, 1200);
          }, COPY_ON_SELECT_MS);
        }
      }),
      term.onBell(() => {
        if (!useAppStore.getState().settings?.visualBell) return;
        host.classList.add('bell-flash');
        setTimeout(() => host.classList.remove('bell-flash'), BELL_MS);
      }),
      term.parser.registerOscHandler(7, (data) => {
        const cwd = parseOsc7(data);
        if (cwd !== null) act.setPane({ cwd });
        return true;
      }),
      term.parser.registerOscHandler(52, (data) => {
        const text = parseOsc52(data);
        if (text) act.copyText(text, 1200);
        return true;
      }),
    ];
    const markReply = () => {
      st.flags.reply = true;
      queueMicrotask(() => (st.flags.reply = false));
      return false;
    };
    for (const id of REPLY_CSI) disposables.push(term.parser.registerCsiHandler(id, markReply));
    for (const id of REPLY_OSC) disposables.push(term.parser.registerOscHandler(id, markReply));

    term.attachCustomKeyEventHandler((e) => {
      if (e.isComposing || e.keyCode === 229 || e.type !== 'keydown') return true;
      const store = useAppStore.getState();
      const n = tabNumberFromEvent(e);
      const take = () => {
        e.preventDefault();
        return false;
      };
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
        case 'copy': act.copySelection(); return take();
        case 'paste': void act.pasteFromClipboard(); return take();
        case 'find': act.openFind(); return take();
        case 'zoomIn': act.zoom(1); return take();
        case 'zoomOut': act.zoom(-1); return take();
        case 'zoomReset': act.zoom(null); return take();
        default: return true;
      }
    });

    // Mouse reports are the emulator's, not typed: they never follow broadcast.
    const markMouse = () => {
      st.flags.mouse = true;
      queueMicrotask(() => (st.flags.mouse = false));
    };
    const mouseEvents = ['mousedown', 'mouseup', 'mousemove', 'wheel'] as const;
    for (const ev of mouseEvents) window.addEventListener(ev, markMouse, { capture: true, passive: true });

    const onMouseDown = (e: MouseEvent) => {
      if (e.button === 0) st.remembered = '';
      else if (e.button === 2) {
        if (term.hasSelection()) st.remembered = term.getSelection();
        e.stopPropagation();
      }
    };
    const onPaste = (e: ClipboardEvent) => {
      if (useAppStore.getState().settings?.pasteUpload !== true) return;
      const sid = st.sessionId;
      const data = e.clipboardData;
      if (!sid || !data) return;
      const item = Array.from(data.items).find((i) => i.type.startsWith('image/'));
      if (item) {
        e.stopPropagation();
        e.preventDefault();
        const file = item.getAsFile();
        if (!file) return;
        const target = act.uploadTarget();
        void file.arrayBuffer().then((buf) => act.uploadBytes(sid, new Uint8Array(buf), imageExt(item.type), target));
        return;
      }
      const text = data.getData('text/plain');
      if (text) {
        e.stopPropagation();
        e.preventDefault();
        act.pasteText(text);
      }
    };
    const onContextMenu = (e: MouseEvent) => {
      e.preventDefault();
      const sel = () => term.getSelection() || st.remembered;
      const mode = useAppStore.getState().settings?.rightClick ?? 'smart';
      if (e.shiftKey || (mode !== 'paste' && mode !== 'smart')) {
        setMenu({ x: e.clientX, y: e.clientY, sel: sel() });
        return;
      }
      if (mode === 'paste') {
        void act.pasteFromClipboard();
        return;
      }
      useAppStore.getState().showToast(act.tr('term.pasted'), 1200, 'info');
      const text = sel();
      if (!text) {
        void act.pasteFromClipboard();
        return;
      }
      if (st.copyTimer) clearTimeout(st.copyTimer);
      st.copyTimer = null;
      term.clearSelection();
      st.remembered = '';
      void writeClipboardText(text).then(() => act.pasteFromClipboard());
    };
    const onWheel = () => {
      if (term.buffer.active.type !== 'alternate') return;
      setHint(true);
      if (st.hintTimer) clearTimeout(st.hintTimer);
      st.hintTimer = setTimeout(() => setHint(false), SCROLL_HINT_MS);
    };
    host.addEventListener('mousedown', onMouseDown, true);
    host.addEventListener('paste', onPaste, true);
    host.addEventListener('contextmenu', onContextMenu);
    host.addEventListener('wheel', onWheel, { passive: true });

    // Size changes reach the session at once; installed after the first fit, which sends nothing.
    disposables.push(
      term.onResize(({ cols, rows }) => {
        if (st.sessionId) api.sshResize(st.sessionId, cols, rows).catch(() => {});
        act.setPane({ cols, rows });
      }),
    );
    const observer = new ResizeObserver(() => {
      if (!act.visible()) return;
      act.fit();
      if (latest.current.focused && latest.current.tabActive) takeFocus(term);
    });
    observer.observe(host);

    act.connectPane().catch((e) => act.handleConnectFailure(e));

    return () => {
      st.disposed = true;
      act.releaseCurrent();
      unregisterTranscript(paneId);
      host.removeEventListener('mousedown', onMouseDown, true);
      host.removeEventListener('paste', onPaste, true);
      host.removeEventListener('contextmenu', onContextMenu);
      host.removeEventListener('wheel', onWheel);
      for (const ev of mouseEvents) window.removeEventListener(ev, markMouse, { capture: true });
      for (const timer of [st.hintTimer, st.toastTimer, st.copyTimer]) if (timer) clearTimeout(timer);
      act.stopAutoReconnect();
      observer.disconnect();
      for (const d of disposables) d.dispose();
      st.term = st.fit = st.search = null;
      term.dispose();
    };
    // Created once per view; everything else is read at call time.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Showing the tab or focusing the pane refits (when visible) and takes the keyboard.
  useEffect(() => {
    if (!st.term || !act.visible()) return;
    act.fit();
    if (focused && tabActive) takeFocus(st.term);
  }, [tabActive, focused, act, st]);

  useEffect(() => {
    if (st.term) st.term.options.theme = findTheme(themeId).xterm;
  }, [themeId, st]);

  const font = settings?.font;
  const fontSize = settings?.fontSize;
  const lineHeight = settings?.lineHeight;
  const scrollback = settings?.scrollback;
  const cursorStyle = settings?.cursorStyle;
  const cursorBlink = settings?.cursorBlink;
  const padBottom = settings?.termPadBottom;
  useEffect(() => {
    const term = st.term;
    if (!term) return;
    if (font) term.options.fontFamily = font + FONT_FALLBACKS;
    if (fontSize) term.options.fontSize = fontSize;
    if (lineHeight) term.options.lineHeight = lineHeight;
    if (scrollback) term.options.scrollback = scrollback;
    if (cursorStyle) term.options.cursorStyle = cursorStyle as 'bar' | 'block' | 'underline';
    if (cursorBlink !== undefined && cursorBlink !== null) term.options.cursorBlink = cursorBlink;
    if (padBottom !== undefined && padBottom !== null) document.documentElement.style.setProperty('--term-pad-bottom', `${padBottom}px`);
    act.fit();
    term.refresh(0, term.rows - 1);
  }, [font, fontSize, lineHeight, scrollback, cursorStyle, cursorBlink, padBottom, act, st]);

  // Find bar: every change of the query searches on from the current match.
  useEffect(() => {
    if (findOpen && query) st.search?.findNext(query, { incremental: true });
  }, [findOpen, query, st]);
  useEffect(() => {
    if (findOpen) searchRef.current?.focus();
  }, [findOpen]);
  const closeFind = useCallback(() => {
    setFindOpen(false);
    st.term?.focus();
  }, [st]);

  // The pane menu closes on any press elsewhere and when the window loses the focus.
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onDown = (e: MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) close();
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('blur', close);
    };
  }, [menu, menuRef]);

  const store = useAppStore.getState;
  const split = (dir: 'row' | 'col') => {
    store().setActivePane(tabId, paneId);
    store().splitActive(dir);
  };
  const menuItem = (label: string, run: () => void) => (
    <button
      type="button"
      className="tab-menu-item"
      onClick={() => {
        setMenu(null);
        run();
      }}
    >
      {label}
    </button>
  );
  const status = pane.status;

  return (
    <div
      className={`terminal-wrap${multi && focused ? ' focused' : ''}`}
      data-pane-id={paneId}
      onMouseDown={() => {
        const tab = store().tabs.find((x) => x.id === tabId);
        if (!tab || tab.activePaneId !== paneId || store().activeTabId !== tabId) store().setActivePane(tabId, paneId);
      }}
    >
      <div className="terminal-host" ref={hostRef} />
      <div className="pane-toolbar">
        <button type="button" className="icon-btn" title={t('pane.splitRight')} onClick={() => split('row')}>
          <svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.3">
            <rect x="1" y="1.5" width="12" height="11" rx="2" />
            <line x1="7" y1="1.5" x2="7" y2="12.5" />
          </svg>
        </button>
        <button type="button" className="icon-btn" title={t('pane.splitDown')} onClick={() => split('col')}>
          <svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.3">
            <rect x="1" y="1.5" width="12" height="11" rx="2" />
            <line x1="1" y1="7" x2="13" y2="7" />
          </svg>
        </button>
        {multi && (
          <button type="button" className="icon-btn pane-close" title={t('pane.close')} onClick={() => store().closePane(tabId, paneId)}>
            ×
          </button>
        )}
      </div>
      {status === 'connecting' && (
        <div className="connecting-overlay">
          <span className="spin" />
          <span>{t('status.connecting')}</span>
        </div>
      )}
      {retryN !== null && (
        <div className="retry-pill">
          <span className="retry-spinner" />
          <span>{t('term.reconnectAttempt', { n: retryN })}</span>
          <button type="button" className="btn" onClick={act.cancelRetry}>
            {t('common.cancel')}
          </button>
        </div>
      )}
      {(status === 'error' || status === 'closed') && tabActive && (
        <div className="reconnect-overlay">
          <div className="reconnect-card">
            <div className="reconnect-msg">{t(status === 'error' ? 'term.connectionError' : 'term.sessionEnded')}</div>
            {pane.error && <div className="reconnect-err">{pane.error}</div>}
            <button type="button" className="btn primary" onClick={() => void act.reconnectNow()}>
              {t('term.reconnect')}
            </button>
          </div>
        </div>
      )}
      {hint && <div className="scroll-hint">{t('term.appScroll')}</div>}
      {paneToast && <div className="paste-toast">{paneToast}</div>}
      {findOpen && (
        <div className="term-search">
          <input
            ref={searchRef}
            value={query}
            placeholder={t('term.find')}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                if (!query) return;
                if (e.shiftKey) st.search?.findPrevious(query);
                else st.search?.findNext(query);
              } else if (e.key === 'Escape') {
                e.preventDefault();
                closeFind();
              }
            }}
          />
          <button type="button" className="icon-btn" onClick={() => query && st.search?.findPrevious(query)}>↑</button>
          <button type="button" className="icon-btn" onClick={() => query && st.search?.findNext(query)}>↓</button>
          <button type="button" className="icon-btn" onClick={closeFind}>×</button>
        </div>
      )}
      {menu && (
        <div
          ref={menuRef}
          className="tab-menu"
          style={{ left: (menuPos ?? menu).x, top: (menuPos ?? menu).y }}
          onMouseDown={(e) => e.stopPropagation()}
        >
          {(menu.sel || st.term?.hasSelection()) && menuItem(t('menu.copy'), () => act.copyText(st.term?.getSelection() || menu.sel, 1800))}
          {menuItem(t('menu.paste'), () => void act.pasteFromClipboard())}
          {menuItem(t('menu.selectAll'), () => st.term?.selectAll())}
          {menuItem(t('menu.clear'), () => st.term?.clear())}
          <div className="menu-sep" />
          {menuItem(t('tab.splitRight'), () => split('row'))}
          {menuItem(t('tab.splitDown'), () => split('col'))}
          <div className="menu-sep" />
          {menuItem(t('pane.close'), () => store().closePane(tabId, paneId))}
        </div>
      )}
    </div>
  );
});
