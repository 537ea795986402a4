// One deferred run with its owner's lifetime: starting it again replaces the run still pending.

export class PendingRun {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly run: () => void) {}

  get pending(): boolean {
    return this.timer !== null;
  }

  /** Runs after `ms`, cancelling the pending run. */
  start(ms: number): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.run();
    }, ms);
  }

  /** Drops the pending run; true when there was one. */
  cancel(): boolean {
    if (!this.timer) return false;
    clearTimeout(this.timer);
    this.timer = null;
    return true;
  }

  /** Runs the pending run now instead of later. */
  flush(): void {
    if (this.cancel()) this.run();
  }
}
