// Pane id → the function that gives the pane's text, for the palette's transcript action.

const getters = new Map<string, () => string>();

export function registerTranscript(paneId: string, getter: () => string): void {
  getters.set(paneId, getter);
}

export function unregisterTranscript(paneId: string): void {
  getters.delete(paneId);
}

export function readTranscript(paneId: string): string | null {
  const get = getters.get(paneId);
  if (!get) return null;
  try {
    return get();
  } catch {
    return null;
  }
}
