// The window's one toast message and the timer that clears it.
import { PendingRun } from '../ui/pendingRun';
import type { SliceContext, ToastSlice, ToastVariant } from './slice';

export function initialToast() {
  return { toastMsg: null, toastVariant: 'plain' as ToastVariant } satisfies Partial<ToastSlice>;
}

export function createToastSlice({ set, hold }: SliceContext): ToastSlice {
  const clear = new PendingRun(() => set({ toastMsg: null }));
  hold({ flush() {}, drop: () => clear.cancel() });
  return {
    ...initialToast(),
    showToast(message, duration = 4000, variant = 'plain') {
      set({ toastMsg: message, toastVariant: variant });
      clear.cancel();
      if (duration > 0) clear.start(duration);
    },
  };
}
