// The only module that touches the desktop shell's script interface.

export interface QuorlaneHost {
  readonly label: string;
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
