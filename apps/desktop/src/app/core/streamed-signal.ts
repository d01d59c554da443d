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

  constructor(initial: T) {
    this.state = signal(initial);
    this.value = this.state.asReadonly();
    this.stream = defer(() => this.changes.pipe(startWith(this.state())));
  }

  set(next: T): void {
    this.state.set(next);
    this.changes.next(next);
  }
}
