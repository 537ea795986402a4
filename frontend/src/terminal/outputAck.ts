// Tells the back-end how much of a session's output the emulator has parsed, so that it reads
// more from the shell only as fast as the pane takes it in. At most one acknowledgement is on its
// way at a time; what is parsed meanwhile goes with the next one, so a fast flood costs a few
// round trips per frame, not one per write.
export class OutputAck {
  private pending = 0;
  private sending = false;

  constructor(
    private readonly sessionId: string,
    private readonly send: (sessionId: string, bytes: number) => Promise<unknown>,
  ) {}

  parsed(bytes: number): void {
    this.pending += bytes;
    if (!this.sending) this.flush();
  }

  private flush(): void {
    const bytes = this.pending;
    if (bytes <= 0) return;
    this.pending = 0;
    this.sending = true;
    // A failure (the session has ended) changes nothing: the next one is sent all the same.
    void this.send(this.sessionId, bytes)
      .catch(() => {})
      .then(() => {
        this.sending = false;
        this.flush();
      });
  }
}
