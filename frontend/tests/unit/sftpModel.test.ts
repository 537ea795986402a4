// The SFTP window's operations against the fake host: which commands go out, what is asked first,
// and what the status line ends with.
import { beforeEach, describe, expect, it } from 'vitest';
import type { FileEntry } from '../../src/bridge/records';
import { translate } from '../../src/i18n/translate';
import { useAppStore } from '../../src/store/appStore';
import { createSftpModel, type SftpModel } from '../../src/sftp/sftpModel';
import { installFakeHost, type FakeHost } from './fakeHost';

const file = (folder: string, name: string, size = 1, isDir = false): FileEntry => ({
  name, path: folder === '/' ? `/${name}` : `${folder}/${name}`, isDir, size, mtime: 0,
});

let host: FakeHost;
let m: SftpModel;
let remote: Record<string, FileEntry[]>;
let local: Record<string, FileEntry[]>;
let answers: boolean[];
const S = () => m.store.getState();
const status = () => translate('en', S().status.key, S().status.values);
const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};
const questions = () => host.callsOf('dialog:confirm').map((a) => a.message);

function listing(table: Record<string, FileEntry[]>) {
  return (a: Record<string, unknown>) => {
    const list = table[a.path as string];
    if (!list) throw `read_dir failed: No such file: ${a.path}`;
    return list;
  };
}

async function started() {
  m = createSftpModel('srv1');
  m.start();
  await settle();
}

beforeEach(() => {
  localStorage.clear();
  useAppStore.setState({ locale: 'en' });
  remote = { '/home/u': [file('/home/u', 'a.txt'), file('/home/u', 'docs', 0, true)], '/srv': [file('/srv', 'b.txt')] };
  local = { '/l': [file('/l', 'a.txt'), file('/l', 'b.txt'), file('/l', 'c.txt')], '/l2': [] };
  answers = [];
  host = installFakeHost({
    sftp_connect: { id: 'S1', home: '/home/u' },
    load_config: { servers: [{ id: 'srv1', name: '', host: '10.0.0.5' }] },
    local_drives: [],
    local_special_dirs: { home: '/l', desktop: null, downloads: '/l2' },
    sftp_list: listing(remote),
    local_list: listing(local),
    'dialog:confirm': () => answers.shift() ?? false,
  });
});

describe('start and end', () => {
  it('connects, lists the home folder and the local home, and names the pane after the host', async () => {
    await started();
    expect(host.callsOf('sftp_connect')).toEqual([{ serverId: 'srv1' }]);
    expect(S()).toMatchObject({ sessionId: 'S1', title: '10.0.0.5', busy: false });
    expect(S().remote.folder).toBe('/home/u');
    expect(S().local.folder).toBe('/l');
    expect(status()).toBe('2 items');
  });

  it('disconnects a session that arrives after its view went away', async () => {
    let reply!: (v: unknown) => void;
    host.replies.set('sftp_connect', () => new Promise((r) => (reply = r)));
    m = createSftpModel('srv1');
    const undo = m.start();
    await settle();
    undo();
    reply({ id: 'LATE', home: '/' });
    await settle();
    expect(host.callsOf('sftp_disconnect')).toEqual([{ id: 'LATE' }]);
    expect(S().sessionId).toBeNull();
    expect(host.callsOf('sftp_list')).toEqual([]);
  });

  it('shows a failed connect and a failed first listing, leaving the remote folder at /', async () => {
    host.replies.set('sftp_connect', () => {
      throw 'connect failed: refused';
    });
    await started();
    expect(status()).toBe('error: connect failed: refused');
    host.replies.set('sftp_connect', { id: 'S2', home: '/gone' });
    await started();
    expect(status()).toBe('error: read_dir failed: No such file: /gone');
    expect(S().remote.folder).toBe('/');
  });
});

