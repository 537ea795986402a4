// Usage figures of the status bar: count texts, sums, scan targets and the two polls.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { combined, formatCount, readoutShown, remoteTargets, remoteTotal } from '../../src/agent/usage';
import {
  LOCAL_EVERY_MS, LOCAL_FIRST_MS, REMOTE_EVERY_MS, REMOTE_FIRST_MS, UsagePoller, type UsageFigures, type UsageSources,
} from '../../src/agent/usagePoller';
import type { Server, Settings, UsageTotals } from '../../src/bridge/records';
import type { LayoutNode, Pane, Tab } from '../../src/tabs/types';
import { newServerTemplate } from '../../src/store/defaults';

const totals = (costUsd: number, tokens: number, found = true, messages = 1): UsageTotals => ({
  input: tokens, output: 0, cacheRead: 0, cacheWrite: 0, costUsd, messages, found,
});
const server = (id: string, name = ''): Server => ({ ...newServerTemplate(), id, name, host: `${id}.example` });
const ssh = (id: string, serverId: string, status: Pane['status'] = 'connected'): Pane =>
  ({ id, kind: 'ssh', serverId, title: id, status });
const leaf = (pane: Pane): LayoutNode => ({ type: 'pane', pane });
const tab = (id: string, layout: LayoutNode): Tab => ({ id, title: id, layout, activePaneId: '' });

describe('formatCount', () => {
  it.each([
    [0, '0'], [999, '999'], [1000, '1.0k'], [1234, '1.2k'], [1250, '1.3k'], [999_949, '999.9k'],
    [999_950, '1000.0k'], [1_000_000, '1.0M'], [3_400_000, '3.4M'], [12_345_678, '12.3M'],
  ])('%d → %s', (n, text) => expect(formatCount(n)).toBe(text));
});

describe('combined figures', () => {
  it.each([
    ['nothing at all', null, [], null, false],
    ['no logs here and no servers', totals(0, 0, false, 0), [], 0, false],
    ['logs here but nothing today', totals(0, 0, true, 0), [], 0, false],
    ['a server with logs, none here', totals(0, 0, false, 0), [totals(1.5, 10)], 1.5, true],
    ['both, summed', totals(0.25, 5), [totals(1, 10), totals(2, 20)], 3.25, true],
    ['a server whose logs were not found is left out', null, [totals(9, 9, false), totals(1, 1)], 1, true],
  ])('%s', (_, local, remote, cost, shown) => {
    const c = combined(local, remoteTotal(remote));
    expect(c?.costUsd ?? null).toBe(cost);
    expect(readoutShown(c)).toBe(shown);
  });
});

describe('remote targets', () => {
  it('saved servers with a connected SSH pane, once each, in tab and layout order', () => {
    const split: LayoutNode = { type: 'split', id: 'x', dir: 'row', ratio: 0.5, a: leaf(ssh('p2', 'b')), b: leaf(ssh('p3', 'a')) };
    const tabs = [
      tab('t1', leaf(ssh('p1', 'a'))),
      tab('t2', split),
      tab('t3', leaf(ssh('p4', 'c', 'connecting'))),
      tab('t4', leaf(ssh('p5', 'adhoc-1-h'))),
      tab('t5', leaf({ id: 'p6', kind: 'local', serverId: 'd', title: 'l', status: 'connected' })),
    ];
    expect(remoteTargets(tabs, [server('a'), server('b'), server('c'), server('d')])).toEqual(['a', 'b']);
  });

  it('entries saved twice for one user, host and port are read once; another port or jump host is another account', () => {
    const at = (id: string, host: string, port = 22, jump: string | null = null) => ({ ...server(id), user: 'me', host, port, jump });
    const servers = [at('a', 'box'), at('a2', 'BOX'), at('b', 'box', 2222), at('c', 'box', 22, 'gw'), at('c2', 'box', 22, 'gw')];
    const tabs = ['a', 'a2', 'b', 'c', 'c2'].map((id) => tab(id, leaf(ssh(`p-${id}`, id))));
    expect(remoteTargets(tabs, servers)).toEqual(['a', 'b', 'c']);
  });
});

