import { Injectable, Injector, OnDestroy, Signal, inject, signal } from '@angular/core';
import { Observable, Subscription } from 'rxjs';

import { SignInRegained, SignInState } from '../account/sign-in-state';
import { CaptureRecord, CaptureState, CaptureTargetType } from '../core/desktop-commands';
import { DesktopEvent, listenDesktopEvent } from '../core/desktop-event';
import { CaptureRecovery, captureState } from './capture-recovery';
import { CaptureGuide } from './capture-guide';
import { RecordedStep, StepDto, merge, toRecordedStep } from './recorded-step';
import { CaptureOutcome, RecordingControl } from './recording-control';
import { StepList } from './step-list';
import { StepUploads } from './step-uploads';
import { UploadNetwork } from './upload-network';
import { Zarn } from './zarns.service';

export type { MediaStatus, RecordedStep, StepDto } from './recorded-step';
export { heldSteps, missingSteps, recordedSteps, toRecordedStep } from './recorded-step';
export type { CaptureOutcome } from './recording-control';
export { CORE_REPORT_LIMIT_MS, FinishFailure, START_CONFIRM_MS, StartRefused } from './recording-control';
export { UPLOADS_AT_ONCE, VIDEO_UPLOADS_AT_ONCE } from './step-uploads';

/**
 * The page side of a recording: drives the core's recording, keeps the steps
 * from the core's step events, uploads each step's files as soon as they are
 * ready, and at the end finishes the guide and opens it. A window that holds
 * no guide (the recording panel) only follows the steps. The work is done by
 * its parts (recording-control, step-list, step-uploads, capture-recovery);
 * this is the face the pages use, and where the core's events come in.
 */
@Injectable({ providedIn: 'root' })
export class RecorderService implements OnDestroy {
  /** Its parts, its own: they share one step list and one guide. */
  private readonly parts = Injector.create({
    providers: [CaptureGuide, StepList, StepUploads, CaptureRecovery, RecordingControl],
    parent: inject(Injector),
  });
  private readonly control = this.parts.get(RecordingControl);
  private readonly list = this.parts.get(StepList);
  private readonly uploads = this.parts.get(StepUploads);
  private readonly recovery = this.parts.get(CaptureRecovery);
  private readonly guide = this.parts.get(CaptureGuide);
  private readonly network = inject(UploadNetwork);
  private readonly events = new Subscription();
  /** Until the core has said where the recording stands, updates of steps not yet known wait. */
  private relearning = true;
  private readonly waitingUpdates: string[] = [];
  private recordingEvents = 0;
  private readonly gone = signal(false);

  /** The core's recording flag. */
  readonly recording: Signal<boolean> = this.control.recording;
  /** The steps of the current recording, in the order the core added them. */
  readonly steps: Signal<readonly RecordedStep[]> = this.list.steps;
  readonly recording$: Observable<boolean> = this.control.flag.stream;
  readonly stepsState$: Observable<readonly RecordedStep[]> = this.list.steps$;
  /** How many steps the guide will lack (`missingSteps` of the list), kept as the steps change. */
  readonly missing: Signal<number> = this.list.missing;
  /** The recorded window of the capture under way is gone: presses make no steps until it is back. */
  readonly targetGone: Signal<boolean> = this.gone.asReadonly();
  /** Some step upload waits for the network to come back. */
  readonly waitingForNetwork: Signal<boolean> = this.network.waitingForNetwork;
  /** Each stop that finished a guide, with how many of its steps are missing from it. */
  readonly finished$: Observable<CaptureOutcome> = this.control.finished$;
  /** A capture that did not end (the program or its page was cut off): the user finishes or discards it. */
  readonly unfinished: Signal<CaptureRecord | null> = this.recovery.unfinished;
  /**
   * Where the core's recording stood when this page loaded: a page loaded
   * again after its web process ended goes on with the capture under way.
   */
  readonly relearned: Promise<CaptureState | null>;

  constructor() {
    const failed = (event: DesktopEvent) => (error: unknown) => console.error(`no ${event} events:`, error);
    this.events.add(
      listenDesktopEvent(DesktopEvent.Recording).subscribe({
        next: (recording) => {
          console.debug('Recording flag update', recording);
          this.recordingEvents++;
          if (recording && !this.control.recording()) this.gone.set(false); // a new capture's target is there
          this.control.flag.set(recording);
        },
        error: failed(DesktopEvent.Recording),
      }),
    );
    this.events.add(
      listenDesktopEvent(DesktopEvent.StepAdded).subscribe({
        next: (payload) => this.onStepAdded(payload),
        error: failed(DesktopEvent.StepAdded),
      }),
    );
    this.events.add(
      listenDesktopEvent(DesktopEvent.PressesGivenUp).subscribe({
        next: (count) => this.control.pressesGivenUp(count),
        error: failed(DesktopEvent.PressesGivenUp),
      }),
    );
    this.events.add(
      listenDesktopEvent(DesktopEvent.TargetWindowGone).subscribe({
        next: (gone) => this.gone.set(gone === true),
        error: failed(DesktopEvent.TargetWindowGone),
      }),
    );
    this.events.add(
      listenDesktopEvent(DesktopEvent.StepUpdated).subscribe({
        next: (payload) => this.onStepUpdated(payload),
        error: failed(DesktopEvent.StepUpdated),
      }),
    );
    // Uploads held for a new sign-in go on as soon as there is one, whichever page signed in.
    this.events.add(inject(SignInState).regained$.subscribe((regained) => this.uploadsAfterSignIn(regained)));
    this.relearned = this.relearn();
  }

