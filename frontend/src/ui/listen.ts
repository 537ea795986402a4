// An event listener as a value: listen() adds it and hands back the one thing that removes it,
// with the same capture flag, so an added listener cannot be left behind by a mismatched removal.

export interface Disposable {
  dispose(): void;
}

type Options = boolean | AddEventListenerOptions;

export function listen<K extends keyof WindowEventMap>(target: Window, type: K, handler: (e: WindowEventMap[K]) => void, options?: Options): Disposable;
export function listen<K extends keyof DocumentEventMap>(target: Document, type: K, handler: (e: DocumentEventMap[K]) => void, options?: Options): Disposable;
export function listen<K extends keyof HTMLElementEventMap>(target: HTMLElement, type: K, handler: (e: HTMLElementEventMap[K]) => void, options?: Options): Disposable;
export function listen(target: EventTarget, type: string, handler: (e: Event) => void, options?: Options): Disposable;
export function listen(target: EventTarget, type: string, handler: (e: Event) => void, options?: Options): Disposable {
  target.addEventListener(type, handler, options);
  let live = true;
  return {
    dispose() {
      if (!live) return;
      live = false;
      target.removeEventListener(type, handler, options);
    },
  };
}

/** One disposable for several, disposed in order; the parts left out (false, null) are skipped. */
export function combine(...parts: readonly (Disposable | false | null | undefined)[]): Disposable {
  return {
    dispose() {
      for (const part of parts) if (part) part.dispose();
    },
  };
}
