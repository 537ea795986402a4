// Polls the agent's usage of this computer and of the connected saved servers while the status
// bar lives. Failures keep the last figures: the read-out is a hint, never an error.
import type { Server, Settings, UsageTotals } from '../bridge/records';
import type { Tab } from '../tabs/types';
import { remoteTargets } from './usage';

export const LOCAL_FIRST_MS = 3000;
export const LOCAL_EVERY_MS = 30_000;
export const REMOTE_FIRST_MS = 15_000;
export const REMOTE_EVERY_MS = 300_000;

export interface UsageSources {
  usageToday(): Promise<UsageTotals>;
  usageRemote(serverId: string): Promise<UsageTotals>;
  /** The store at the moment of a run. */
  state(): { settings: Partial<Settings> | null; tabs: readonly Tab[]; servers: readonly Server[] };
}

export interface UsageFigures {
  local: UsageTotals | null;
  /** Server id → its last reply with found logs, in insertion order. */
  remote: ReadonlyMap<string, UsageTotals>;
}

export class UsagePoller {
  private local: UsageTotals | null = null;
  private readonly remote = new Map<string, UsageTotals>();
  private timers: ReturnType<typeof setTimeout>[] = [];
  private intervals: ReturnType<typeof setInterval>[] = [];
  private stopped = false;

  constructor(private readonly src: UsageSources, private readonly changed: (f: UsageFigures) => void) {}

  start(): void {
    this.timers.push(setTimeout(() => void this.pollLocal(), LOCAL_FIRST_MS));
    this.intervals.push(setInterval(() => void this.pollLocal(), LOCAL_EVERY_MS));
    this.timers.push(setTimeout(() => void this.pollRemote(), REMOTE_FIRST_MS));
    this.intervals.push(setInterval(() => void this.pollRemote(), REMOTE_EVERY_MS));
  }

  stop(): void {
    this.stopped = true;
    for (const t of this.timers) clearTimeout(t);
    for (const t of this.intervals) clearInterval(t);
    this.timers = [];
    this.intervals = [];
  }

  private publish(): void {
    if (!this.stopped) this.changed({ local: this.local, remote: new Map(this.remote) });
  }

  async pollLocal(): Promise<void> {
    try {
      this.local = await this.src.usageToday();
    } catch {
      return;
    }
    this.publish();
  }

  async pollRemote(): Promise<void> {
    const { settings, tabs, servers } = this.src.state();
    if (settings?.remoteUsage === false) {
      this.remote.clear();
      this.publish();
      return;
    }
    const targets = remoteTargets(tabs, servers);
    for (const id of [...this.remote.keys()]) if (!targets.includes(id)) this.remote.delete(id);
    // One server at a time: each scan may hold an SFTP session for up to 30 s.
    for (const id of targets) {
      let reply: UsageTotals | null = null;
      try {
        reply = await this.src.usageRemote(id);
      } catch {
        reply = null;
      }
      if (this.stopped) return;
      if (reply?.found) this.remote.set(id, reply);
    }
    this.publish();
  }
}
