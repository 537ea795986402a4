// The pane menu: copy, paste, select all, clear, splits, close.
import { useTranslate } from '../store/useTranslate';
import { ContextMenu, SEPARATOR } from '../ui/ContextMenu';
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
  return (
    <ContextMenu
      at={request}
      onClose={onDismiss}
      items={[
        request.sel || actions.hasSelection() ? { label: t('menu.copy'), run: actions.copy } : null,
        { label: t('menu.paste'), run: actions.paste },
        { label: t('menu.selectAll'), run: actions.selectAll },
        { label: t('menu.clear'), run: actions.clear },
        SEPARATOR,
        { label: t('tab.splitRight'), run: () => actions.split('row') },
        { label: t('tab.splitDown'), run: () => actions.split('col') },
        SEPARATOR,
        { label: t('pane.close'), run: actions.close },
      ]}
    />
  );
}
