// Event queues while a page hangs (the real program under Xvfb, SSH floods from a loopback
// OpenSSH server): six sessions without panes flood `yes` while the main page runs a 20 s loop;
// from the SFTP window's page it measures, per round,
//   send       ms for ssh_send to answer while the main window is full
//   connect    ms for a new ssh_connect to answer meanwhile
//   queued     peak MiB of event text counted as waiting (all windows), over 10 s
//   rss        the program's peak resident MiB
// QL_BUILD_DIR picks the build; QL_BENCH_ROUNDS the rounds (default 3).
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop } from "../tests/e2e/lib/desktop_harness.mjs";
import { until } from "../tests/e2e/lib/panes.mjs";
import { Sshd } from "../tests/e2e/lib/sshd.mjs";

const rounds = Number(process.env.QL_BENCH_ROUNDS || 3);
const MiB = 1024 * 1024;
const SERVER = "bench-queue";

async function round(sshd) {
  const d = new Desktop();
  d.makeProfile();
  const go = path.join(d.root, "go");
  const config = path.join(d.dirs.XDG_CONFIG_HOME, "Quorlane");
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, "servers.toml"), `version = 1\n\n${sshd.serverToml(SERVER, "loopback")}`);
  try {
    await d.start();
    await d.newSession([]);
    await until("the page", () => d.exec("return !!window.__QUORLANE__"));
    const params = (startup) => ({ host: "127.0.0.1", port: sshd.port, user: sshd.user, auth: "key", keyPath: sshd.clientKey, startup });
    const main = await d.http("GET", d.s("/window"));
    await d.invoke("open_sftp_window", { serverId: SERVER });
    const sftp = await until("the SFTP window", async () => {
      const h = await d.http("GET", d.s("/window/handles"));
      return h.length === 2 ? h.find((x) => x !== main) : null;
    });
    const ids = [];
    for (let i = 0; i < 6; i++) ids.push((await d.invoke("ssh_connect", { params: params(`while [ ! -e '${go}' ]; do sleep 0.1; done; yes 0123456789abcdef`) })).ok);
    await d.exec("setTimeout(() => { const end = Date.now() + 20000; while (Date.now() < end); }, 100)");
    await sleep(300);
    fs.writeFileSync(go, "");
    const t0 = Date.now();
    await d.http("POST", d.s("/window"), { handle: sftp });
    await until("the SFTP page", () => d.exec("return !!window.__QUORLANE__"));
    const total = async () => {
      const r = (await d.invoke("automation:queued_event_bytes", {})).ok;
      return typeof r === "number" ? r : 0;
    };
    await until("a full queue", async () => (await total()) >= 8 * MiB || Date.now() - t0 > 4000, 10000, 20);
    let t = Date.now();
    await d.invoke("ssh_send", { sessionId: ids[0], b64: "Aw==" });
    const send = Date.now() - t;
    t = Date.now();
    await d.invoke("ssh_connect", { params: params("") });
    const connect = Date.now() - t;
    let peak = 0;
    while (Date.now() - t0 < 10000) {
      peak = Math.max(peak, await total());
      await sleep(100);
    }
    const pid = d.programPid();
    const hwm = Number(/^VmHWM:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
    return { send, connect, queued: peak / MiB, rss: hwm };
  } finally {
    await d.stop();
  }
}

const sshd = new Sshd();
await sshd.start();
const all = [];
try {
  for (let i = 0; i < rounds; i++) all.push(await round(sshd));
} finally {
  await sshd.dispose();
}
const spread = (k, digits = 0) => {
  const v = all.map((r) => r[k]).sort((a, b) => a - b);
  return `${v[Math.floor(v.length / 2)].toFixed(digits)} (${v[0].toFixed(digits)}–${v.at(-1).toFixed(digits)})`;
};
console.log(`event queues, ${rounds} rounds, median (min–max)`);
console.log(`  ssh_send while full     ${spread("send")} ms`);
console.log(`  ssh_connect while full  ${spread("connect")} ms`);
console.log(`  peak queued             ${spread("queued", 1)} MiB`);
console.log(`  program peak rss        ${spread("rss")} MiB`);
