import { useRef, type ReactNode } from 'react';
import { useReturnFocus } from './focusReturn';

interface Props {
  className?: string;
  onClose: () => void;
  children?: ReactNode;
}

/**
 * The backdrop of every modal: closes only on a press that starts and ends on the backdrop itself.
 * A modal is drawn while it shows, so its frame going gives the keyboard back.
 */
export function ModalFrame({ className = 'modal-backdrop', onClose, children }: Props) {
  const pressedOnBackdrop = useRef(false);
  useReturnFocus(true);
  return (
    <div
      className={className}
      onMouseDown={(e) => {
        pressedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onMouseUp={(e) => {
        const close = pressedOnBackdrop.current && e.target === e.currentTarget;
        pressedOnBackdrop.current = false;
        if (close) onClose();
      }}
    >
      {children}
    </div>
  );
}