  ngOnDestroy(): void {
    this.events.unsubscribe();
  }

  get isRecording(): boolean {
    return this.recording();
  }

  get totalStepsCount(): number {
    return this.steps().length;
  }

  get targetType(): CaptureTargetType | undefined {
    return this.control.selected.type;
  }

  get selectedTarget(): number | undefined {
    return this.control.selected.id;
  }

  /** The name of the next guide. */
  get selectedTargetName(): string | undefined {
    return this.control.selected.name;
  }

  /** The target the next start records, and the name its guide gets. */
  chooseTarget(type: CaptureTargetType | undefined, id: number | undefined, name?: string): void {
    this.control.chooseTarget(type, id, name);
  }

  /** A capture is starting or running: what a Complete of its panel completes. */
  get hasCapture(): boolean {
    return this.control.hasCapture;
  }

  /**
   * Stops a running recording, otherwise starts one. A stop that arrives while
   * a start is still under way is taken as a stop once that start is through.
   */
  toggleRecording(): Promise<void> {
    return this.control.toggleRecording();
  }

  /** The panel's Complete: stops the capture under way, and never starts one. */
  completeRecording(): Promise<void> {
    return this.control.completeRecording();
  }

  cancelRecording(): Promise<void> {
    return this.control.cancelRecording();
  }

  /** The service keeps no pause state: the core does. */
  pauseRecording(paused: boolean): Promise<void> {
    return this.control.pauseRecording(paused);
  }

  /** One stop at a time: a second stop while the first waits for the uploads joins it. */
  stopRecording(): Promise<void> {
    return this.control.stopRecording();
  }

  openZarn(workspaceId: Zarn['workspaceId'], id: Zarn['id']): Promise<void> {
    return this.control.openZarn(workspaceId, id);
  }

  /** Uploads the steps on disk of the capture that did not end to its guide, finishes the guide and opens it. */
  async finishUnfinished(): Promise<void> {
    if (!this.unfinished() || this.hasCapture) return;
    const capture = await this.recovery.takeUp();
    if (!capture) return;
    try {
      await this.control.finishTakenUp();
    } catch (failure) {
      this.recovery.offerAgain(capture);
      throw failure;
    }
  }

  /**
   * The user signed in again after the sign-in was lost while a capture
   * waited to be finished: with the same account it is finished and opened;
   * with another one its guide is not theirs, and it is offered as a guide
   * of its own.
   */
  async finishAfterSignIn({ sameAccount }: SignInRegained): Promise<void> {
    if (!this.unfinished() || this.hasCapture) return;
    if (!sameAccount) {
      this.recovery.asOwnGuide();
      return;
    }
    await this.finishUnfinished();
  }

  /** Drops the capture that did not end: its step files and its draft guide. */
  discardUnfinished(): Promise<void> {
    return this.recovery.discardUnfinished();
  }

  /**
   * A capture under way goes on after a new sign-in: with the same account
   * the uploads held meanwhile go to its guide; with another one they stay
   * held, and its stop offers it as a guide of its own.
   */
  private uploadsAfterSignIn({ sameAccount }: SignInRegained): void {
    const zarn = this.guide.current;
    if (!zarn) return;
    if (sameAccount) this.uploads.resumeAfterSignIn(zarn);
    else this.uploads.forOtherAccount = true;
  }

  private onStepAdded(payload: string): void {
    let step: RecordedStep;
    try {
      step = toRecordedStep(JSON.parse(payload) as StepDto);
    } catch (error) {
      console.debug('step_added dropped:', error);
      return;
    }
    console.log('Step added  message received', step);
    this.list.add(step);
  }

  private onStepUpdated(payload: string): void {
    let dto: StepDto;
    let record: RecordedStep;
    try {
      dto = JSON.parse(payload) as StepDto;
      record = toRecordedStep(dto);
    } catch (error) {
      console.debug('step_updated dropped:', error);
      return;
    }
    console.log('Step update message received', record);
    if (this.relearning && !this.list.find(record.stepNum)) {
      this.waitingUpdates.push(payload); // its step may be in the state being asked
      return;
    }
    const entry = this.list.replace(record.stepNum, (step) => merge(step, record));
    console.log('stepUpdatedMessage.video_status', dto.video_status);
    const zarn = this.guide.current;
    if (zarn) this.uploads.reported(zarn, dto, record.stepNum, entry);
  }

  /** Where the core's recording stands: a capture under way is taken over, one that did not end is offered. */
  private async relearn(): Promise<CaptureState | null> {
    const state = await captureState();
    this.relearning = false;
    const capture = state?.capture;
    if (state?.recording && this.recordingEvents === 0) this.control.flag.set(true);
    if (capture && state?.recording) this.recovery.adopt(capture, state.paused, () => this.control.tookOver());
    else if (capture) this.recovery.found(capture);
    for (const payload of this.waitingUpdates.splice(0)) this.onStepUpdated(payload);
    return state;
  }
}
