// The SFTP window's pure parts: paths, sizes, order, selection, stored layout and the transfer log.
import { beforeEach, describe, expect, it } from 'vitest';
import type { FileEntry } from '../../src/bridge/records';
import { formatSize, formatTime, nextSort, sortEntries } from '../../src/sftp/format';
import { dragColWidth, dragSplit, loadCols, loadSplit } from '../../src/sftp/layoutPrefs';
import { isLocalRoot, isSafeLocalName, joinLocal, joinRemote, lastPathPart, localParent, remoteParent, renameSelectionEnd } from '../../src/sftp/paths';
import { clickSelect } from '../../src/sftp/selection';
import {
  EMPTY_LOG, IDLE_METER, logFileDone, logProgress, meterStep, progressLine, type SftpProgress, type TransferLog,
} from '../../src/sftp/transferLog';

const entry = (name: string, isDir = false, size = 0, mtime = 0): FileEntry => ({ name, path: `/d/${name}`, isDir, size, mtime });

describe('paths', () => {
  it.each([
    ['/', '/'], ['', '/'], ['/a', '/'], ['/a/b/', '/a'], ['/home/u/docs/', '/home/u'], ['a', '/'], ['//', '/'],
  ])('remoteParent(%j) is %j', (p, want) => expect(remoteParent(p)).toBe(want));

  it.each([
    ['C:\\Users\\me', 'C:\\Users'], ['C:\\Users', 'C:\\'], ['C:\\', 'C:\\'], ['c:/x/', 'c:\\'], ['/home/u', '/home'],
    ['/home', '/'], ['/', '/'], ['name', 'name'], ['/home/u/a\\b.txt', '/home/u'], ['/home/u/x\\', '/home/u'],
  ])('localParent(%j) is %j', (p, want) => expect(localParent(p)).toBe(want));

  it.each([
    ['/', true], ['C:', true], ['C:\\', true], ['C:/', true], ['d:\\/\\', true], ['C:\\Users', false], ['/home', false], ['', false],
  ])('isLocalRoot(%j) is %j', (p, want) => expect(isLocalRoot(p)).toBe(want));

  it.each([
    ['notes.txt', false, 5], ['archive.tar.gz', false, 11], ['.bashrc', false, 7], ['Makefile', false, 8], ['my.dir', true, 6],
  ])('a rename of %j (folder %s) first selects %s characters', (name, isDir, end) => expect(renameSelectionEnd(name, isDir)).toBe(end));

  it('joins names to folders with the folder own separator', () => {
    expect(joinLocal('C:\\', 'a')).toBe('C:\\a');
    expect(joinLocal('C:', 'a')).toBe('C:\\a');
    expect(joinLocal('C:\\Users', 'a')).toBe('C:\\Users\\a');
    expect(joinLocal('/tmp', 'a')).toBe('/tmp/a');
    expect(joinLocal('/tmp/', 'a')).toBe('/tmp/a');
    expect(joinLocal('/tmp/x\\y', 'a')).toBe('/tmp/x\\y/a');
    expect(joinRemote('/', 'a')).toBe('/a');
    expect(joinRemote('/srv', 'a')).toBe('/srv/a');
  });

  it.each([
    ['/a/b.txt', 'b.txt'], ['C:\\x\\y\\', 'y'], ['/', '/'], ['plain', 'plain'], ['/home/dev/notes.txt', 'notes.txt'],
    ['/d/a\\b.txt', 'a\\b.txt'], ['C:\\x/y.txt', 'y.txt'],
  ])('lastPathPart(%j) is %j', (p, want) => expect(lastPathPart(p)).toBe(want));

  it.each([
    ['a.txt', true], ['.hidden', true], ['a b', true], ['', false], ['.', false], ['..', false], ['../x', false],
    ['a/b', false], ['..\\x', true], ['12:30 notes.txt', true], ['a\\b.txt', true], ['a\0b', false], ['..\0x', false],
    ['a\nb', false], ['a\x7fb', false],
  ])('isSafeLocalName(%j) is %j', (n, want) => expect(isSafeLocalName(n)).toBe(want));
});