describe('transfers', () => {
  const sent = () => [...host.callsOf('sftp_upload'), ...host.callsOf('sftp_download')];

  it('asks once for one existing name: No sends nothing, Yes overwrites it', async () => {
    await started();
    await m.transferEntries('up', ['/l/a.txt']);
    expect(questions()).toEqual(['"a.txt" already exists. Overwrite?']);
    expect(sent()).toEqual([]);
    answers = [true];
    await m.transferEntries('up', ['/l/a.txt']);
    expect(sent()).toEqual([{ id: 'S1', local: '/l/a.txt', remote: '/home/u/a.txt' }]);
    expect(status()).toBe('✔ uploaded 1 file(s)');
  });

  it('asks one question for several existing names and none again while the folder stays', async () => {
    remote['/home/u'].push(file('/home/u', 'b.txt'));
    await started();
    answers = [true];
    await m.transferEntries('up', ['/l/a.txt', '/l/b.txt', '/l/c.txt']);
    expect(questions()).toEqual(['2 files already exist. Overwrite all?']);
    expect(sent().map((a) => a.remote)).toEqual(['/home/u/a.txt', '/home/u/b.txt', '/home/u/c.txt']);
  });

  it('goes on after a failed entry, lists the destination again and shows the failure', async () => {
    await started();
    host.replies.set('sftp_upload', (a: Record<string, unknown>) => {
      if (a.local === '/l/b.txt') throw 'create remote failed: Permission denied: no';
      return null;
    });
    await m.listRemote('/srv');
    answers = [true];
    await m.transferEntries('up', ['/l/a.txt', '/l/b.txt', '/l/c.txt']);
    expect(sent().map((a) => a.local)).toEqual(['/l/a.txt', '/l/b.txt', '/l/c.txt']);
    expect(status()).toBe('error: create remote failed: Permission denied: no');
    expect(host.callsOf('sftp_list').at(-1)).toEqual({ id: 'S1', path: '/srv' });
    expect(S().busy).toBe(false);
  });

  it('checks each entry against the folder it really goes to, at the moment it starts', async () => {
    await started();
    // The first upload takes a while; meanwhile the user opens /srv, where b.txt exists.
    let release!: () => void;
    host.replies.set('sftp_upload', (a: Record<string, unknown>) => (a.local === '/l/c.txt' ? new Promise<null>((r) => (release = () => r(null))) : null));
    const batch = m.transferEntries('up', ['/l/c.txt', '/l/b.txt']);
    await settle();
    expect(questions()).toEqual([]);
    await m.listRemote('/srv');
    release();
    await batch;
    expect(questions()).toEqual(['"b.txt" already exists. Overwrite?']);
    expect(sent().map((a) => a.remote)).toEqual(['/home/u/c.txt']);
    expect(status()).toBe('✔ uploaded 1 file(s)');

    // A name that appeared after the pane was listed is found too.
    local['/l2'] = [];
    await m.listLocal('/l2');
    local['/l2'] = [file('/l2', 'b.txt')];
    answers = [false];
    await m.transferEntries('down', ['/srv/b.txt']);
    expect(questions().at(-1)).toBe('"b.txt" already exists. Overwrite?');
    expect(host.callsOf('sftp_download')).toEqual([]);
  });

  it('downloads nothing while there is no local folder', async () => {
    host.replies.set('local_special_dirs', () => {
      throw 'no home dir';
    });
    await started();
    await m.transferEntries('down', ['/home/u/a.txt']);
    expect(host.callsOf('sftp_download')).toEqual([]);
    expect(host.callsOf('local_list')).toEqual([]);
  });

  it('never lets a name from the server leave the local folder; ":" and "\\" are ordinary', async () => {
    remote['/home/u'] = [file('/home/u', '../../.bashrc'), file('/home/u', '..\0x'), file('/home/u', '..\\ok'), file('/home/u', '12:30 ok.txt')];
    await started();
    await m.transferEntries('down', remote['/home/u'].map((e) => e.path));
    expect(host.callsOf('sftp_download')).toEqual([
      { id: 'S1', remote: '/home/u/..\\ok', local: '/l/..\\ok' },
      { id: 'S1', remote: '/home/u/12:30 ok.txt', local: '/l/12:30 ok.txt' },
    ]);
    expect(status()).toBe('error: unsafe file name: "..\\u0000x"');
  });

  it('counts a folder’s files from its events: the call itself answers null', async () => {
    local['/l'].push(file('/l', 'pics', 0, true));
    await started();
    // The back-end's events for each file of the folder, then its null reply.
    const batch = (dir: 'up' | 'down', names: string[], failed: string[] = []) => () => {
      names.forEach((name, i) => {
        m.onProgress({ id: 'S1', name, dir, done: 0, total: 1, index: i + 1, count: names.length });
        m.onFileDone({ id: 'S1', name, dir, size: 1, ok: !failed.includes(name), error: failed.includes(name) ? 'no' : '' });
      });
      if (failed.length > 0) throw `${failed.length} file(s) failed — no`;
      return null;
    };
    host.replies.set('sftp_upload', batch('up', ['x.png', 'y.png', 'z.png']));
    await m.transferEntries('up', ['/l/pics']);
    expect(status()).toBe('✔ uploaded 3 file(s)');

    host.replies.set('sftp_download', batch('down', ['p', 'q']));
    await m.transferEntries('down', ['/home/u/docs']);
    expect(status()).toBe('✔ downloaded 2 file(s)');

    // An empty folder sends none; a single file counts one even before its events arrive.
    host.replies.set('sftp_upload', batch('up', []));
    await m.transferEntries('up', ['/l/pics']);
    expect(status()).toBe('✔ uploaded 0 file(s)');
    host.replies.set('sftp_upload', null);
    answers = [true, true];
    await m.transferEntries('up', ['/l/a.txt', '/l/b.txt']);
    expect(status()).toBe('✔ uploaded 2 file(s)');

    host.replies.set('sftp_upload', batch('up', ['x.png', 'y.png'], ['y.png']));
    await m.transferEntries('up', ['/l/pics']);
    expect(status()).toBe('error: 1 file(s) failed — no');
  });

  it('uploads dropped files without asking and keeps only its own session’s progress', async () => {
    await started();
    await m.uploadDropped(['/x/a.txt', 'C:\\in\\b.txt']);
    expect(questions()).toEqual([]);
    expect(sent().map((a) => a.remote)).toEqual(['/home/u/a.txt', '/home/u/b.txt']);
    expect(status()).toBe('✔ uploaded 2 file(s)');

    m.onProgress({ id: 'OTHER', name: 'z', dir: 'up', done: 1, total: 2, index: 1, count: 1 });
    m.onFileDone({ id: 'OTHER', name: 'z', dir: 'up', size: 2, ok: true, error: '' });
    expect(S().progress).toBeNull();
    expect(S().log.entries).toEqual([]);
    m.onProgress({ id: 'S1', name: 'z', dir: 'up', done: 1, total: 2, index: 1, count: 1 });
    expect(S().log.entries).toHaveLength(1);
  });
});

