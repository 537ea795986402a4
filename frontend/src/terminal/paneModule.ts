// The terminal pane, with the emulator and its add-ons, is a script of its own: the first screen
// draws without it, and it loads when the first pane is shown.
import { useEffect, useState } from 'react';

type PaneModule = typeof import('./TerminalPane');

let loaded: PaneModule | null = null;
let loading: Promise<PaneModule> | null = null;

/** Loads the pane's script once; a failed load is tried again by the next caller. */
export function loadTerminalPane(): Promise<PaneModule> {
  loading ??= import('./TerminalPane').then(
    (m) => (loaded = m),
    (e) => {
      loading = null;
      throw e;
    },
  );
  return loading;
}

/** The pane's view once its script is loaded (at once when it already is), else null. */
export function useTerminalPane(): PaneModule['TerminalPane'] | null {
  const [m, setM] = useState(loaded);
  useEffect(() => {
    if (!m) loadTerminalPane().then(setM, (e) => console.error('terminal pane', e));
  }, [m]);
  return m?.TerminalPane ?? null;
}
