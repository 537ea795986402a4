// The SFTP window's view in jsdom against the fake host: what the rows offer, the keys, the drag
// threshold, the rename field and the close request.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { FileEntry } from '../../src/bridge/records';
import { useAppStore } from '../../src/store/appStore';
import { SftpWindow } from '../../src/sftp/SftpWindow';
import { installFakeHost, type FakeHost } from './fakeHost';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const entry = (folder: string, name: string, isDir = false): FileEntry => ({
  name, path: `${folder === '/' ? '' : folder}/${name}`, isDir, size: 10, mtime: 0,
});

let host: FakeHost;
let root: Root;
let el: HTMLDivElement;
const settle = () => act(async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
});
const $ = (css: string) => el.querySelector(css) as HTMLElement | null;
const $$ = (css: string) => [...el.querySelectorAll(css)] as HTMLElement[];
const rows = (pane: string) => $$(`[data-pane="${pane}"] .sftp-row`);
const selected = (pane: string) => rows(pane).filter((r) => r.classList.contains('selected')).map((r) => r.querySelector('.sftp-name')!.textContent);
const mouse = (target: EventTarget, type: string, init: MouseEventInit = {}) =>
  act(async () => void target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init })));
const key = (init: KeyboardEventInit, target: EventTarget = window) =>
  act(async () => void target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));

async function mount(replies: Record<string, unknown> = {}) {
  host = installFakeHost({
    sftp_connect: { id: 'S1', home: '/' },
    load_config: { servers: [{ id: 'srv', name: 'box', host: 'h' }] },
    local_drives: ['C:\\'],
    local_special_dirs: { home: '/l', desktop: null, downloads: null },
    sftp_list: [entry('/', 'etc', true), entry('/', 'a.txt'), entry('/', 'b.txt')],
    local_list: [entry('/l', 'x.txt'), entry('/l', 'y.txt')],
    ...replies,
  });
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root.render(<SftpWindow serverId="srv" />));
  await settle();
}

beforeEach(() => {
  localStorage.clear();
  useAppStore.setState({ locale: 'en' });
});
afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
});

describe('SftpWindow', () => {
  it('offers editing for remote files only, in the row and in the menu', async () => {
    await mount();
    expect($('[data-pane="remote"] .sftp-pane-title')!.textContent).toBe('🌐 box');
    const [dir, file] = rows('remote');
    expect(dir.querySelector('button[title="Edit (auto-upload)"]')).toBeNull();
    expect(file.querySelector('button[title="Edit (auto-upload)"]')).not.toBeNull();
    const labels = async (row: HTMLElement) => {
      await mouse(row, 'contextmenu', { clientX: 10, clientY: 10 });
      return $$('.tab-menu .tab-menu-item').map((b) => b.textContent);
    };
    expect(await labels(dir)).toEqual(['Open', '← Download to the local folder', 'Rename', 'Copy path', '🗑 Delete']);
    expect(await labels(file)).toEqual(['← Download to the local folder', '✎ Edit (auto-upload)', 'Rename', 'Copy path', '🗑 Delete']);
    await mouse(document.body, 'mousedown');
    expect($('.tab-menu')).toBeNull();
  });

  it('shows a drive choice only for several drives', async () => {
    await mount();
    expect($('.sftp-drive')).toBeNull();
    await act(async () => root.unmount());
    el.remove();
    await mount({ local_drives: ['C:\\', 'D:\\'] });
    expect($$('.sftp-drive option').map((o) => o.textContent)).toEqual(['/', 'C:\\', 'D:\\']);
  });

  it('keeps Backspace at "/" still and Ctrl+A to the active pane', async () => {
    await mount();
    const lists = host.callsOf('sftp_list').length;
    await key({ key: 'Backspace' });
    expect(host.callsOf('sftp_list')).toHaveLength(lists);

    await mouse(rows('remote')[1], 'click');
    await mouse($('[data-pane="local"] .sftp-list')!, 'mousedown');
    await key({ key: 'a', ctrlKey: true });
    expect(selected('local')).toEqual(['x.txt', 'y.txt']);
    expect(selected('remote')).toEqual(['a.txt']);
    // Keys typed into a field are the field's.
    await mouse($('[data-pane="remote"] .sftp-path')!, 'click');
    await key({ key: 'Delete' }, $('.sftp-path-edit')!);
    expect(host.callsOf('dialog:confirm')).toEqual([]);
  });

  it('starts a drag at 6 pixels, not at 5, and the release does not select', async () => {
    await mount();
    const [x, y] = rows('local');
    await mouse(x, 'mousedown', { clientX: 100, clientY: 100 });
    await mouse(window, 'mousemove', { clientX: 105, clientY: 100 });
    expect(document.body.classList.contains('sftp-dragging')).toBe(false);
    await mouse(window, 'mouseup');
    await mouse(x, 'click');
    expect(selected('local')).toEqual(['x.txt']);

    await mouse(y, 'mousedown', { clientX: 100, clientY: 100 });
    await mouse(window, 'mousemove', { clientX: 106, clientY: 100 });
    expect(document.body.classList.contains('sftp-dragging')).toBe(true);
    expect($('.sftp-ghost')!.textContent).toBe('→ 1 item(s)');
    // The browser sends the click of a release in the same turn as the release.
    await act(async () => {
      window.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
      y.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });
    expect(document.body.classList.contains('sftp-dragging')).toBe(false);
    expect($('.sftp-ghost')).toBeNull();
    expect(selected('local')).toEqual(['x.txt']);
    expect(host.callsOf('sftp_upload')).toEqual([]);
  });

  it('sends nothing when a rename is left with Escape', async () => {
    await mount();
    await mouse(rows('remote')[1], 'contextmenu', { clientX: 5, clientY: 5 });
    await act(async () => $$('.tab-menu .tab-menu-item').find((b) => b.textContent === 'Rename')!.click());
    const field = $('.sftp-rename') as HTMLInputElement;
    expect(field.value).toBe('a.txt');
    await key({ key: 'Escape' }, field);
    await settle();
    expect($('.sftp-rename')).toBeNull();
    expect(host.callsOf('sftp_rename')).toEqual([]);
  });

  it('disconnects on the first close request before it destroys the window', async () => {
    await mount();
    let finish!: () => void;
    host.replies.set('sftp_disconnect', () => new Promise<null>((r) => (finish = () => r(null))));
    await act(async () => host.emit('window:close-requested', null));
    expect(host.callsOf('sftp_disconnect')).toEqual([{ id: 'S1' }]);
    expect(host.callsOf('window:destroy')).toEqual([]);
    finish();
    await settle();
    expect(host.callsOf('window:destroy')).toHaveLength(1);
  });
});
