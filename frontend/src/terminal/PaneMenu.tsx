// The pane menu: copy, paste, select all, clear, splits, close. Closes on any press elsewhere
// and when the window loses the focus.
import { useTranslate } from '../store/useTranslate';
import { useDismiss, useMenuPosition } from '../ui/useMenuPosition';
import type { MenuRequest } from './paneClipboard';

export interface PaneMenuActions {
  /** Whether the emulator has a selection now. */
  hasSelection(): boolean;
  copy(): void;
  paste(): void;
  selectAll(): void;
  clear(): void;
  split(dir: 'row' | 'col'): void;
  close(): void;
}

export function PaneMenu({ request, actions, onDismiss }: { request: MenuRequest; actions: PaneMenuActions; onDismiss(): void }) {
  const t = useTranslate();
  const { ref, menuPos } = useMenuPosition<HTMLDivElement>(request);

  useDismiss(ref, onDismiss);

  const item = (label: string, run: () => void) => (
    <button
      type="button"
      className="tab-menu-item"
      onClick={() => {
        onDismiss();
        run();
      }}
    >
      {label}
    </button>
  );
  const at = menuPos ?? request;
  return (
    <div ref={ref} className="tab-menu" style={{ left: at.x, top: at.y }} onMouseDown={(e) => e.stopPropagation()}>
      {(request.sel || actions.hasSelection()) && item(t('menu.copy'), actions.copy)}
      {item(t('menu.paste'), actions.paste)}
      {item(t('menu.selectAll'), actions.selectAll)}
      {item(t('menu.clear'), actions.clear)}
      <div className="menu-sep" />
      {item(t('tab.splitRight'), () => actions.split('row'))}
      {item(t('tab.splitDown'), () => actions.split('col'))}
      <div className="menu-sep" />
      {item(t('pane.close'), actions.close)}
    </div>
  );
}
