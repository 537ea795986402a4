// A scripted stand-in for the shell's script interface: records calls, answers from a table.
type Reply = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeHost {
  calls: { cmd: string; args: Record<string, unknown> }[];
  replies: Map<string, Reply>;
  emit(event: string, payload: unknown): void;
  listeners: Map<string, Set<(p: unknown) => void>>;
  callsOf(cmd: string): Record<string, unknown>[];
}

export function installFakeHost(replies: Record<string, Reply> = {}): FakeHost {
  const fake: FakeHost = {
    calls: [],
    replies: new Map(Object.entries(replies)),
    listeners: new Map(),
    emit(event, payload) {
      for (const h of fake.listeners.get(event) ?? []) h(payload);
    },
    callsOf: (cmd) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
  window.__QUORLANE__ = {
    label: 'main',
    invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (!fake.replies.has(cmd)) return Promise.resolve(null);
      const r = fake.replies.get(cmd);
      try {
        const v = typeof r === 'function' ? (r as (a: Record<string, unknown>) => unknown)(args) : r;
        return Promise.resolve(v);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      const set = fake.listeners.get(event) ?? new Set();
      set.add(handler);
      fake.listeners.set(event, set);
      return () => set.delete(handler);
    },
  };
  return fake;
}
