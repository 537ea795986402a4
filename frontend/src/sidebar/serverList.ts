// What the sidebar lists: search, grouping, connection states and the copy a duplicate starts from.
import type { Server } from '../bridge/records';
import { listPanes } from '../tabs/layout';
import type { Tab } from '../tabs/types';
import { pathBaseName } from './editorRules';

export type EntryState = 'connected' | 'connecting' | 'idle';

export const STATUS_GLYPHS: Record<EntryState, string> = { connected: '●', connecting: '◍', idle: '○' };

export const queryOf = (search: string) => search.trim().toLowerCase();

// The searched texts of each entry, lower-cased and joined once by a line break, and those of each
// list in its order: a keystroke over thousands of entries is then one substring search of each.
// Entries and lists are replaced, never changed, when they are edited. The joined text holds a
// match of a query without a line break (a search field's never has one) only where one field
// does; a query with one is matched field by field.
const FIELD_BREAK = '\n';
const searchTexts = new WeakMap<Server, string>();
const searchIndexes = new WeakMap<readonly Server[], string[]>();

const fieldsOf = (s: Server): string[] => [s.name, s.host, s.path ?? '', ...(s.tags ?? [])].map((x) => (x ?? '').toLowerCase());

function searchTextOf(s: Server): string {
  let text = searchTexts.get(s);
  if (text === undefined) {
    text = fieldsOf(s).join(FIELD_BREAK);
    searchTexts.set(s, text);
  }
  return text;
}

function searchIndexOf(servers: readonly Server[]): string[] {
  let index = searchIndexes.get(servers);
  if (!index) {
    index = servers.map(searchTextOf);
    searchIndexes.set(servers, index);
  }
  return index;
}

/** Prepares the list's search texts ahead of the first keystroke that needs them. */
export function prepareSearch(servers: readonly Server[]): void {
  searchIndexOf(servers);
}

export interface Group {
  name: string;
  entries: Server[];
}

export interface Grouped {
  ungrouped: Server[];
  groups: Group[];
  count: number;
}

/** Ungrouped entries first, then the stored groups, then groups only entries name; stored order throughout. */
export function groupEntries(servers: Server[], folders: string[], query: string): Grouped {
  // One pass over the entries, whatever the number of groups.
  const ungrouped: Server[] = [];
  const members = new Map<string, Server[]>();
  for (const name of folders) if (!members.has(name)) members.set(name, []);
  const unstored: string[] = [];
  let count = 0;
  const index = query ? searchIndexOf(servers) : null;
  const byField = query.includes(FIELD_BREAK);
  for (let i = 0; i < servers.length; ++i) {
    const s = servers[i];
    if (index && (byField ? !fieldsOf(s).some((x) => x.includes(query)) : index[i].indexOf(query) === -1)) continue;
    ++count;
    if (!s.folder) {
      ungrouped.push(s);
      continue;
    }
    let list = members.get(s.folder);
    if (!list) {
      list = [];
      members.set(s.folder, list);
      unstored.push(s.folder);
    }
    list.push(s);
  }
  const groups = [...folders, ...unstored]
    .map((name) => ({ name, entries: members.get(name) ?? [] }))
    .filter((g) => !query || g.entries.length > 0);
  return { ungrouped, groups, count };
}

/** "serverId:status" of every pane with a server, joined: the list re-renders only when this changes. */
export function paneStateDigest(tabs: Tab[]): string {
  const parts: string[] = [];
  for (const t of tabs) for (const p of listPanes(t.layout)) if (p.serverId) parts.push(`${p.serverId}:${p.status}`);
  return parts.join('\n');
}

const RANK: Record<EntryState, number> = { idle: 0, connecting: 1, connected: 2 };

export function entryStates(digest: string): Map<string, EntryState> {
  const out = new Map<string, EntryState>();
  for (const line of digest ? digest.split('\n') : []) {
    const i = line.lastIndexOf(':');
    const id = line.slice(0, i);
    const status = line.slice(i + 1);
    const st: EntryState = status === 'connected' ? 'connected' : status === 'connecting' ? 'connecting' : 'idle';
    const prev = out.get(id);
    if (!prev || RANK[st] > RANK[prev]) out.set(id, st);
  }
  return out;
}

/** The rail's digest: the sorted, "|"-joined ids of entries with a connected pane. */
export function connectedDigest(tabs: Tab[]): string {
  const ids = new Set<string>();
  for (const t of tabs) for (const p of listPanes(t.layout)) if (p.serverId && p.status === 'connected') ids.add(p.serverId);
  return [...ids].sort().join('|');
}

export const displayName = (s: Server) => s.name || s.host || s.path || '';

/** The copy the editor opens on for a duplicate; nothing is saved until the editor saves. */
export function duplicateOf(s: Server, copySuffix: string): Server {
  const base = s.name || s.host || (s.path ? pathBaseName(s.path) : '') || '';
  const copy: Server = { ...s, id: '', name: base + copySuffix, tags: [...(s.tags ?? [])] };
  if (s.forwards) copy.forwards = s.forwards.map((f) => ({ ...f }));
  return copy;
}

export function readCollapsed(raw: string | null): Set<string> {
  try {
    const v = raw ? JSON.parse(raw) : [];
    return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  } catch {
    return new Set();
  }
}
