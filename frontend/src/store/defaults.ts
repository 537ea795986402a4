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

/** A blank server record with the record defaults; the server editor fills it in. */
export function newServerTemplate(): Server {
  return {
    id: '',
    kind: 'ssh',
    name: '',
    folder: null,
    path: null,
    host: '',
    port: 22,
    user: '',
    auth: 'key',
    keyRef: null,
    jump: null,
    term: 'xterm-256color',
    startup: null,
    cwd: null,
    applyQuorPreset: false,
    forwards: [],
    color: null,
    tags: [],
  };
}
