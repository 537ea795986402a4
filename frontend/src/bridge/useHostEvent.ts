// Holds one host event subscription for as long as the view is mounted.
import { useEffect, useRef } from 'react';
import { listenEvent } from './host';

export type Subscribe<T> = (handler: (payload: T) => void) => Promise<() => void>;

/**
 * Subscribes to a named event, or through a shell service's own subscribe, once when the view
 * mounts, and unsubscribes when it goes away (also when the subscription completes only later).
 * The handler is read at each event, so it may change between renders without a new
 * subscription, and no event falls into the gap of a renewal.
 */
export function useHostEvent<T>(source: string | Subscribe<T>, handler: (payload: T) => void, onError?: (e: unknown) => void): void {
  const latest = useRef({ handler, onError });
  latest.current = { handler, onError };
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    const subscribe = typeof source === 'string' ? (h: (p: T) => void) => listenEvent<T>(source, h) : source;
    subscribe((p) => latest.current.handler(p)).then(
      (f) => (gone ? f() : (off = f)),
      (e) => latest.current.onError?.(e),
    );
    return () => {
      gone = true;
      off?.();
    };
  }, [source]);
}
