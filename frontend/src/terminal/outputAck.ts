// Tells the back-end how much of a session's output the emulator has parsed, so that it reads
// more from the shell only as fast as the pane takes it in. What the emulator parses within one
// task (a slice of its parsing runs many pieces) goes in one call, sent as the task ends; no call
// waits for the one before it to be answered: an answer queues behind the page's next slice of
// parsing, and a back-end that learnt of parsed output a slice late left the page without output.
export class OutputAck {
  private pending = 0;
  private scheduled = false;

  constructor(
    private readonly sessionId: string,
    private readonly send: (sessionId: string, bytes: number) => Promise<unknown>,
  ) {}

  parsed(bytes: number): void {
    this.pending += bytes;
    if (this.scheduled) return;
    this.scheduled = true;
    queueMicrotask(() => this.flush());
  }

  private flush(): void {
    this.scheduled = false;
    const bytes = this.pending;
    if (bytes <= 0) return;
    this.pending = 0;
    // A failure (the session has ended) changes nothing.
    void this.send(this.sessionId, bytes).catch(() => {});
  }
}
