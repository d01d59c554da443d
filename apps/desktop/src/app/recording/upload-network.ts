import { Injectable, computed, signal } from '@angular/core';

import { UploadWatch } from './request-limits';

/**
 * The state the step uploads of this window go by (request-limits.ts): whether
 * its capture still records, whether the finish makes its last round, and
 * how many uploads are waiting for the network, which the pages show.
 */
@Injectable({ providedIn: 'root' })
export class UploadNetwork implements UploadWatch {
  private readonly waitingUploads = signal(0);
  private capturing = false;
  private finalRound = false;
  private readonly awayListeners: (() => void)[] = [];

  /** Some upload waits for the network to come back. */
  readonly waitingForNetwork = computed(() => this.waitingUploads() > 0);

  recording(): boolean {
    return this.capturing;
  }

  lastTry(): boolean {
    return this.finalRound;
  }

  waiting(on: boolean): void {
    this.waitingUploads.update((count) => Math.max(0, count + (on ? 1 : -1)));
    if (on) for (const listener of this.awayListeners) listener();
  }

  /** `listener` is called each time an upload begins to wait for the network. */
  onAway(listener: () => void): void {
    this.awayListeners.push(listener);
  }

  setRecording(recording: boolean): void {
    this.capturing = recording;
  }

  setLastTry(last: boolean): void {
    this.finalRound = last;
  }
}