describe('usage polling', () => {
  let settings: Partial<Settings>;
  let tabs: Tab[];
  let seen: UsageFigures[];
  let src: UsageSources & { usageToday: ReturnType<typeof vi.fn>; usageRemote: ReturnType<typeof vi.fn> };
  let poller: UsagePoller;
  const servers = [server('a', 'Alpha'), server('b')];

  beforeEach(() => {
    vi.useFakeTimers();
    settings = { remoteUsage: true };
    tabs = [tab('t1', leaf(ssh('p1', 'a'))), tab('t2', leaf(ssh('p2', 'b'))), tab('t3', leaf(ssh('p3', 'a')))];
    seen = [];
    src = {
      usageToday: vi.fn(async () => totals(0.5, 100)),
      usageRemote: vi.fn(async (id: string) => totals(id === 'a' ? 1 : 2, 10)),
      state: () => ({ settings, tabs, servers }),
    };
    poller = new UsagePoller(src, (f) => seen.push(f));
    poller.start();
  });
  afterEach(() => {
    poller.stop();
    vi.useRealTimers();
  });
  const last = () => seen.at(-1)!;

  it('asks locally 3 s after start and every 30 s from the start on', async () => {
    await vi.advanceTimersByTimeAsync(LOCAL_FIRST_MS - 1);
    expect(src.usageToday).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(src.usageToday).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(LOCAL_EVERY_MS - LOCAL_FIRST_MS);
    expect(src.usageToday).toHaveBeenCalledTimes(2);
    // A failure keeps the figures of the last success.
    src.usageToday.mockRejectedValueOnce('no home dir');
    await vi.advanceTimersByTimeAsync(LOCAL_EVERY_MS);
    expect(src.usageToday).toHaveBeenCalledTimes(3);
    expect(last().local?.costUsd).toBe(0.5);
  });

  it('scans each connected saved server once per run, one after the other', async () => {
    let inFlight = 0;
    let most = 0;
    src.usageRemote.mockImplementation(async (id: string) => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 1000));
      inFlight--;
      return totals(id === 'a' ? 1 : 2, 10);
    });
    await vi.advanceTimersByTimeAsync(REMOTE_FIRST_MS + 2000);
    expect(src.usageRemote.mock.calls).toEqual([['a'], ['b']]);
    expect(most).toBe(1);
    expect([...last().remote.keys()]).toEqual(['a', 'b']);
    await vi.advanceTimersByTimeAsync(REMOTE_EVERY_MS - 2000);
    expect(src.usageRemote).toHaveBeenCalledTimes(4);
  });

  it('keeps a server\'s last entry when its scan fails or finds nothing, drops it once it is no target', async () => {
    await vi.advanceTimersByTimeAsync(REMOTE_FIRST_MS);
    src.usageRemote.mockImplementation(async (id: string) => {
      if (id === 'a') throw 'connect failed: timeout';
      return totals(0, 0, false);
    });
    await vi.advanceTimersByTimeAsync(REMOTE_EVERY_MS);
    expect([...last().remote.values()].map((u) => u.costUsd)).toEqual([1, 2]);
    tabs = [tabs[1]];
    await vi.advanceTimersByTimeAsync(REMOTE_EVERY_MS);
    expect([...last().remote.keys()]).toEqual(['b']);
  });

  it('with remote usage switched off, the remote figures vanish at the next run, not at once', async () => {
    await vi.advanceTimersByTimeAsync(REMOTE_FIRST_MS);
    expect(last().remote.size).toBe(2);
    settings.remoteUsage = false;
    // The repeating run counts from the start, not from the first run.
    await vi.advanceTimersByTimeAsync(REMOTE_EVERY_MS - REMOTE_FIRST_MS - 1);
    expect(last().remote.size).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(last().remote.size).toBe(0);
  });

  it('a run in progress when the bar goes away stops at its next reply', async () => {
    let release!: () => void;
    src.usageRemote.mockImplementationOnce(() => new Promise<UsageTotals>((r) => (release = () => r(totals(1, 1)))));
    await vi.advanceTimersByTimeAsync(REMOTE_FIRST_MS);
    const before = seen.length;
    poller.stop();
    release();
    await vi.advanceTimersByTimeAsync(REMOTE_EVERY_MS);
    expect(src.usageRemote).toHaveBeenCalledTimes(1);
    expect(seen.length).toBe(before);
  });
});
