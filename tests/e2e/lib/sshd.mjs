// A real OpenSSH server on 127.0.0.1 for the end-to-end tests: its own host key, configuration and
// authorized client key in a temporary folder, started and stopped by pid. The client signs in as
// the user running the tests (root in CI, where sshd permits it) with a key file.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { freePort } from "./desktop_harness.mjs";

function keygen(file, comment) {
  fs.rmSync(file, { force: true });
  fs.rmSync(`${file}.pub`, { force: true });
  const r = spawnSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", file], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`ssh-keygen: ${r.stderr}`);
}

function answers(port) {
  return new Promise((resolve) => {
    const c = net.connect(port, "127.0.0.1");
    c.once("connect", () => { c.destroy(); resolve(true); });
    c.once("error", () => resolve(false));
  });
}

const alive = (pid) => {
  try { process.kill(pid, 0); return true; } catch { return false; }
};

// The local account for password sign-in that the C++ fixture also uses: created once, its random
// password kept in a root-only file. Only root can create it; elsewhere there is no password login.
function passwordAccount() {
  if (process.getuid() !== 0) return null;
  const state = "/var/lib/quorlane-test";
  fs.mkdirSync(state, { recursive: true, mode: 0o700 });
  const script = `set -e
    f=${state}/password
    if ! id qltest >/dev/null 2>&1; then useradd --create-home --shell /bin/bash qltest; rm -f "$f"; fi
    if [ ! -s "$f" ]; then
      p=$(head -c 64 /dev/urandom | tr -dc 'a-km-zA-HJ-NP-Z2-9' | head -c 24)
      printf 'qltest:%s\n' "$p" | chpasswd
      (umask 077; printf '%s' "$p" > "$f")
    fi`;
  const r = spawnSync("flock", [path.join(state, ".lock"), "sh", "-c", script], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`test account: ${r.stderr}`);
  return { user: "qltest", password: fs.readFileSync(path.join(state, "password"), "utf8") };
}

export class Sshd {
  // With `password`, the server also takes password sign-in for the test account (root only).
  // `sftp`: the server's SFTP subsystem command, or null for a server without one.
  constructor({ password = false, sftp = "internal-sftp" } = {}) {
    this.sftp = sftp;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "ql-sshd-"));
    // sshd reads the authorized keys as the user it signs in.
    fs.chmodSync(this.dir, 0o755);
    this.user = os.userInfo().username;
    this.account = password ? passwordAccount() : null;
    this.clientKey = path.join(this.dir, "client_ed25519");
    keygen(this.clientKey, "quorlane-e2e");
    fs.copyFileSync(`${this.clientKey}.pub`, path.join(this.dir, "authorized_keys"));
    this.hostKey = path.join(this.dir, "host_ed25519");
    keygen(this.hostKey, "host");
    this.child = null;
  }

  // A saved server of servers.toml that signs in here with the client key.
  serverToml(id, name) {
    return `[[servers]]
id = "${id}"
kind = "ssh"
name = "${name}"
host = "127.0.0.1"
port = ${this.port}
user = "${this.user}"
auth = "key"
keyRef = "${this.clientKey}"
`;
  }

  // The host key's SHA256 fingerprint ("SHA256:…").
  hostKeyFingerprint() {
    const r = spawnSync("ssh-keygen", ["-l", "-E", "sha256", "-f", `${this.hostKey}.pub`], { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`ssh-keygen -l: ${r.stderr}`);
    return r.stdout.split(" ")[1];
  }

  async start() {
    if (!this.port) this.port = await freePort();
    if (process.getuid() === 0) fs.mkdirSync("/run/sshd", { recursive: true });
    const config = path.join(this.dir, "sshd_config");
    fs.writeFileSync(config, [
      `Port ${this.port}`, "ListenAddress 127.0.0.1", `HostKey ${this.hostKey}`,
      `PidFile ${path.join(this.dir, "sshd.pid")}`, `AuthorizedKeysFile ${path.join(this.dir, "authorized_keys")}`,
      "StrictModes no", "UsePAM no", "KbdInteractiveAuthentication no", `PasswordAuthentication ${this.account ? "yes" : "no"}`,
      "PermitRootLogin yes", "LogLevel ERROR", ...(this.sftp ? [`Subsystem sftp ${this.sftp}`] : []), "",
    ].join("\n"));
    const log = fs.openSync(path.join(this.dir, "sshd.log"), "a");
    this.child = spawn("/usr/sbin/sshd", ["-D", "-e", "-f", config], { stdio: ["ignore", log, log] });
    fs.closeSync(log);
    for (let i = 0; i < 300; i++) {
      if (await answers(this.port)) return;
      if (this.child.exitCode !== null) break;
      await sleep(10);
    }
    throw new Error(`sshd did not start: ${fs.readFileSync(path.join(this.dir, "sshd.log"), "utf8")}`);
  }

  // The per-connection server processes (children of the listener).
  connectionPids() {
    if (!this.child) return [];
    const r = spawnSync("pgrep", ["-P", String(this.child.pid)], { encoding: "utf8" });
    return r.stdout.split("\n").filter(Boolean).map(Number);
  }

  // Sends a signal to the server's processes of every open connection, the shells under them
  // left alone: SIGSTOP makes a server that has stopped answering (its sockets stay open), and
  // SIGCONT brings it back. How many processes were signalled.
  signalConnections(sig) {
    const tree = this.connectionPids();
    for (let i = 0; i < tree.length; i++) {
      const r = spawnSync("pgrep", ["-P", String(tree[i])], { encoding: "utf8" });
      tree.push(...r.stdout.split("\n").filter(Boolean).map(Number));
    }
    const servers = tree.filter((pid) => {
      try { return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "sshd"; } catch { return false; }
    });
    for (const pid of servers) try { process.kill(pid, sig); } catch { /* gone */ }
    return servers.length;
  }

  // Drops every open connection the way a crashed server or a cut network would.
  async killConnections(pids = this.connectionPids()) {
    for (const pid of pids) try { process.kill(pid, "SIGKILL"); } catch { /* gone */ }
    for (let i = 0; i < 100 && pids.some(alive); i++) await sleep(20);
    return pids.length;
  }

  async stop() {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    if (!(await Promise.race([ended.then(() => true), sleep(3000).then(() => false)]))) child.kill("SIGKILL");
  }

  // The server goes away and takes its connections with it.
  async crash() {
    const pids = this.connectionPids();
    await this.stop();
    return this.killConnections(pids);
  }

  // A new host key; the server restarts on the same port.
  async changeHostKey() {
    await this.stop();
    keygen(this.hostKey, "host");
    await this.start();
  }

  async dispose() {
    await this.crash();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}