describe('sizes and times', () => {
  it.each([
    [0, '0 B'], [512, '512 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'], [1073741824, '1.0 GB'], [5 * 1073741824, '5.0 GB'],
  ])('formatSize(%d) is %j', (n, want) => expect(formatSize(n)).toBe(want));

  it('writes local time with two-digit fields, and nothing for 0', () => {
    expect(formatTime(0)).toBe('');
    const t = new Date(2024, 2, 5, 9, 7).getTime() / 1000;
    expect(formatTime(t)).toBe('2024-03-05 09:07');
  });
});

describe('order', () => {
  const list = [entry('b', false, 10, 5), entry('Z', true), entry('a', false, 10, 9), entry('c', false, 30, 1), entry('y', true)];
  const names = (s: Parameters<typeof sortEntries>[1]) => sortEntries(list, s).map((e) => e.name);

  it('keeps folders on top in both directions and ties on size by name ascending', () => {
    expect(names({ key: 'name', asc: true })).toEqual(['y', 'Z', 'a', 'b', 'c']);
    expect(names({ key: 'name', asc: false })).toEqual(['Z', 'y', 'c', 'b', 'a']);
    expect(names({ key: 'size', asc: false })).toEqual(['y', 'Z', 'c', 'a', 'b']);
    expect(names({ key: 'size', asc: true })).toEqual(['y', 'Z', 'a', 'b', 'c']);
    expect(names({ key: 'mtime', asc: false })).toEqual(['y', 'Z', 'a', 'b', 'c']);
  });

  it('starts sizes and dates with the largest, names with A, and flips on a second click', () => {
    const bySize = nextSort({ key: 'name', asc: true }, 'size');
    expect(bySize).toEqual({ key: 'size', asc: false });
    expect(nextSort(bySize, 'size')).toEqual({ key: 'size', asc: true });
    expect(nextSort(bySize, 'name')).toEqual({ key: 'name', asc: true });
    expect(nextSort({ key: 'name', asc: true }, 'mtime')).toEqual({ key: 'mtime', asc: false });
  });
});

describe('selection', () => {
  const shown = ['a', 'b', 'c', 'd', 'e'].map((n) => ({ path: n }));
  const none = { shift: false, ctrl: false };

  it('selects one row, toggles with Ctrl, ranges from the anchor with Shift', () => {
    let s = clickSelect({ paths: [], anchor: null }, shown, 1, none);
    expect(s).toEqual({ paths: ['b'], anchor: 1 });
    s = clickSelect(s, shown, 3, { shift: false, ctrl: true });
    expect(s).toEqual({ paths: ['b', 'd'], anchor: 3 });
    s = clickSelect(s, shown, 3, { shift: false, ctrl: true });
    expect(s).toEqual({ paths: ['b'], anchor: 3 });
    expect(clickSelect(s, shown, 1, { shift: true, ctrl: false })).toEqual({ paths: ['b', 'c', 'd'], anchor: 3 });
    const added = clickSelect({ paths: ['a'], anchor: 4 }, shown, 3, { shift: true, ctrl: true });
    expect(added).toEqual({ paths: ['a', 'd', 'e'], anchor: 4 });
    // Shift without an anchor is a plain click.
    expect(clickSelect({ paths: ['a'], anchor: null }, shown, 2, { shift: true, ctrl: false })).toEqual({ paths: ['c'], anchor: 2 });
  });
});

