// The context menu every view shows (tabs, panes, the sidebar, the SFTP panes). It opens at the
// pointer, moved inside the window where it would not fit; a press outside it, Escape and the
// window losing the focus close it, and so does choosing an item, which runs once the menu is
// closed. Presses and clicks inside it stay in it. When it goes, the keyboard goes back where it was.
import { useEffect, useRef } from 'react';
import { combine, listen } from './listen';
import { useMenuPosition, type Point } from './useMenuPosition';

export type { Point };

export interface MenuItem {
  label: string;
  run(): void;
  disabled?: boolean;
  /** The tooltip. */
  title?: string;
}

export const SEPARATOR = '-';

/** An item, a separator, or a falsy value for an item the menu leaves out. */
export type MenuEntry = MenuItem | typeof SEPARATOR | false | null | undefined;

export function ContextMenu({ at, items, onClose }: { at: Point; items: readonly MenuEntry[]; onClose(): void }) {
  const { ref, menuPos } = useMenuPosition<HTMLDivElement>(at);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const dismiss = () => close.current();
    return combine(
      listen(window, 'mousedown', (e) => {
        if (!ref.current?.contains(e.target as Node)) dismiss();
      }, true),
      listen(window, 'keydown', (e) => {
        if (e.key === 'Escape') dismiss();
      }, true),
      listen(window, 'blur', dismiss),
    ).dispose;
  }, [ref]);

  const pos = menuPos ?? at;
  return (
    <div
      ref={ref}
      className="tab-menu"
      style={{ left: pos.x, top: pos.y }}
      onClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
    >
      {items.map((item, i) => {
        if (!item) return null;
        if (item === SEPARATOR) return <div key={i} className="menu-sep" />;
        return (
          <button
            key={i}
            type="button"
            className="tab-menu-item"
            disabled={item.disabled}
            title={item.title}
            onClick={() => {
              close.current();
              item.run();
            }}
          >
            {item.label}
          </button>
        );
      })}
    </div>
  );
}
