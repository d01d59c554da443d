import { Observable, filter, pairwise, take } from 'rxjs';

/** What the lock needs of the recorder. */
export interface ToggleTarget {
  readonly recording$: Observable<boolean>;
  toggleRecording(): Promise<void>;
}

/**
 * How long a finished toggle waits for the recording flag to change before
 * the lock goes anyway. A start that really started has had its `recording`
 * event sent before `start_recording` answered, so the change lands within
 * moments; a start that never happened (permissions refused, no target, the
 * core declining) changes nothing and would otherwise keep the lock for good.
 */
export const FLAG_CHANGE_GRACE_MS = 2000;

/**
 * Runs one start or stop with `setLocked(true)` until both the toggle has
 * finished and the recording flag has changed (the first pair of differing
 * values after the call), or until the grace period after the toggle ran out
 * without a change (with no grace: as soon as the toggle has finished). A
 * failed toggle unlocks at once and rejects with its error.
 */
export async function toggleUnderLock(
  recorder: ToggleTarget,
  setLocked: (locked: boolean) => void,
  graceMs = FLAG_CHANGE_GRACE_MS,
): Promise<void> {
  setLocked(true);
  let changed = false;
  let onChange = () => undefined as void;
  const watch = recorder.recording$
    .pipe(
      pairwise(),
      filter(([before, after]) => before !== after),
      take(1),
    )
    .subscribe(() => {
      changed = true;
      onChange();
    });
  try {
    await recorder.toggleRecording();
    if (!changed && graceMs > 0) {
      await new Promise<void>((resolve) => {
        const grace = setTimeout(resolve, graceMs);
        onChange = () => {
          clearTimeout(grace);
          resolve();
        };
      });
    }
  } finally {
    watch.unsubscribe();
    setLocked(false);
  }
}

/** The failure as JSON text; an `Error` keeps its name and message, which plain JSON would drop. */
export function errorJson(error: unknown): string {
  try {
    const value = error instanceof Error ? { ...error, name: error.name, message: error.message } : error;
    return JSON.stringify(value) ?? String(error);
  } catch {
    return String(error);
  }
}
