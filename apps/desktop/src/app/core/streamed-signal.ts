import { Signal, signal } from '@angular/core';
import { Observable, Subject, defer, startWith } from 'rxjs';

/**
 * State held in a signal, also readable as a stream for the code
 * that waits on its changes: the stream gives the current value on subscribe,
 * then every set at the moment it happens (a signal's own watchers see only
 * the value that is there when they next run).
 */
export class StreamedSignal<T> {
  private readonly state;
  private readonly changes = new Subject<T>();

  /** The value, for templates and computed values. */
  readonly value: Signal<T>;
  /** The current value, then each set. */
  readonly stream: Observable<T>;

  /**
   * `changedInPlace`: every set counts as a change, also of the value already
   * held, so a holder may change a large value in place and set it again
   * instead of copying it.
   */
  constructor(initial: T, { changedInPlace = false }: { changedInPlace?: boolean } = {}) {
    this.state = changedInPlace ? signal(initial, { equal: () => false }) : signal(initial);
    this.value = this.state.asReadonly();
    this.stream = defer(() => this.changes.pipe(startWith(this.state())));
  }

  set(next: T): void {
    this.state.set(next);
    this.changes.next(next);
  }
}
