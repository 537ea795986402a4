import { platform } from '../bridge/platform';

/** Asks before a destructive action: the native box, or the web view's own when that fails. */
export async function confirmAction(question: string, labels: { okLabel?: string; cancelLabel?: string } = {}): Promise<boolean> {
  try {
    return (await platform.confirm(question, { kind: 'warning', ...labels })) === true;
  } catch {
    return window.confirm(question);
  }
}
