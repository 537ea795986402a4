// The only module that touches the desktop shell's script interface.

/** How the desktop blinks a text cursor: each half of the blink, and for how long after the last
 * interaction (0: the desktop wants no blinking). */
export interface CaretBlink {
  readonly halfPeriodMs: number;
  readonly timeoutMs: number;
}

export interface QuorlaneHost {
  readonly label: string;
  readonly caretBlink?: CaretBlink;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __QUORLANE__?: QuorlaneHost;
  }
}

const MISSING = 'host interface unavailable';

function host(): QuorlaneHost | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUORLANE__;
}

/** Calls a command or a shell service; rejects with the error text (always a string). */
export function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const h = host();
  if (!h) return Promise.reject(MISSING);
  try {
    return (h.invoke(name, args) as Promise<T>).catch((e: unknown) => Promise.reject(errorText(e)));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

/** Subscribes to a named event; resolves with the unsubscribe function once it is in place. */
export function listenEvent<T = unknown>(name: string, handler: (payload: T) => void): Promise<() => void> {
  const h = host();
  if (!h) return Promise.reject(MISSING);
  try {
    const off = h.listen(name, (payload) => handler(payload as T));
    return Promise.resolve(typeof off === 'function' ? off : () => {});
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

/** Without a host (a plain browser), the emulator's own blink: half a second, never settling. */
const NO_DESKTOP_BLINK: CaretBlink = { halfPeriodMs: 500, timeoutMs: Infinity };

export function desktopCaretBlink(): CaretBlink {
  // Anything else (a page without the host's value) blinks as the emulator does.
  const b = host()?.caretBlink;
  if (!b || typeof b !== 'object' || !(b.halfPeriodMs > 0 && Number.isFinite(b.halfPeriodMs)) || !(b.timeoutMs >= 0)) return NO_DESKTOP_BLINK;
  return { halfPeriodMs: b.halfPeriodMs, timeoutMs: b.timeoutMs };
}

export function windowLabel(): string {
  return host()?.label ?? 'main';
}

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}
