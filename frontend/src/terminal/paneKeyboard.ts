// Where the keyboard's keys go among the panes: to the pane they were typed in, and back to the
// active pane when an overlay that held them closes.
//
// The web view hands the page its key events one at a time, each after the page has taken the one
// before, but its pointer events do not queue behind them: with the page busy, a click on another
// tab overtakes keys still waiting, which then reach the terminal the click focused. Every event
// carries the time the display made it, so a key made before a press belongs to the pane that had
// the keyboard when the press came: it is handed to that pane's emulator as if typed there, or
// dropped when that pane has gone, and never reaches what the press focused.

import { useAppStore } from '../store/appStore';
import { setKeyboardHome } from '../ui/focusReturn';
import { combine, listen, type Disposable } from '../ui/listen';

/** A pointer press and the pane that had the keyboard when it came (null: none). */
interface Press {
  at: number;
  owner: string | null;
}

const KEPT_PRESSES = 16;

/** The presses a key may still predate, oldest first. Pure, for the listener below. */
export class KeyLedger {
  private presses: Press[] = [];

  press(at: number, owner: string | null): void {
    this.presses.push({ at, owner });
    if (this.presses.length > KEPT_PRESSES) this.presses.shift();
  }

  /**
   * The pane a key made at `at` was typed in when a press came after it, else undefined (the key is
   * as current as the focus). Keys come in the order they were made, so presses before this key
   * concern no later one.
   */
  ownerOf(at: number): string | null | undefined {
    while (this.presses.length && this.presses[0].at <= at) this.presses.shift();
    return this.presses.length ? this.presses[0].owner : undefined;
  }
}

/** Each pane's emulator input element. */
const inputs = new Map<string, HTMLElement>();
let ledger = new KeyLedger();
let windowListeners: Disposable | null = null;

function paneOf(el: Element | null): string | null {
  for (const [id, input] of inputs) if (input === el) return id;
  return null;
}

function onPress(e: PointerEvent): void {
  if (e.isTrusted) ledger.press(e.timeStamp, paneOf(document.activeElement));
}

function onKey(e: KeyboardEvent): void {
  // Synthetic keys (the replays below) and keys of a composition stay with the focus.
  if (!e.isTrusted || e.isComposing || e.keyCode === 229) return;
  const owner = ledger.ownerOf(e.timeStamp);
  if (!owner) return;
  const input = inputs.get(owner);
  if (input === e.target) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  // An owner no longer registered has closed: its keys go nowhere else.
  if (input) replayKey(input, e);
}

/** The keyboard's home: the active pane of the tab shown. */
function focusActivePane(): void {
  const s = useAppStore.getState();
  const tab = s.tabs.find((t) => t.id === s.activeTabId);
  inputs.get(tab?.activePaneId ?? '')?.focus({ preventScroll: true });
}

/**
 * A pane's emulator input takes part from now on; returns what ends that. The window listeners
 * live while any pane does.
 */
export function registerKeyTarget(paneId: string, input: HTMLElement): () => void {
  if (inputs.size === 0) {
    ledger = new KeyLedger();
    windowListeners = combine(listen(window, 'pointerdown', onPress, true), listen(window, 'keydown', onKey, true));
    setKeyboardHome(focusActivePane);
  }
  inputs.set(paneId, input);
  return () => {
    if (inputs.get(paneId) !== input) return;
    inputs.delete(paneId);
    if (inputs.size === 0) {
      windowListeners?.dispose();
      windowListeners = null;
      setKeyboardHome(null);
    }
  };
}

/** The legacy key fields the emulator reads, which a constructed event cannot be given. */
function forged(type: 'keydown' | 'keypress', e: KeyboardEvent, code: number): KeyboardEvent {
  const ev = new KeyboardEvent(type, {
    key: e.key, code: e.code, location: e.location, repeat: e.repeat,
    ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey,
    bubbles: true, cancelable: true,
  });
  const legacy = type === 'keypress' ? { keyCode: code, charCode: code, which: code } : { keyCode: code, charCode: 0, which: code };
  for (const [k, v] of Object.entries(legacy)) Object.defineProperty(ev, k, { value: v });
  return ev;
}

/**
 * Replays a key into an emulator's input element: its key-down and, for a character the emulator
 * takes from the key-press (it leaves capital letters to it), the key-press too.
 */
function replayKey(input: HTMLElement, e: KeyboardEvent): void {
  const down = forged('keydown', e, e.keyCode);
  input.dispatchEvent(down);
  if (down.defaultPrevented || e.key.length !== 1 || e.ctrlKey || e.altKey || e.metaKey) return;
  input.dispatchEvent(forged('keypress', e, e.key.charCodeAt(0)));
}
