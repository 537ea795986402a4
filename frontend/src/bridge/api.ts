// One wrapper per back-end command. Wrappers never catch: callers decide what a failure means.
import { invokeCommand } from './host';
import type {
  Config, ConnectParams, ExportSummary, FileEntry, ImportSummary, KeyFilePlan, LocalParams, Server,
  Settings, SftpConnectReply, Snippet, SpecialDirs, UsageTotals,
} from './records';

/** Builds the argument object; an undefined value is left out of it, not sent as null. */
function args(o: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(o)) if (v !== undefined) out[k] = v;
  return out;
}

const call = <T = null>(cmd: string, a: Record<string, unknown> = {}) => invokeCommand<T>(cmd, args(a));

export const api = {
  // Application shell
  loadConfig: () => call<Config>('load_config'),
  deleteServer: (id: string) => call('delete_server', { id }),
  saveServerOrder: (ids: string[]) => call('save_server_order', { ids }),
  saveFolders: (folders: string[]) => call('save_folders', { folders }),
  saveTextFile: (path: string, contents: string) => call('save_text_file', { path, contents }),
  setSecret: (serverId: string, secret: string) => call('set_secret', { serverId, secret }),
  forgetHostKey: (host: string, port: number) => call('forget_host_key', { host, port }),
  takeInitialCwd: () => call<string | null>('take_initial_cwd'),
  setContextMenu: (enabled: boolean) => call('set_context_menu', { enabled }),
  contextMenuInstalled: () => call<boolean>('context_menu_installed'),
  setTaskbarBadge: (count: number) => call('set_taskbar_badge', { count }),
  openSftpWindow: (serverId: string) => call('open_sftp_window', { serverId }),
  // Sessions
  localConnect: (params: LocalParams) => call<string>('local_connect', { params }),
  sshSend: (sessionId: string, b64: string) => call('ssh_send', { sessionId, b64 }),
  sshResize: (sessionId: string, cols: number, rows: number) => call('ssh_resize', { sessionId, cols, rows }),
  sshDisconnect: (sessionId: string) => call('ssh_disconnect', { sessionId }),
  // SSH connections
  sshConnect: (params: ConnectParams) => call<string>('ssh_connect', { params }),
  // Configuration store
  saveServer: (server: Server) => call<Server>('save_server', { server }),
  saveSnippets: (snippets: Snippet[]) => call('save_snippets', { snippets }),
  saveSettings: (settings: Settings) => call('save_settings', { settings }),
  importSshConfig: () => call<number>('import_ssh_config'),
  configPath: () => call<string>('config_path'),
  openConfig: (reveal: boolean) => call('open_config', { reveal }),
  copySecret: (fromId: string, toId: string) => call('copy_secret', { fromId, toId }),
  hasSecret: (serverId: string) => call<boolean>('has_secret', { serverId }),
  exportBundle: (path: string, password: string, includeKeys: boolean) =>
    call<ExportSummary>('export_bundle', { path, password, includeKeys }),
  importBundle: (path: string, password: string) => call<ImportSummary>('import_bundle', { path, password }),
  exportKeyFiles: () => call<KeyFilePlan>('export_key_files'),
  // File browser
  sftpConnect: (serverId: string) => call<SftpConnectReply>('sftp_connect', { serverId }),
  sftpList: (id: string, path: string) => call<FileEntry[]>('sftp_list', { id, path }),
  /** A folder's transfer answers the number of files it sent; a file's answers null. */
  sftpDownload: (id: string, remote: string, local: string) => call<null>('sftp_download', { id, remote, local }),
  sftpUpload: (id: string, local: string, remote: string) => call<null>('sftp_upload', { id, local, remote }),
  sftpMkdir: (id: string, path: string) => call('sftp_mkdir', { id, path }),
  sftpRename: (id: string, from: string, to: string) => call('sftp_rename', { id, from, to }),
  sftpRemove: (id: string, path: string, isDir: boolean) => call('sftp_remove', { id, path, isDir }),
  sftpDisconnect: (id: string) => call('sftp_disconnect', { id }),
  sftpEditOpen: (id: string, path: string) => call('sftp_edit_open', { id, path }),
  localList: (path: string) => call<FileEntry[]>('local_list', { path }),
  localHome: () => call<string>('local_home'),
  localDrives: () => call<string[]>('local_drives'),
  localMkdir: (path: string) => call('local_mkdir', { path }),
  localSpecialDirs: () => call<SpecialDirs>('local_special_dirs'),
  localTrash: (path: string) => call('local_trash', { path }),
  localRename: (from: string, to: string) => call('local_rename', { from, to }),
  localReveal: (path: string) => call('local_reveal', { path }),
  // Coding-agent support
  uploadClipboardImage: (serverId?: string) => call<string | null>('upload_clipboard_image', { serverId }),
  uploadImageBytes: (b64: string, ext: string, serverId?: string) =>
    call<string>('upload_image_bytes', { serverId, b64, ext }),
  uploadLocalImage: (path: string, serverId?: string) => call<string>('upload_local_image', { serverId, path }),
  clearPasteImages: (serverId?: string) => call<number>('clear_paste_images', { serverId }),
  usageToday: () => call<UsageTotals>('usage_today'),
  usageRemote: (serverId: string) => call<UsageTotals>('usage_remote', { serverId }),
  sendWebhook: (url: string, text: string) => call('send_webhook', { url, text }),
};

export type Api = typeof api;
