// The snippet section edits a copy of the list; Save keeps only rows that are not blank.
import type { Snippet } from '../bridge/records';

export interface SnippetRow {
  id: string;
  name: string;
  body: string;
  sendEnter: boolean;
}

export function rowsFromSnippets(list: readonly Snippet[]): SnippetRow[] {
  return list.map((s) => ({ id: s.id, name: s.name, body: s.body, sendEnter: s.sendEnter === true }));
}

export const newSnippetRow = (): SnippetRow => ({ id: '', name: '', body: '', sendEnter: true });

/** The rows whose name or body holds more than white space, texts untrimmed. */
export function snippetsToSave(rows: readonly SnippetRow[]): Snippet[] {
  return rows.filter((r) => r.name.trim() !== '' || r.body.trim() !== '').map((r) => ({ ...r }));
}