describe('file operations', () => {
  it('deletes every entry it can, lists again and shows the last failure', async () => {
    remote['/home/u'] = ['x', 'y', 'z'].map((n) => file('/home/u', n));
    await started();
    host.replies.set('sftp_remove', (a: Record<string, unknown>) => {
      if (a.path === '/home/u/y') throw 'remove failed: Permission denied: no';
      return null;
    });
    answers = [true];
    await m.deleteRemote(['/home/u/x', '/home/u/y', '/home/u/z', '/not/listed']);
    expect(questions()).toEqual(['Delete 3 selected items?']);
    expect(host.callsOf('sftp_remove').map((a) => a.path)).toEqual(['/home/u/x', '/home/u/y', '/home/u/z']);
    expect(status()).toBe('error: remove failed: Permission denied: no');
  });

  it('moves local files to the trash and counts them', async () => {
    await started();
    answers = [true];
    await m.trashLocal(['/l/a.txt', '/l/b.txt']);
    expect(questions()).toEqual(['Move 2 selected items to the Recycle Bin?']);
    expect(status()).toBe('moved 2 item(s) to the Recycle Bin');
  });

  it('renames only to a new, non-blank name, inside the current folder', async () => {
    await started();
    const a = S().local.entries[0];
    for (const draft of ['a.txt', '   ']) {
      m.startRename('local', a);
      m.setRenameDraft(draft);
      await m.commitRename();
    }
    expect(host.callsOf('local_rename')).toEqual([]);
    m.startRename('remote', S().remote.entries[0]);
    m.setRenameDraft('  new.txt ');
    await m.commitRename();
    expect(host.callsOf('sftp_rename')).toEqual([{ id: 'S1', from: '/home/u/a.txt', to: '/home/u/new.txt' }]);
    m.openNewDir('local');
    m.setNewDir('local', '  made  ');
    await m.commitNewDir('local');
    expect(host.callsOf('local_mkdir')).toEqual([{ path: '/l/made' }]);
  });

  it('takes edit notices only for files this window opened, relisting before it says uploaded', async () => {
    await started();
    const a = S().remote.entries.find((e) => e.name === 'a.txt')!;
    await m.editRemote(a);
    expect(host.callsOf('sftp_edit_open')).toEqual([{ id: 'S1', path: '/home/u/a.txt' }]);
    expect(status()).toBe('a.txt — opened in your editor · saving re-uploads automatically');

    const lists = host.callsOf('sftp_list').length;
    await m.onEditUploaded({ name: '/other/window/file.txt', error: '' });
    m.onEditError({ name: '/other/window/file.txt', error: 'Permission denied: x' });
    await m.onEditUploaded({ name: '/home/u/a.txt', error: '', id: 'ANOTHER-SESSION' });
    expect(host.callsOf('sftp_list')).toHaveLength(lists);
    expect(status()).toBe('a.txt — opened in your editor · saving re-uploads automatically');

    await m.onEditUploaded({ name: '/home/u/a.txt', error: '' });
    expect(host.callsOf('sftp_list')).toHaveLength(lists + 1);
    expect(status()).toBe('a.txt uploaded ✓');
    m.onEditError({ name: '/home/u/a.txt', error: 'Permission denied: x', id: 'S1' });
    expect(status()).toBe('error: Permission denied: x');
  });

  it('copies the targets in the order they were selected', async () => {
    await started();
    m.clickRow('remote', 0, { shift: false, ctrl: false });
    m.selectAll('local');
    expect(S().remote.sel.paths).toHaveLength(1);
    m.clickRow('local', 2, { shift: false, ctrl: false });
    m.clickRow('local', 0, { shift: false, ctrl: true });
    m.clickRow('local', 1, { shift: false, ctrl: true });
    m.openMenu('local', 5, 5, S().local.shown[1]);
    const menu = S().menu!;
    m.copyPaths(m.menuTargets(menu).map((e) => e.path));
    await settle();
    expect(host.callsOf('clipboard:write_text')).toEqual([{ text: '/l/c.txt\n/l/a.txt\n/l/b.txt' }]);
    expect(status()).toBe('Path copied');
  });
});
