/**
 * The step uploads of one window, run a few at a time in the order they were
 * asked for. The page's work per step event is only to add to it, so a long
 * capture costs each event no more than a short one; and a request's time
 * limit counts from when it is sent rather than from when it began waiting
 * behind the others. While the network is away (`unlimited`) every upload
 * runs at once, each waiting out the outage on its own clock as it would
 * alone, so that a queue behind the waiting ones does not stretch the outage
 * it may wait out.
 */
export class UploadQueue {
  private readonly jobs: (() => Promise<void>)[] = [];
  private head = 0;
  private running = 0;

  constructor(
    private readonly limit: number,
    private readonly unlimited: () => boolean = () => false,
  ) {}

  /** Runs `job` once the uploads added before it have started and a place is free; its failure is its own. */
  add(job: () => Promise<void>): void {
    this.jobs.push(job);
    this.startWaiting();
  }

  /** Starts what waits, as far as the limit allows (called again when the network goes away). */
  startWaiting(): void {
    while (this.head < this.jobs.length && (this.running < this.limit || this.unlimited())) {
      const job = this.jobs[this.head];
      this.head++;
      this.running++;
      void job()
        .catch((failure: unknown) => console.error('step upload failed:', failure))
        .finally(() => {
          this.running--;
          this.startWaiting();
        });
    }
    // What has started leaves the list now and then, at no cost per upload.
    if (this.head === this.jobs.length || this.head >= 1024) {
      this.jobs.splice(0, this.head);
      this.head = 0;
    }
  }
}
