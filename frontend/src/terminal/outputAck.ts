// Tells the back-end how much of a session's output the emulator has parsed, so that it reads
// more from the shell only as fast as the pane takes it in. What the emulator parses within one
// task (a slice of its parsing runs many pieces) goes in one call, sent as the task ends; no call
// waits for the one before it to be answered: an answer queues behind the page's next slice of
// parsing, and a back-end that learnt of parsed output a slice late left the page without output.
//
// Small amounts wait a little for more. An agent's spinner comes as a write of a hundred bytes
// ten times a second in every pane, and a call per write, with its message, its promises and its
// answer, was most of the garbage such output made in the page. What waits stays far below the
// back-end's least window less its low water mark (32 KiB), so it never holds a session back.
export const ACK_GATHER_BYTES = 16 * 1024;
/** The longest a small amount of parsed output waits before it is told. */
export const ACK_GATHER_MS = 50;

export class OutputAck {
  private pending = 0;
  private soon = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly sessionId: string,
    private readonly send: (sessionId: string, bytes: number) => Promise<unknown>,
  ) {}

  parsed(bytes: number): void {
    this.pending += bytes;
    if (this.pending >= ACK_GATHER_BYTES) {
      if (this.soon) return;
      this.soon = true;
      queueMicrotask(() => this.flush());
    } else if (this.timer === undefined && !this.soon) {
      this.timer = setTimeout(() => this.flush(), ACK_GATHER_MS);
    }
  }

  private flush(): void {
    this.soon = false;
    clearTimeout(this.timer);
    this.timer = undefined;
    const bytes = this.pending;
    if (bytes <= 0) return;
    this.pending = 0;
    // A failure (the session has ended) changes nothing.
    void this.send(this.sessionId, bytes).catch(() => {});
  }
}
