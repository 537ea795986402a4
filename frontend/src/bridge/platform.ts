// The desktop shell's own services (window, clipboard, notifications, dialogs, opener, drops).
import { invokeCommand, listenEvent } from './host';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DragDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths: string[];
  position: { x: number; y: number };
}

export const platform = {
  setTitle: (title: string) => invokeCommand<null>('window:set_title', { title }),
  /** Starts a close like the title bar's button: the page receives a close request. */
  closeWindow: () => invokeCommand<null>('window:close'),
  /** Closes at once, without a close request. */
  destroyWindow: () => invokeCommand<null>('window:destroy'),
  focusWindow: () => invokeCommand<null>('window:set_focus'),
  appVersion: () => invokeCommand<string>('app:version'),
  /** The name of the shell a local session gets when none is configured. */
  defaultShell: () => invokeCommand<string>('app:default_shell'),
  /** The login shells of this machine, the account's own first. */
  shells: () => invokeCommand<string[]>('app:shells'),
  readClipboardText: () => invokeCommand<string | null>('clipboard:read_text'),
  /** The primary selection: what was last selected anywhere on the display. */
  readPrimaryText: () => invokeCommand<string | null>('clipboard:read_text', { selection: 'primary' }),
  writeClipboardText: (text: string) => invokeCommand<null>('clipboard:write_text', { text }),
  notificationGranted: () => invokeCommand<boolean>('notification:is_permission_granted'),
  requestNotificationPermission: () => invokeCommand<'granted' | 'denied'>('notification:request_permission'),
  notify: (title: string, body: string) => invokeCommand<null>('notification:send', { title, body }),
  message: (message: string, opts: { title?: string; kind?: 'info' | 'warning' | 'error' } = {}) =>
    invokeCommand<null>('dialog:message', { message, ...opts }),
  confirm: (message: string, opts: { title?: string; kind?: 'info' | 'warning' | 'error'; okLabel?: string; cancelLabel?: string } = {}) =>
    invokeCommand<boolean>('dialog:confirm', { message, ...opts }),
  openDialog: (opts: { title?: string; defaultPath?: string; directory?: boolean; multiple?: boolean; filters?: DialogFilter[] } = {}) =>
    invokeCommand<string | string[] | null>('dialog:open', { ...opts }),
  saveDialog: (opts: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {}) =>
    invokeCommand<string | null>('dialog:save', { ...opts }),
  openUrl: (url: string) => invokeCommand<null>('opener:open_url', { url }),
  openPath: (path: string) => invokeCommand<null>('opener:open_path', { path }),
  /** `bytes` more of the session's output have been parsed by its emulator (flow control). */
  ackOutput: (sessionId: string, bytes: number) => invokeCommand<null>('session:ack', { sessionId, bytes }),
  onCloseRequested: (handler: (payload: null) => void) => listenEvent<null>('window:close-requested', handler),
  onDragDrop: (handler: (e: DragDropEvent) => void) => listenEvent<DragDropEvent>('window:drag-drop', handler),
};
