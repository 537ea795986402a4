import type { Server, Settings } from '../bridge/records';

export function defaultSettings(themeId: string): Settings {
  return {
    theme: themeId,
    font: 'JetBrains Mono',
    fontSize: 14,
    scrollback: 10000,
    cursorStyle: 'bar',
    cursorBlink: true,
    copyOnSelect: false,
    lineHeight: 1,
    termPadBottom: 0,
    rightClick: 'smart',
    defaultShell: '',
    restoreSessions: true,
    startupMode: '',
    pinnedServers: [],
    keybinds: {},
    autoReconnect: true,
    visualBell: false,
    agentDetect: true,
    notifyEnabled: true,
    notifyAgentsOnly: true,
    pasteUpload: false,
    webhookUrl: '',
    webhookDelayMin: 0,
    webhookRepeatMin: 0,
    remoteUsage: true,
    quickApprove: false,
  };
}

/** What a new SSH entry starts with in the editor (the stored form's defaults differ: auth "key", no preset). */
export function newServerTemplate(): Server {
  return {
    id: '', kind: 'ssh', name: '', host: '', port: 22, user: '', auth: 'password', keyRef: '', jump: null,
    term: 'xterm-256color', startup: '', cwd: '', applyQuorPreset: true, tags: [],
  } as Partial<Server> as Server;
}

/** What a new local-folder entry starts with in the editor. */
export function newLocalTemplate(): Server {
  return {
    id: '', kind: 'local', name: '', path: '', host: '', port: 22, user: '', auth: 'password', keyRef: '', jump: null,
    term: 'xterm-256color', startup: '', applyQuorPreset: false, tags: [],
  } as Partial<Server> as Server;
}
