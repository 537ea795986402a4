// The back-end's records as the UI reads and sends them.

export interface Forward {
  localPort: number;
  remoteHost: string;
  remotePort: number;
}

export interface Server {
  id: string;
  kind: 'ssh' | 'local';
  name: string;
  folder: string | null;
  path: string | null;
  host: string;
  port: number;
  user: string;
  auth: 'key' | 'password' | 'agent';
  keyRef: string | null;
  jump: string | null;
  term: string;
  startup: string | null;
  cwd: string | null;
  applyQuorPreset: boolean;
  forwards: Forward[];
  color: string | null;
  tags: string[];
}

export interface Folder {
  name: string;
}

export interface Snippet {
  id: string;
  name: string;
  body: string;
  sendEnter?: boolean;
}

export interface Settings {
  theme: string;
  font: string;
  fontSize: number;
  scrollback: number;
  cursorStyle: string;
  cursorBlink: boolean;
  copyOnSelect: boolean;
  lineHeight: number | null;
  termPadBottom: number;
  rightClick: string;
  defaultShell: string;
  restoreSessions: boolean;
  startupMode: string;
  pinnedServers: string[];
  keybinds: Record<string, string>;
  autoReconnect: boolean;
  visualBell: boolean;
  agentDetect: boolean;
  notifyEnabled: boolean;
  notifyAgentsOnly: boolean;
  pasteUpload: boolean;
  webhookUrl: string;
  webhookDelayMin: number;
  webhookRepeatMin: number;
  remoteUsage: boolean;
  quickApprove: boolean;
}

export interface Config {
  version?: number;
  settings: Settings;
  folders: Folder[];
  servers: Server[];
  snippets?: Snippet[];
}

export interface LocalParams {
  cols?: number;
  rows?: number;
  shell?: string | null;
  cwd?: string | null;
  startup?: string | null;
}

export interface ConnectParams {
  host: string;
  port?: number;
  user: string;
  auth: string;
  serverId?: string;
  password?: string;
  keyPath?: string;
  term?: string;
  cols?: number;
  rows?: number;
  startup?: string | null;
  cwd?: string | null;
  applyQuorPreset?: boolean;
  jumpServerId?: string;
  forwards?: Forward[];
}

export interface FileEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  mtime: number;
}

export interface UsageTotals {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
  costUsd: number;
  messages: number;
  found: boolean;
}

/** A file a server's key reference names that an export leaves out, and why. */
export interface RefusedKeyFile {
  path: string;
  reason: string;
}

export interface ExportSummary {
  servers: number;
  secrets: number;
  keys: number;
  refused?: RefusedKeyFile[];
}

/** The key files an export with keys would pack, and those it would leave out. */
export interface KeyFilePlan {
  files: { path: string; refs: string[] }[];
  refused: RefusedKeyFile[];
}

/** A saved server an import replaced: what changed (null: no value) and whether its stored secret went. */
export interface ReplacedServer {
  id: string;
  name: string;
  changes: { field: string; from: string | null; to: string | null }[];
  secretDropped: boolean;
}

export interface ImportSummary {
  added: number;
  updated: number;
  secrets: number;
  keys: number;
  replaced?: ReplacedServer[];
}

export interface SftpConnectReply {
  id: string;
  [key: string]: unknown;
}

export interface SpecialDirs {
  [key: string]: string | null;
}

/** A chunk of a session's output: its bytes as they are (from the desktop's page extension), or base64. */
export interface SshData {
  sessionId: string;
  bytes?: Uint8Array;
  b64?: string;
  /** With `bytes`: hands their buffer back to the bridge; each listener calls it once, when done with them. */
  release?: () => void;
}

export interface SshClosed {
  sessionId: string;
  reason: string;
}

/** The session's server has stopped answering its keepalives (`stalled`), or answers again. */
export interface SshStalled {
  sessionId: string;
  stalled: boolean;
}

export interface SshFirstKey {
  host: string;
  port: number;
  fingerprint: string;
}

/** A terminal's host key was accepted but known_hosts could not be written. */
export interface SshHostKeyUnsaved {
  sessionId: string;
  host: string;
  port: number;
  error: string;
}
