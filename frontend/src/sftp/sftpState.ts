// The SFTP window's state: one store per window, outside React so that every operation can be
// driven and checked without a view.
import { create } from 'zustand';
import type { FileEntry } from '../bridge/records';
import type { TranslateValues } from '../i18n/translate';
import { INITIAL_SORT, sortEntries, type SortState } from './format';
import { loadCols, loadSplit, type ColWidths } from './layoutPrefs';
import type { Selection } from './selection';
import { EMPTY_LOG, IDLE_METER, type Batch, type SftpProgress, type SpeedMeter, type TransferLog } from './transferLog';

export type PaneId = 'local' | 'remote';

export interface PaneState {
  folder: string;
  entries: FileEntry[];
  /** The entries in the pane's sort order; anchors and ranges index this list. */
  shown: FileEntry[];
  sort: SortState;
  sel: Selection;
  /** The new-folder field's text, or null while the toolbar shows its button. */
  newDir: string | null;
}

/** The status line as a translation key, so the text follows the language of the moment it shows. */
export interface Status {
  key: string;
  values?: TranslateValues;
}

export interface SpecialFolders {
  home: string;
  desktop?: string | null;
  downloads?: string | null;
}

export interface MenuState {
  pane: PaneId;
  x: number;
  y: number;
  entry: FileEntry | null;
}

export interface DragState {
  src: PaneId;
  paths: string[];
  x: number;
  y: number;
  over: PaneId | null;
}

export interface RenameState {
  pane: PaneId;
  path: string;
  draft: string;
}

export interface SftpState {
  serverId: string;
  sessionId: string | null;
  title: string;
  local: PaneState;
  remote: PaneState;
  drives: string[];
  special: SpecialFolders | null;
  status: Status;
  busy: boolean;
  active: PaneId;
  pathEdit: { pane: PaneId; text: string } | null;
  menu: MenuState | null;
  progress: SftpProgress | null;
  batch: Batch | null;
  meter: SpeedMeter;
  speed: number;
  log: TransferLog;
  xfersOpen: boolean;
  drag: DragState | null;
  dropHover: boolean;
  rename: RenameState | null;
  cols: ColWidths;
  split: number;
  /** Remote paths this window opened in the editor: edit notices for other paths are not ours. */
  editing: string[];
}

const emptyPane = (folder: string): PaneState => ({
  folder,
  entries: [],
  shown: [],
  sort: INITIAL_SORT,
  sel: { paths: [], anchor: null },
  newDir: null,
});

export function initialSftpState(serverId: string): SftpState {
  return {
    serverId,
    sessionId: null,
    title: '',
    local: emptyPane(''),
    remote: emptyPane('/'),
    drives: [],
    special: null,
    status: { key: 'sftp.connecting' },
    busy: false,
    active: 'remote',
    pathEdit: null,
    menu: null,
    progress: null,
    batch: null,
    meter: IDLE_METER,
    speed: 0,
    log: EMPTY_LOG,
    xfersOpen: false,
    drag: null,
    dropHover: false,
    rename: null,
    cols: loadCols(),
    split: loadSplit(),
    editing: [],
  };
}

export function createSftpStore(serverId: string) {
  return create<SftpState>()(() => initialSftpState(serverId));
}

export type SftpStore = ReturnType<typeof createSftpStore>;

/** What the window's operations (sftpModel, transfers, fileOps) share: the store and its helpers. */
export interface SftpContext {
  store: SftpStore;
  get(): SftpState;
  set(patch: Partial<SftpState> | ((s: SftpState) => Partial<SftpState>)): void;
  setStatus(key: string, values?: TranslateValues): void;
  fail(e: unknown): void;
  /** A text in the window's language, for questions asked outside the view. */
  tr(key: string, values?: TranslateValues): string;
  listRemote(folder: string): Promise<void>;
  listLocal(folder: string): Promise<void>;
}

/** A pane after a listing: new entries and folder, the selection emptied. */
export function listedPane(pane: PaneState, folder: string, entries: FileEntry[]): PaneState {
  return { ...pane, folder, entries, shown: sortEntries(entries, pane.sort), sel: { paths: [], anchor: null } };
}

export function sortedPane(pane: PaneState, sort: SortState): PaneState {
  return { ...pane, sort, shown: sortEntries(pane.entries, sort) };
}

export const otherPane = (p: PaneId): PaneId => (p === 'local' ? 'remote' : 'local');
