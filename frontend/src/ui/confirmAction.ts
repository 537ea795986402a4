import { platform } from '../bridge/platform';

/** Asks before a destructive action: the native box, or the web view's own when that fails. */
export async function confirmAction(question: string): Promise<boolean> {
  try {
    return (await platform.confirm(question, { kind: 'warning' })) === true;
  } catch {
    return window.confirm(question);
  }
}
