// What the benchmarks read of a running process from /proc.
import { spawnSync } from "node:child_process";
import fs from "node:fs";

// Resident memory now and at its peak, in KiB.
export const kib = (pid) => {
  try {
    const s = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    return { rss: Number(/^VmRSS:\s+(\d+)/m.exec(s)[1]), hwm: Number(/^VmHWM:\s+(\d+)/m.exec(s)[1]) };
  } catch {
    return { rss: 0, hwm: 0 };
  }
};
// CPU time in ms of a process (all its threads) or of one of its threads: work counted, which the
// load of other processes on the machine changes far less than the wall-clock figures.
export const cpuMs = (pid, tid) => {
  try {
    const s = fs.readFileSync(tid ? `/proc/${pid}/task/${tid}/stat` : `/proc/${pid}/stat`, "utf8");
    const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
    return (Number(f[11]) + Number(f[12])) * 10;
  } catch {
    return 0;
  }
};
export const childrenOf = (pid) => spawnSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).stdout.split("\n").filter(Boolean).map(Number);
export const nameOf = (pid) => { try { return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim(); } catch { return ""; } };
// The web process of a program's web views (its first).
export const webProcessOf = (pid) => childrenOf(pid).find((c) => nameOf(c).startsWith("WebKitWebProces"));
