// The context menu of a pane: for the right-clicked entry (and the selection it belongs to), or
// for the empty area of the list.
import { useTranslate } from '../store/useTranslate';
import { ContextMenu, SEPARATOR, type MenuEntry } from '../ui/ContextMenu';
import { useSftp, useSftpModel } from './modelContext';
import type { MenuState } from './sftpState';

export function SftpMenu({ menu }: { menu: MenuState }) {
  const t = useTranslate();
  const m = useSftpModel();
  const connected = useSftp((s) => s.sessionId !== null);
  const busy = useSftp((s) => s.busy);
  const localSet = useSftp((s) => s.local.folder !== '');

  const item = (label: string, run: () => void, disabled = false): MenuEntry => ({ label, run, disabled });
  const local = menu.pane === 'local';
  const targets = m.menuTargets(menu);
  const paths = targets.map((e) => e.path);
  const single = targets.length === 1 ? targets[0] : null;
  const suffix = targets.length > 1 ? ` (${targets.length})` : '';

  const items: MenuEntry[] = menu.entry
    ? [
        single?.isDir && item(t('sftp.openDir'), () => void (local ? m.listLocal(single.path) : m.listRemote(single.path))),
        local
          ? item(`→ ${t('sftp.toRemote')}${suffix}`, () => void m.transferEntries('up', paths), !connected || busy)
          : item(`← ${t('sftp.downloadHere')}${suffix}`, () => void m.transferEntries('down', paths), busy || !localSet),
        !local && single && !single.isDir && item(`✎ ${t('sftp.edit')}`, () => void m.editRemote(single)),
        single && item(t('sftp.rename'), () => m.startRename(menu.pane, single)),
        item(t('sftp.copyPath'), () => m.copyPaths(paths)),
        local && single && item(t('sftp.reveal'), () => m.reveal(single.path)),
        SEPARATOR,
        local
          ? item(`🗑 ${t('sftp.trash')}${suffix}`, () => void m.trashLocal(paths))
          : item(`🗑 ${t('sftp.delete')}${suffix}`, () => void m.deleteRemote(paths)),
      ]
    : [
        item(t('sftp.newFolder'), () => m.openNewDir(menu.pane), local ? !localSet : !connected || busy),
        item(`⟳ ${t('sftp.refresh')}`, () => m.refresh(menu.pane)),
        item(t('sftp.selectAll'), () => m.selectAll(menu.pane)),
      ];
  return <ContextMenu at={menu} items={items} onClose={m.closeMenu} />;
}
