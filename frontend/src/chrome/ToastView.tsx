import { useEffect, useRef, useState } from 'react';
import { useAppStore, type ToastVariant } from '../store/appStore';

export const TOAST_LEAVE_MS = 200;

function ToastIcon({ variant }: { variant: ToastVariant }) {
  if (variant === 'plain') return null;
  const common = {
    width: 15, height: 15, viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor',
    strokeWidth: 2, strokeLinecap: 'round' as const, strokeLinejoin: 'round' as const,
  };
  let art = null;
  if (variant === 'success') art = <path d="M5 12.5l4.5 4.5L19 7.5" />;
  else if (variant === 'info') art = (
    <>
      <rect x="5" y="4.5" width="14" height="16" rx="2" />
      <rect x="9" y="2.5" width="6" height="4" rx="1" />
    </>
  );
  else if (variant === 'warn') art = (
    <>
      <path d="M12 3.5L2.5 20h19z" />
      <path d="M12 10v4.5M12 17.5h.01" />
    </>
  );
  return (
    <span className="toast-icon">
      <svg {...common} aria-hidden="true">{art}</svg>
    </span>
  );
}

export function ToastView({ suppressed = false }: { suppressed?: boolean }) {
  const msg = useAppStore((s) => s.toastMsg);
  const variant = useAppStore((s) => s.toastVariant);
  const [shown, setShown] = useState<{ msg: string; variant: ToastVariant } | null>(null);
  const [leaving, setLeaving] = useState(false);
  const removal = useRef<ReturnType<typeof setTimeout> | null>(null);
  const shownRef = useRef(shown);
  shownRef.current = shown;

  useEffect(() => {
    if (removal.current) clearTimeout(removal.current);
    removal.current = null;
    if (msg !== null) {
      setShown({ msg, variant });
      setLeaving(false);
    } else if (shownRef.current) {
      setLeaving(true);
      removal.current = setTimeout(() => {
        removal.current = null;
        setShown(null);
        setLeaving(false);
      }, TOAST_LEAVE_MS);
    }
  }, [msg, variant]);

  useEffect(() => () => {
    if (removal.current) clearTimeout(removal.current);
  }, []);

  if (suppressed || !shown) return null;
  return (
    <div className={`toast toast-${shown.variant}${leaving ? ' leaving' : ''}`} role="status">
      <ToastIcon variant={shown.variant} />
      <span className="toast-text">{shown.msg}</span>
    </div>
  );
}
