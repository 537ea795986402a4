// The transfer log, the speed meter and the progress line: pure steps over the transfer events.
import { formatSize } from './format';

export type Direction = 'up' | 'down';

export interface SftpProgress {
  id: string;
  name: string;
  dir: Direction;
  done: number;
  total: number;
  index: number;
  count: number;
}

export interface SftpFileDone {
  id: string;
  name: string;
  dir: Direction;
  size: number;
  ok: boolean;
  error: string;
}

export interface LogEntry {
  seq: number;
  name: string;
  dir: Direction;
  done: number;
  total: number;
  status: 'run' | 'ok' | 'err';
  error: string | null;
}

export interface TransferLog {
  entries: LogEntry[];
  nextSeq: number;
}

export const LOG_LIMIT = 300;
export const EMPTY_LOG: TransferLog = { entries: [], nextSeq: 0 };

function append(log: TransferLog, entry: Omit<LogEntry, 'seq'>): TransferLog {
  const entries = [...log.entries.slice(-(LOG_LIMIT - 1)), { ...entry, seq: log.nextSeq }];
  return { entries, nextSeq: log.nextSeq + 1 };
}

/** Only the last entry is looked at: a running file keeps updating its own row. */
export function logProgress(log: TransferLog, p: SftpProgress): TransferLog {
  const last = log.entries[log.entries.length - 1];
  if (last && last.status === 'run' && last.name === p.name && last.dir === p.dir) {
    const entries = log.entries.slice(0, -1);
    entries.push({ ...last, done: p.done, total: p.total });
    return { ...log, entries };
  }
  return append(log, { name: p.name, dir: p.dir, done: p.done, total: p.total, status: 'run', error: null });
}

export function logFileDone(log: TransferLog, d: SftpFileDone): TransferLog {
  const status = d.ok ? 'ok' : 'err';
  const error = d.error ? d.error : null;
  for (let i = log.entries.length - 1; i >= 0; i--) {
    const e = log.entries[i];
    if (e.status !== 'run' || e.name !== d.name || e.dir !== d.dir) continue;
    const entries = [...log.entries];
    entries[i] = { ...e, status, error, done: d.ok ? Math.max(e.done, e.total) : e.done, total: e.total !== 0 ? e.total : d.size };
    return { ...log, entries };
  }
  return append(log, { name: d.name, dir: d.dir, done: d.ok ? d.size : 0, total: d.size, status, error });
}

export interface SpeedMeter {
  t: number;
  done: number;
  name: string;
  v: number;
}

export const IDLE_METER: SpeedMeter = { t: 0, done: 0, name: '', v: 0 };
export const SAMPLE_MS = 250;

/** One progress event into the meter; `speed` is set when a new smoothed value is to be shown. */
export function meterStep(m: SpeedMeter, p: SftpProgress, now: number): { meter: SpeedMeter; speed?: number } {
  if (p.name !== m.name || p.done < m.done) return { meter: { ...m, name: p.name, t: now, done: p.done } };
  if (now - m.t <= SAMPLE_MS) return { meter: m };
  const sample = ((p.done - m.done) * 1000) / (now - m.t);
  const v = m.v === 0 ? sample : m.v * 0.7 + sample * 0.3;
  return { meter: { name: m.name, t: now, done: p.done, v }, speed: v };
}

export function percent(done: number, total: number): number {
  return total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
}

export interface Batch {
  i: number;
  n: number;
}

export function progressLine(p: SftpProgress, batch: Batch | null, speed: number): string {
  let s = batch && batch.n > 1 ? `[${batch.i}/${batch.n}] ` : '';
  s += p.name;
  if (p.count > 1) s += ` (${p.index}/${p.count})`;
  s += ` — ${formatSize(p.done)}`;
  if (p.total > 0) s += ` / ${formatSize(p.total)}`;
  if (speed > 0) s += ` · ${formatSize(Math.round(speed))}/s`;
  return s;
}

export function logSizeText(e: LogEntry): string {
  if (e.status === 'run' && e.total > 0) return `${formatSize(e.done)} / ${formatSize(e.total)}`;
  return formatSize(e.total !== 0 ? e.total : e.done);
}

export function logStateText(e: LogEntry): string {
  if (e.status === 'ok') return '✔';
  if (e.status === 'err') return '✖';
  return e.total > 0 ? `${percent(e.done, e.total)}%` : '…';
}