describe('stored layout', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [null, 50], ['80', 50], ['20', 50], ['x', 50], ['', 50], ['25', 25], ['75', 75], ['40.5', 40.5],
  ])('a stored split of %j opens at %d', (stored, want) => {
    if (stored !== null) localStorage.setItem('quorlane.sftpSplit', stored);
    expect(loadSplit()).toBe(want);
  });

  it.each([
    [null, { size: 64, mtime: 112 }], ['{"size":90,"mtime":500}', { size: 90, mtime: 500 }], ['{"size":"90","mtime":1}', { size: 64, mtime: 112 }],
    ['[1,2]', { size: 64, mtime: 112 }], ['{', { size: 64, mtime: 112 }],
  ])('stored widths %j read as %j', (stored, want) => {
    if (stored !== null) localStorage.setItem('quorlane.sftpCols', stored);
    expect(loadCols()).toEqual(want);
  });

  it('widens right-aligned columns to the left and clamps both drags', () => {
    expect(dragColWidth(64, 100, 80)).toBe(84);
    expect(dragColWidth(64, 100, 400)).toBe(48);
    expect(dragColWidth(200, 100, -200)).toBe(240);
    expect(dragSplit(433, 0, 1000)).toBe(43.3);
    expect(dragSplit(900, 0, 1000)).toBe(75);
    expect(dragSplit(50, 0, 1000)).toBe(25);
  });
});

describe('transfer log', () => {
  const prog = (name: string, done: number, total: number, extra: Partial<SftpProgress> = {}): SftpProgress => ({
    id: 's', name, dir: 'up', done, total, index: 1, count: 1, ...extra,
  });

  it('updates a running row, closes it on done, and keeps the newest 300', () => {
    let log: TransferLog = EMPTY_LOG;
    log = logProgress(log, prog('a', 0, 100));
    log = logProgress(log, prog('a', 60, 100));
    expect(log.entries).toEqual([{ seq: 0, name: 'a', dir: 'up', done: 60, total: 100, status: 'run', error: null }]);
    log = logFileDone(log, { id: 's', name: 'a', dir: 'up', size: 100, ok: true, error: '' });
    expect(log.entries[0]).toMatchObject({ status: 'ok', done: 100, total: 100, error: null });
    log = logFileDone(log, { id: 's', name: 'b', dir: 'down', size: 7, ok: false, error: 'open remote failed: x' });
    expect(log.entries[1]).toEqual({ seq: 1, name: 'b', dir: 'down', done: 0, total: 7, status: 'err', error: 'open remote failed: x' });
    // A file that ends before any progress still gets its row with its size.
    log = logFileDone(log, { id: 's', name: 'c', dir: 'up', size: 42, ok: true, error: '' });
    expect(log.entries[2]).toMatchObject({ name: 'c', done: 42, total: 42, status: 'ok' });
    for (let i = 0; i < 301; i++) log = logFileDone(log, { id: 's', name: `f${i}`, dir: 'up', size: 1, ok: true, error: '' });
    expect(log.entries).toHaveLength(300);
    expect(log.entries[0].name).toBe('f1');
    expect(log.entries[299]).toMatchObject({ name: 'f300', seq: 303 });
  });

  it('samples the speed only after 250 ms and smooths it', () => {
    let { meter, speed } = meterStep(IDLE_METER, prog('a', 0, 10000), 1000);
    expect(speed).toBeUndefined();
    ({ meter, speed } = meterStep(meter, prog('a', 1000, 10000), 1200));
    expect(speed).toBeUndefined();
    ({ meter, speed } = meterStep(meter, prog('a', 2000, 10000), 1500));
    expect(speed).toBe(4000);
    ({ meter, speed } = meterStep(meter, prog('a', 4000, 10000), 2000));
    expect(speed).toBeCloseTo(4000 * 0.7 + 4000 * 0.3);
    // A new file restarts the sample but keeps the smoothed value.
    ({ meter, speed } = meterStep(meter, prog('b', 0, 10), 2100));
    expect(speed).toBeUndefined();
    expect(meter).toMatchObject({ name: 'b', done: 0, t: 2100, v: 4000 });
  });

  it('writes the progress line with batch, file position, sizes and speed', () => {
    expect(progressLine(prog('a.bin', 1024, 2048, { index: 2, count: 5 }), { i: 1, n: 3 }, 2048)).toBe(
      '[1/3] a.bin (2/5) — 1.0 KB / 2.0 KB · 2.0 KB/s',
    );
    expect(progressLine(prog('a.bin', 10, 0), { i: 1, n: 1 }, 0)).toBe('a.bin — 10 B');
  });
});
