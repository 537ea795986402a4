// The arguments a pane opens its session with.
import type { ConnectParams, LocalParams, Server } from '../bridge/records';
import type { Pane } from '../tabs/types';

const filled = (v: string | null | undefined): v is string => typeof v === 'string' && v !== '';

/** ssh_connect's record; absent values are left out. No passphrase: the back-end uses the stored secret. */
export function buildConnectParams(server: Server, cols: number, rows: number, password?: string): ConnectParams {
  const p: ConnectParams = {
    host: server.host,
    port: server.port,
    user: server.user,
    auth: server.auth,
    serverId: server.id,
    term: server.term,
    cols,
    rows,
    startup: filled(server.startup) ? server.startup : null,
    cwd: filled(server.cwd) ? server.cwd : null,
    applyQuorPreset: server.applyQuorPreset,
    forwards: server.forwards ?? [],
  };
  if (filled(password)) p.password = password;
  if (filled(server.keyRef)) p.keyPath = server.keyRef;
  if (filled(server.jump)) p.jumpServerId = server.jump;
  return p;
}

/** local_connect's record: a reconnect starts where the pane was opened, not where it last was. */
export function buildLocalParams(pane: Pane, cols: number, rows: number, defaultShell: string | undefined): LocalParams {
  return {
    cols,
    rows,
    startup: pane.launchStartup ?? null,
    shell: filled(defaultShell) ? defaultShell : null,
    cwd: pane.launchCwd ?? null,
  };
}
