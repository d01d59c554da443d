import { Injectable, Signal, signal } from '@angular/core';
import { Observable } from 'rxjs';

import { StreamedSignal } from '../core/streamed-signal';
import { RecordedStep, isDone, isMissing } from './recorded-step';

/** Told of every step the list takes or changes, and of the list set anew. */
export interface StepWatcher {
  stepChanged(step: RecordedStep): void;
  listSet(): void;
}

/**
 * The steps of the capture this window follows, kept from the core's step
 * events. The list is changed in place and set again, and found by step
 * number, with its counts kept as it changes, so that a step event costs
 * the same with 10 steps as with 1000.
 */
@Injectable()
export class StepList {
  private readonly state = new StreamedSignal<readonly RecordedStep[]>([], { changedInPlace: true });
  private list: RecordedStep[] = [];
  /** Where each step number first stands in the list. */
  private readonly positions = new Map<number, number>();
  private readonly _missing = signal(0);
  /** Steps not `isDone`: the stop waits until there are none. */
  private undoneCount = 0;
  /** Steps whose video the core reported before the step itself. */
  private readonly videosFirst = new Set<number>();
  private watcher?: StepWatcher;

  /** The steps, in the order the core added them. */
  readonly steps: Signal<readonly RecordedStep[]> = this.state.value;
  readonly steps$: Observable<readonly RecordedStep[]> = this.state.stream;
  /** How many steps the guide will lack (`missingSteps` of the list). */
  readonly missing: Signal<number> = this._missing.asReadonly();

  /** How many steps are not yet done. */
  get undone(): number {
    return this.undoneCount;
  }

  watch(watcher: StepWatcher): void {
    this.watcher = watcher;
  }

  /** The whole list anew (a start, a stop, a capture adopted); the step events change it one entry at a time. */
  set(steps: readonly RecordedStep[]): void {
    this.list = [];
    this.positions.clear();
    this.videosFirst.clear();
    this._missing.set(0);
    this.undoneCount = 0;
    for (const step of steps) this.append(step);
    this.watcher?.listSet();
    this.publish();
  }

  add(step: RecordedStep): void {
    this.append(step);
    this.publish();
  }

  /** The core may report a step's video before the step: the stop then waits for that video too. */
  videoBeforeStep(stepNum: number): void {
    this.videosFirst.add(stepNum);
  }

  find(stepNum: number): RecordedStep | undefined {
    const index = this.positions.get(stepNum);
    return index === undefined ? undefined : this.list[index];
  }

  replace(stepNum: number, change: (step: RecordedStep) => RecordedStep): RecordedStep | undefined {
    const index = this.positions.get(stepNum);
    if (index === undefined) return undefined;
    const before = this.list[index];
    const changed = change(before);
    this.list[index] = changed;
    const missing = Number(isMissing(changed)) - Number(isMissing(before));
    if (missing) this._missing.update((n) => n + missing);
    this.undoneCount += Number(!isDone(changed)) - Number(!isDone(before));
    this.watcher?.stepChanged(changed);
    this.publish();
    return changed;
  }

  /** Only the count: the list itself would make every change cost more as the capture grows. */
  private publish(): void {
    this.state.set(this.list);
    console.debug('Steps state', this.list.length);
  }

  private append(added: RecordedStep): void {
    const step =
      this.videosFirst.delete(added.stepNum) && !added.videoStatus ? { ...added, videoStatus: 'converted' as const } : added;
    if (!this.positions.has(step.stepNum)) this.positions.set(step.stepNum, this.list.length);
    this.list.push(step);
    if (isMissing(step)) this._missing.update((n) => n + 1);
    if (!isDone(step)) this.undoneCount++;
    this.watcher?.stepChanged(step);
  }
}
