import { Injectable, OnDestroy, Signal, inject, signal } from '@angular/core';
import { Observable, Subject, Subscription, filter, firstValueFrom, take } from 'rxjs';

import { isMainWindow } from '../core/bridge';
import {
  CaptureRecord,
  CaptureRecordStep,
  CaptureState,
  CaptureTargetType,
  DesktopCommands,
  UploadMarks,
} from '../core/desktop-commands';
import { DesktopEvent, listenDesktopEvent } from '../core/desktop-event';
import { pageLog } from '../core/page-log';
import { permissionsPrecheck } from '../core/permissions-precheck';
import { StreamedSignal } from '../core/streamed-signal';
import { StepFile, openStepFile, readStepFile } from './step-files';
import { UploadNetwork } from './upload-network';
import { UploadQueue } from './upload-queue';
import { isOutage, isRetriable, within } from './request-limits';
import { ImageStepParams, Zarn, ZarnsService } from './zarns.service';

export type MediaStatus = 'converting' | 'converted' | 'uploading' | 'uploaded' | 'error';

const MEDIA_STATUSES: readonly string[] = ['converting', 'converted', 'uploading', 'uploaded', 'error'];

/** One step record as the core sends it in `step_added` and `step_updated`. */
export interface StepDto {
  step_num?: number | null;
  screenshot_status?: string;
  video_status?: string;
  skip_step?: boolean;
  width?: number;
  height?: number;
  x?: number | null;
  y?: number | null;
}

export interface RecordedStep {
  stepNum: number;
  screenshotStatus?: MediaStatus;
  videoStatus?: MediaStatus;
  dimensions?: { width?: number; height?: number };
  click?: { x?: number | null; y?: number | null };
  /** The service's id of the step, once its image is uploaded. */
  stepId?: string | number;
  /** No image of its own: its video becomes a video slide. */
  isVideo?: boolean;
}

interface MediaUpdate {
  screenshot?: MediaStatus;
  video?: MediaStatus;
  stepId?: string | number;
  isVideo?: boolean;
}

/**
 * How long a video reported for a step the list does not hold waits for that
 * step to be added: ten tries of 1000 ms. A step in the list is waited for
 * until its image upload ends, however long its image takes to be made.
 */
const VIDEO_TRIES = 10;
const VIDEO_TRY_PAUSE_MS = 1000;
/** Step uploads sent side by side while the network is there. */
export const UPLOADS_AT_ONCE = 12;
/** Lets the steps the core makes at stop arrive before the wait looks at the list. */
const STOP_SETTLE_MS = 100;
/**
 * How long the stop waits for the core to report a step while no upload is
 * running; a step still unreported then counts as failed. The core reports
 * each step as made or failed within moments, so this only bounds the case
 * where a report got lost.
 */
export const CORE_REPORT_LIMIT_MS = 15000;
/** How long after `start_recording` answered the core's `recording` true may still be on its way. */
export const START_CONFIRM_MS = 3000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const isMediaStatus = (value: unknown): value is MediaStatus =>
  typeof value === 'string' && MEDIA_STATUSES.includes(value);

/** A step's own progress on the pages is never rolled back by the core reporting the file again. */
const isLocalProgress = (status: MediaStatus | undefined) => status === 'uploading' || status === 'uploaded';

/** The record of a step event; fails on a record the pages cannot use. */
export function toRecordedStep(dto: StepDto): RecordedStep {
  if (dto.step_num === undefined || dto.step_num === null) throw new Error('Step number is required');
  if (dto.screenshot_status !== undefined && !isMediaStatus(dto.screenshot_status)) {
    throw new Error(`Invalid screenshot status: ${dto.screenshot_status}`);
  }
  if (dto.video_status !== undefined && !isMediaStatus(dto.video_status)) {
    throw new Error(`Invalid video status: ${dto.video_status}`);
  }
  const step: RecordedStep = { stepNum: dto.step_num };
  if (dto.screenshot_status !== undefined) step.screenshotStatus = dto.screenshot_status as MediaStatus;
  if (dto.video_status !== undefined) step.videoStatus = dto.video_status as MediaStatus;
  if ('width' in dto) {
    step.dimensions = { width: dto.width, height: dto.height };
    step.click = {};
    if ('x' in dto) step.click.x = dto.x;
    if ('y' in dto) step.click.y = dto.y;
  }
  return step;
}

const isFinal = (status: MediaStatus | undefined) => status === 'uploaded' || status === 'error';

/** Its image uploaded and its video uploaded or absent; "error" counts as done so a failure cannot stall the stop. */
const isDone = (step: RecordedStep) =>
  isFinal(step.screenshotStatus) && (step.videoStatus === undefined || isFinal(step.videoStatus));

/** The video can go: its step has an id to join or is a slide, or it will get neither. */
const readyForVideo = (step: RecordedStep) =>
  step.stepId !== undefined || step.isVideo === true || step.screenshotStatus === 'error' || step.videoStatus === 'error';

const isMissing = (step: RecordedStep) => step.screenshotStatus === 'error' || step.videoStatus === 'error';

/** Steps the guide lacks in part or whole: their image or their video failed. */
export function missingSteps(steps: readonly RecordedStep[]): number {
  return steps.filter(isMissing).length;
}

/** Steps the web service has whole: the image, and the video when the step has one. */
export function heldSteps(steps: readonly RecordedStep[]): number {
  return steps.filter(
    (step) => step.screenshotStatus === 'uploaded' && (step.videoStatus === undefined || step.videoStatus === 'uploaded'),
  ).length;
}

/** The steps of a capture's record, as the pages keep them (records they cannot use left out). */
export function recordedSteps(capture: CaptureRecord): RecordedStep[] {
  return capture.steps.map(adoptedStep).filter((step): step is RecordedStep => step !== null);
}

/** What a stop finished and opened: how many steps the capture had, and how many of them the guide lacks. */
export interface CaptureOutcome {
  steps: number;
  missing: number;
  /** Presses the core gave up and made no step of; only there when some were. */
  pressesGivenUp?: number;
}

/** A step of the capture's record as the pages keep it: the core's record with the pages' own marks. */
function adoptedStep(record: CaptureRecordStep): RecordedStep | null {
  let step: RecordedStep;
  try {
    step = toRecordedStep(record as StepDto);
  } catch {
    return null;
  }
  // Only what landed counts: a step whose upload failed is tried again.
  const marks = record.pages ?? {};
  if (marks.screenshotStatus === 'uploaded') step.screenshotStatus = 'uploaded';
  if (marks.videoStatus === 'uploaded') {
    if (step.stepNum === 0) delete step.videoStatus;
    else step.videoStatus = 'uploaded';
  }
  if (marks.stepId !== undefined) step.stepId = marks.stepId;
  if (marks.isVideo !== undefined) step.isVideo = marks.isVideo;
  return step;
}

/** What the next start records: a kind of target, its id, and the name of its guide. */
interface CaptureTarget {
  type?: CaptureTargetType;
  id?: number;
  name?: string;
}

/** The core did not start recording; most often a permission went missing. */
export class StartRefused extends Error {
  constructor(readonly permissionsMissing: boolean) {
    super(
      permissionsMissing
        ? 'The capture did not start: the screen recording and accessibility permissions are needed'
        : 'The capture did not start',
    );
    this.name = 'StartRefused';
  }
}

async function startRefused(): Promise<StartRefused> {
  return new StartRefused(!(await permissionsPrecheck().catch(() => true)));
}

/**
 * The guide was not finished: the service did not take every step, or did
 * not finish it. It stays a draft there, and the capture stays the user's to
 * finish again: `held` of its `total` steps are on the service, the rest wait.
 */
export class FinishFailure extends Error {
  constructor(
    override readonly cause: unknown,
    readonly held = 0,
    readonly total = 0,
  ) {
    super(`The guide was not finished: ${cause instanceof Error ? cause.message : failureText(cause)}`);
    this.name = 'FinishFailure';
  }
}

function failureText(failure: unknown): string {
  if (failure instanceof Error) return JSON.stringify({ name: failure.name, message: failure.message });
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

/**
 * The page side of a recording: drives the core's recording, keeps the steps
 * from the core's step events, uploads each step's files as soon as they are
 * ready, and at the end finishes the guide and opens it. A window that holds
 * no guide (the recording panel) only follows the steps.
 */
@Injectable({ providedIn: 'root' })
export class RecorderService implements OnDestroy {
  private readonly zarns = inject(ZarnsService);
  private readonly network = inject(UploadNetwork);
  /** Steps whose image or video upload failed in a way that may pass: the finish tries them once more. */
  private readonly failedUploads = new Map<number, { image?: StepDto; video?: boolean; failure?: unknown }>();
  /** Upload marks on their way into the capture's record. */
  private readonly savingMarks = new Set<Promise<void>>();
  /** Every step upload of the step events goes through it. */
  private readonly uploads = new UploadQueue(UPLOADS_AT_ONCE, () => this.network.waitingForNetwork());
  /**
   * Videos reported before their step could take them (no step id nor slide
   * mark yet): each is queued when a change of its step makes it ready.
   * `unknown`: the step is not in the list; it is given up when that lasts.
   */
  private readonly waitingVideos = new Map<number, { zarn: Zarn; unknown?: ReturnType<typeof setTimeout> }>();

  private readonly target = signal<CaptureTarget>({});
  private readonly _recording = new StreamedSignal(false);
  /**
   * The list is changed in place and set again, and found by step number, so
   * that a step event costs the same with 10 steps as with 1000.
   */
  private readonly _stepsState = new StreamedSignal<readonly RecordedStep[]>([], { changedInPlace: true });
  private list: RecordedStep[] = [];
  /** Where each step number first stands in the list. */
  private readonly positions = new Map<number, number>();
  private readonly _missing = signal(0);
  /** Steps not `isDone`: the stop waits until there are none. */
  private undone = 0;
  private zarn?: Zarn;
  /** Set from the start of a start until `start_recording` has answered. */
  private starting: Promise<boolean> | null = null;
  private stopping: Promise<void> | null = null;
  /**
   * A capture was started here and is not yet stopped or cancelled. Stop and
   * Complete follow this rather than the core's flag alone, which also drops
   * when a capture ends by itself (its stream failed).
   */
  private active = false;
  private readonly events = new Subscription();
  private readonly _finished = new Subject<CaptureOutcome>();
  /** Until the core has said where the recording stands, updates of steps not yet known wait. */
  private relearning = true;
  private readonly waitingUpdates: string[] = [];
  private recordingEvents = 0;
  private readonly _unfinished = signal<CaptureRecord | null>(null);
  /** Presses of the capture under way that the core gave up (a pause or the stop came before it got to them). */
  private pressesGivenUp = 0;

  /** The core's recording flag. */
  readonly recording: Signal<boolean> = this._recording.value;
  /** The steps of the current recording, in the order the core added them. */
  readonly steps: Signal<readonly RecordedStep[]> = this._stepsState.value;
  readonly recording$: Observable<boolean> = this._recording.stream;
  readonly stepsState$: Observable<readonly RecordedStep[]> = this._stepsState.stream;
  /** How many steps the guide will lack (`missingSteps` of the list), kept as the steps change. */
  readonly missing: Signal<number> = this._missing.asReadonly();
  /** Some step upload waits for the network to come back. */
  readonly waitingForNetwork: Signal<boolean> = this.network.waitingForNetwork;
  /** Each stop that finished a guide, with how many of its steps are missing from it. */
  readonly finished$: Observable<CaptureOutcome> = this._finished.asObservable();
  /** A capture that did not end (the program or its page was cut off): the user finishes or discards it. */
  readonly unfinished: Signal<CaptureRecord | null> = this._unfinished.asReadonly();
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
          this._recording.set(recording);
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
        next: (count) => this.onPressesGivenUp(count),
        error: failed(DesktopEvent.PressesGivenUp),
      }),
    );
    this.events.add(
      listenDesktopEvent(DesktopEvent.StepUpdated).subscribe({
        next: (payload) => void this.onStepUpdated(payload),
        error: failed(DesktopEvent.StepUpdated),
      }),
    );
    this.relearned = this.relearn();
    this.network.onAway(() => this.uploads.startWaiting());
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
    return this.target().type;
  }

  get selectedTarget(): number | undefined {
    return this.target().id;
  }

  /** The name of the next guide. */
  get selectedTargetName(): string | undefined {
    return this.target().name;
  }

  /** The target the next start records, and the name its guide gets. */
  chooseTarget(type: CaptureTargetType | undefined, id: number | undefined, name?: string): void {
    this.target.set({ type, id, name });
  }

  /** A capture is starting or running: what a Complete of its panel completes. */
  get hasCapture(): boolean {
    return this.starting !== null || this.active;
  }

  /**
   * Stops a running recording, otherwise starts one. A stop that arrives while
   * a start is still under way (the panel is already shown, the core has not
   * said it records yet) is taken as a stop once that start is through.
   */
  async toggleRecording(): Promise<void> {
    try {
      if (this.starting) {
        const started = await this.starting.catch(() => false);
        if (started) await this.stopRecording();
      } else if (this.active || this.recording()) {
        await this.stopRecording();
      } else {
        await this.startOnce();
      }
    } catch (failure) {
      pageLog.error(`ERROR - ${failureText(failure)}`).catch(() => undefined);
      throw failure;
    }
  }

  /**
   * The panel's Complete: stops the capture under way, and never starts one
   * (a second Complete, or one that comes after the capture was stopped, does nothing).
   */
  async completeRecording(): Promise<void> {
    if (!this.hasCapture) {
      console.debug('Complete without a capture under way, ignored');
      return;
    }
    await this.toggleRecording();
  }

  async cancelRecording(): Promise<void> {
    if (this.starting) await this.starting.catch(() => false);
    await DesktopCommands.closeWindow({ RecordingPanel: {} });
    await DesktopCommands.stopRecording();
    await this.endCapture();
    if (this.zarn) await this.zarns.cancelZarn(this.zarn.id);
    this.reset();
  }

  /** The service keeps no pause state: the core does. */
  async pauseRecording(paused: boolean): Promise<void> {
    await DesktopCommands.pauseRecording(paused);
  }

  /** One stop at a time: a second stop while the first waits for the uploads joins it. */
  stopRecording(): Promise<void> {
    if (!this.stopping) {
      this.stopping = this.stop().finally(() => (this.stopping = null));
    }
    return this.stopping;
  }

  async openZarn(workspaceId: Zarn['workspaceId'], id: Zarn['id']): Promise<void> {
    await DesktopCommands.openUrl(this.zarns.zarnUrl(workspaceId, id));
  }

  // Start and stop

  private startOnce(): Promise<boolean> {
    const starting = this.start().finally(() => {
      if (this.starting === starting) this.starting = null;
    });
    this.starting = starting;
    return starting;
  }

  /** True once the core has been asked to record. */
  private async start(): Promise<boolean> {
    this.setSteps([]);
    if (!(await permissionsPrecheck())) {
      DesktopCommands.showWindow('PermissionsSettings').catch((error: unknown) =>
        console.error('permissions window not shown:', error),
      );
      return false;
    }
    const name = this.selectedTargetName ?? 'New desktop capture';
    this.zarn = await this.zarns.createZarn(name);
    if ((await DesktopCommands.beginCapture(this.zarn, name)) === false) {
      const zarn = this.zarn;
      this.reset();
      await this.zarns.cancelZarn(zarn.id).catch((error: unknown) => console.error('empty guide not deleted:', error));
      await this.offerHeldCapture();
      throw new Error('The last capture did not end: finish or discard it before starting a new one');
    }
    this.setSteps([]);
    if (this.targetType === undefined || this.targetType === null) return false;
    if (this.selectedTarget === undefined || this.selectedTarget === null) return false;
    await DesktopCommands.showWindow({ RecordingPanel: { always_on_top: true } });
    try {
      await DesktopCommands.startRecording(this.targetType, this.selectedTarget);
      // The core answers a start it refused (a permission went missing) like any other; only its flag tells.
      if (!(await this.coreRecords())) throw await startRefused();
    } catch (failure) {
      await this.undoStart();
      throw failure;
    }
    this.active = true;
    this.network.setRecording(true);
    return true;
  }

  /** Whether the core's `recording` true has come, waiting a little for it. */
  private coreRecords(): Promise<boolean> {
    const records = firstValueFrom(this._recording.stream.pipe(filter(Boolean), take(1)));
    return within(records, START_CONFIRM_MS, () => false);
  }

  /** A start that did not happen: the panel goes, and the empty guide with it. */
  private async undoStart(): Promise<void> {
    await DesktopCommands.closeWindow({ RecordingPanel: {} }).catch((error: unknown) =>
      console.error('recording panel not closed:', error),
    );
    await this.endCapture();
    const zarn = this.zarn;
    this.reset();
    if (zarn) await this.zarns.cancelZarn(zarn.id).catch((error: unknown) => console.error('empty guide not deleted:', error));
  }

  /**
   * Always ends, and always back in the idle state: the panel and the core
   * are told to stop (a failure there is logged and the stop goes on), the
   * steps' uploads are waited for within their bounds, the guide is finished
   * with what landed and opened once the service has finished it. A failed
   * finish opens nothing and fails with `FinishFailure`.
   */
  private async stop(coreRecords = true): Promise<void> {
    this.active = false;
    this.network.setRecording(false);
    try {
      if (coreRecords) {
        await DesktopCommands.closeWindow({ RecordingPanel: {} }).catch((error: unknown) =>
          console.error('recording panel not closed:', error),
        );
        await DesktopCommands.stopRecording().catch((error: unknown) => console.error('stop_recording failed:', error));
      }
      const zarn = this.zarn;
      if (!zarn) return;
      if (this.steps().length > 0) {
        await sleep(STOP_SETTLE_MS);
        await this.waitForUploads();
        await this.retryFailedUploads(zarn);
        // Steps the service could not be reached for keep the guide a draft: finished now, it
        // would lack them for good. One the service keeps failing is left out, and told.
        const unreached = [...this.failedUploads.values()].find((step) => isOutage(step.failure));
        if (unreached) throw await this.finishFailed(unreached.failure);
        console.log('All steps are uploaded, finalizing zarn');
      }
      const outcome: CaptureOutcome = { steps: this.steps().length, missing: missingSteps(this.steps()) };
      if (this.pressesGivenUp) outcome.pressesGivenUp = this.pressesGivenUp;
      if (outcome.missing) {
        pageLog
          .error(`Finishing the guide without ${outcome.missing} of its ${outcome.steps} steps`)
          .catch(() => undefined);
      }
      try {
        await this.zarns.finalizeZarn(zarn.id);
      } catch (failure) {
        throw await this.finishFailed(failure);
      }
      await this.endCapture();
      await this.openZarn(zarn.workspaceId, zarn.id).catch((error: unknown) =>
        console.error('finished guide not opened:', error),
      );
      this._finished.next(outcome);
    } finally {
      this.reset();
    }
  }

  /**
   * Resolves once every step is final. Uploads end by their own limits; a
   * step the core has not reported while nothing uploads for
   * `CORE_REPORT_LIMIT_MS` is given up as failed.
   */
  private waitForUploads(): Promise<void> {
    return new Promise<void>((resolve) => {
      let done = false;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const uploading = () =>
        this.steps().some((step) => step.screenshotStatus === 'uploading' || step.videoStatus === 'uploading');
      const onQuiet = () => {
        if (uploading()) timer = setTimeout(onQuiet, CORE_REPORT_LIMIT_MS);
        else this.giveUpUnreported();
      };
      const watch = this._stepsState.stream.subscribe((steps) => {
        if (done) return;
        console.log('Steps_________________________', steps.length, 'steps,', this.undone, 'to go');
        clearTimeout(timer);
        if (this.undone === 0) {
          done = true;
          resolve();
          queueMicrotask(() => watch.unsubscribe());
        } else {
          timer = setTimeout(onQuiet, CORE_REPORT_LIMIT_MS);
        }
      });
    });
  }

  /**
   * The guide was not finished: its capture keeps its record and step files
   * and is offered again (finish or discard), in this run and the next.
   */
  private async finishFailed(failure: unknown): Promise<FinishFailure> {
    const steps = this.steps();
    const held = heldSteps(steps);
    pageLog
      .error(`The guide was not finished: the service holds ${held} of its ${steps.length} steps, ${steps.length - held} wait`)
      .catch(() => undefined);
    await this.offerHeldCapture(this.zarn);
    return new FinishFailure(failure, held, steps.length);
  }

  private giveUpUnreported(): void {
    const steps = this.steps().map((step) => {
      const next = { ...step };
      if (!isFinal(step.screenshotStatus)) next.screenshotStatus = 'error';
      if (step.videoStatus !== undefined && !isFinal(step.videoStatus)) next.videoStatus = 'error';
      return next;
    });
    console.error('Steps not reported in time, counted as failed', steps);
    this.setSteps(steps);
  }

  /** One more try, each request once, of every step upload that failed; the statuses then say what landed. */
  private async retryFailedUploads(zarn: Zarn): Promise<void> {
    const failed = [...this.failedUploads];
    this.failedUploads.clear();
    if (failed.length === 0) return;
    console.warn(`Trying the uploads of ${failed.length} steps once more`);
    this.network.setLastTry(true);
    try {
      await Promise.all(
        failed.map(async ([stepNum, { image, video }]) => {
          const entry = this.find(stepNum);
          if (!entry) return;
          if (image) await this.uploadImage(zarn, entry, image);
          if (video) {
            this.replace(stepNum, (step) => ({ ...step, videoStatus: 'converted' }));
            await this.uploadVideo(zarn, stepNum);
          }
        }),
      );
    } finally {
      this.network.setLastTry(false);
    }
  }

  private reset(): void {
    this.active = false;
    this.pressesGivenUp = 0;
    this.network.setRecording(false);
    this.failedUploads.clear();
    this.setSteps([]);
    this.zarn = undefined;
  }

  // Steps

  /** The whole list anew (a start, a stop, a capture adopted); the step events change it one entry at a time. */
  private setSteps(steps: readonly RecordedStep[]): void {
    this.list = [];
    this.positions.clear();
    this._missing.set(0);
    this.undone = 0;
    for (const step of steps) this.append(step);
    // A video whose step is gone waits for nothing any more.
    for (const [stepNum, waiting] of this.waitingVideos) {
      if (this.find(stepNum)) continue;
      clearTimeout(waiting.unknown);
      this.waitingVideos.delete(stepNum);
    }
    this.publishSteps();
  }

  /** Only the count: the list itself would make every change cost more as the capture grows. */
  private publishSteps(): void {
    this._stepsState.set(this.list);
    console.debug('Steps state', this.list.length);
  }

  private append(added: RecordedStep): void {
    // The core may report a step's video before the step itself: the stop waits for that video too.
    const step = this.waitingVideos.has(added.stepNum) && !added.videoStatus ? { ...added, videoStatus: 'converted' as const } : added;
    if (!this.positions.has(step.stepNum)) this.positions.set(step.stepNum, this.list.length);
    this.list.push(step);
    if (this.waitingVideos.size > 0) this.videoStepChanged(step);
    if (isMissing(step)) this._missing.update((n) => n + 1);
    if (!isDone(step)) this.undone++;
  }

  private find(stepNum: number): RecordedStep | undefined {
    const index = this.positions.get(stepNum);
    return index === undefined ? undefined : this.list[index];
  }

  private replace(stepNum: number, change: (step: RecordedStep) => RecordedStep): RecordedStep | undefined {
    const index = this.positions.get(stepNum);
    if (index === undefined) return undefined;
    const before = this.list[index];
    const changed = change(before);
    this.list[index] = changed;
    const missing = Number(isMissing(changed)) - Number(isMissing(before));
    if (missing) this._missing.update((n) => n + missing);
    this.undone += Number(!isDone(changed)) - Number(!isDone(before));
    if (this.waitingVideos.size > 0) this.videoStepChanged(changed);
    this.publishSteps();
    return changed;
  }

  /** Counted for the capture this window drives, up to its stop, which the count may follow. */
  private onPressesGivenUp(count: number): void {
    if (!Number.isInteger(count) || count <= 0) return;
    if (!this.hasCapture && !this.stopping) return;
    console.warn(`${count} presses made no step`);
    this.pressesGivenUp += count;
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
    this.append(step);
    this.publishSteps();
  }

  private async onStepUpdated(payload: string): Promise<void> {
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
    if (this.relearning && !this.find(record.stepNum)) {
      this.waitingUpdates.push(payload); // its step may be in the state being asked
      return;
    }
    const entry = this.replace(record.stepNum, (step) => merge(step, record));

    const zarn = this.zarn;
    if (dto.screenshot_status === 'converted' && entry?.screenshotStatus && !isLocalProgress(entry.screenshotStatus) && zarn) {
      this.queueImage(zarn, entry, dto);
    }
    console.log('stepUpdatedMessage.video_status', dto.video_status);
    if (dto.video_status === 'converted' && zarn) this.queueVideo(zarn, record.stepNum);
  }

  /** Marked as under way at once, so that the core reporting the file again queues nothing more. */
  private queueImage(zarn: Zarn, entry: RecordedStep, dto: StepDto): void {
    this.updateStepMediaStatus(entry.stepNum, { screenshot: 'uploading' });
    this.uploads.add(() => this.uploadImage(zarn, this.find(entry.stepNum) ?? entry, dto));
  }

  /** The video goes once its step can take it; until then it waits for a change of its step, not on a clock. */
  private queueVideo(zarn: Zarn, stepNum: number): void {
    const entry = this.find(stepNum);
    if (entry && isLocalProgress(entry.videoStatus)) {
      console.debug(`Video of step ${stepNum} already handled`);
      return;
    }
    if (entry && readyForVideo(entry)) {
      this.uploads.add(() => this.uploadVideo(zarn, stepNum));
      return;
    }
    if (this.waitingVideos.has(stepNum)) return;
    const waiting: { zarn: Zarn; unknown?: ReturnType<typeof setTimeout> } = { zarn };
    if (!entry) {
      waiting.unknown = setTimeout(() => {
        if (this.waitingVideos.get(stepNum) !== waiting || this.find(stepNum)) return;
        this.waitingVideos.delete(stepNum);
        console.error(`Video of step ${stepNum} given up: its step has no id`);
      }, VIDEO_TRIES * VIDEO_TRY_PAUSE_MS);
    }
    console.debug(`Video of step ${stepNum}: waiting for its step's image`);
    this.waitingVideos.set(stepNum, waiting);
  }

  /** A change of a step whose video waits: the video goes once the step is ready for it. */
  private videoStepChanged(step: RecordedStep): void {
    const waiting = this.waitingVideos.get(step.stepNum);
    if (!waiting || !readyForVideo(step)) return;
    clearTimeout(waiting.unknown);
    this.waitingVideos.delete(step.stepNum);
    this.uploads.add(() => this.uploadVideo(waiting.zarn, step.stepNum));
  }

  /** Sets a step's statuses; step 0's video counts as absent from the start of its upload, unless it failed. */
  private updateStepMediaStatus(stepNum: number, update: MediaUpdate): void {
    this.saveMarks(stepNum, update);
    this.replace(stepNum, (step) => {
      const next = { ...step };
      if (update.screenshot !== undefined) next.screenshotStatus = update.screenshot;
      if (update.video !== undefined) {
        // A failure stays, so that it is counted.
        if (stepNum === 0 && update.video !== 'error') delete next.videoStatus;
        else next.videoStatus = update.video;
      }
      if (update.stepId !== undefined) next.stepId = update.stepId;
      if (update.isVideo !== undefined) next.isVideo = update.isVideo;
      return next;
    });
  }

  /** The outcome of an upload goes into the capture's record, so that nothing is sent twice after a reload or a crash. */
  private saveMarks(stepNum: number, update: MediaUpdate): void {
    if (!this.zarn) return;
    const marks: UploadMarks = {};
    const final = (status: MediaStatus | undefined) => (status === 'uploaded' || status === 'error' ? status : undefined);
    if (final(update.screenshot)) marks.screenshotStatus = final(update.screenshot);
    if (final(update.video)) marks.videoStatus = final(update.video);
    if (update.stepId !== undefined) marks.stepId = update.stepId;
    if (update.isVideo !== undefined) marks.isVideo = update.isVideo;
    if (Object.keys(marks).length === 0) return;
    const saving = DesktopCommands.saveStepUpload(stepNum, marks)
      .catch((error: unknown) => console.error(`upload of step ${stepNum} not recorded:`, error))
      .finally(() => this.savingMarks.delete(saving));
    this.savingMarks.add(saving);
  }

  private async endCapture(): Promise<void> {
    await DesktopCommands.endCapture().catch((error: unknown) => console.error('end_capture failed:', error));
  }

  // Going on after a reload, and captures that did not end

  private async relearn(): Promise<CaptureState | null> {
    let state: CaptureState | null = null;
    try {
      state = await DesktopCommands.getCaptureState();
    } catch (error) {
      console.error('The capture state could not be asked:', error);
    }
    this.relearning = false;
    const capture = state?.capture;
    if (state?.recording && this.recordingEvents === 0) this._recording.set(true);
    if (capture && state?.recording) this.adopt(capture, state.paused);
    else if (capture && isMainWindow()) {
      this._unfinished.set(capture);
      console.info(`A capture did not end: ${capture.steps.length} steps`);
    }
    for (const payload of this.waitingUpdates.splice(0)) void this.onStepUpdated(payload);
    return state;
  }

  /**
   * The capture the core holds and no recording uses (its guide not finished)
   * is offered to the user, who finishes or discards it before a new one
   * begins. `guide` stands in for a record that has none (one that could not
   * be read, whose steps go to a guide made for them).
   */
  private async offerHeldCapture(guide?: Zarn): Promise<void> {
    if (!isMainWindow()) return;
    await Promise.allSettled([...this.savingMarks]);
    let state: CaptureState | null = null;
    try {
      state = await DesktopCommands.getCaptureState();
    } catch (error) {
      console.error('The capture state could not be asked:', error);
    }
    const capture = state && !state.recording ? state.capture : null;
    if (!capture) return;
    this._unfinished.set(capture.guide || !guide ? capture : { ...capture, guide });
    console.info(`A capture waits to be finished again: ${capture.steps.length} steps`);
  }

  /** The steps of the record, with any the events brought meanwhile. */
  private takeSteps(capture: CaptureRecord): RecordedStep[] {
    const steps = recordedSteps(capture);
    const known = new Set(steps.map((step) => step.stepNum));
    const merged = [...steps, ...this.steps().filter((step) => !known.has(step.stepNum))];
    this.setSteps(merged);
    return merged;
  }

  /** A capture under way when this page loaded: its steps, and in the main window its guide and uploads. */
  private adopt(capture: CaptureRecord, paused: boolean): void {
    const steps = this.takeSteps(capture);
    if (!isMainWindow()) return;
    this.zarn = capture.guide as Zarn;
    this.active = true;
    // The recording goes on: its uploads wait out an outage as the starting page's would.
    this.network.setRecording(true);
    pageLog
      .info(`The page was loaded again during a capture: ${steps.length} steps relearned${paused ? ', paused' : ''}`)
      .catch(() => undefined);
    this.resumeUploads(this.zarn, capture.steps);
  }

  /** Uploads what the record has ready and not yet sent, as the step events would have. */
  private resumeUploads(zarn: Zarn, records: readonly CaptureRecordStep[]): void {
    for (const record of records) {
      const entry = this.find(record.step_num);
      if (entry?.screenshotStatus === 'converted') this.queueImage(zarn, entry, record as StepDto);
      if (entry?.videoStatus === 'converted') this.queueVideo(zarn, record.step_num);
    }
  }

  /** Uploads the steps on disk of the capture that did not end to its guide, finishes the guide and opens it. */
  async finishUnfinished(): Promise<void> {
    const capture = this._unfinished();
    if (!capture || this.hasCapture) return;
    this._unfinished.set(null);
    try {
      // Step files without a readable record have no guide yet: they get one of their own,
      // which the core keeps in their new record, so a failed finish goes on with it.
      if (capture.guide) {
        this.zarn = capture.guide as Zarn;
      } else {
        const name = capture.name || 'New desktop capture';
        this.zarn = await this.zarns.createZarn(name);
        await DesktopCommands.adoptCapture(this.zarn, name);
      }
    } catch (failure) {
      this._unfinished.set(capture);
      throw failure;
    }
    const steps = this.takeSteps(capture);
    pageLog.info(`Finishing a capture that did not end, with its ${steps.length} steps on disk`).catch(() => undefined);
    this.resumeUploads(this.zarn, capture.steps);
    try {
      await this.stop(false);
    } catch (failure) {
      if (!this._unfinished()) this._unfinished.set(capture);
      throw failure;
    }
  }

  /** Drops the capture that did not end: its step files and its draft guide. */
  async discardUnfinished(): Promise<void> {
    const capture = this._unfinished();
    if (!capture) return;
    this._unfinished.set(null);
    pageLog.info(`A capture that did not end was discarded, with its ${capture.steps.length} steps`).catch(() => undefined);
    await this.endCapture();
    if (!capture.guide) return;
    await this.zarns.cancelZarn(capture.guide.id).catch((error: unknown) => console.error('draft guide not deleted:', error));
  }

  private async uploadImage(zarn: Zarn, entry: RecordedStep, dto: StepDto): Promise<void> {
    const stepNum = entry.stepNum;
    const params: ImageStepParams = {
      orderId: stepNum,
      x: entry.click?.x,
      y: entry.click?.y,
      width: entry.dimensions?.width,
      height: entry.dimensions?.height,
      title: String(dto.step_num),
      website: '',
      domain: '',
    };
    this.updateStepMediaStatus(stepNum, { screenshot: 'uploading' });
    try {
      const image = await readStepFile(stepNum, 'webp');
      if (image.size > 0 && dto.skip_step !== true) {
        const { id } = await this.zarns.addImageStepBlob(zarn.id, image, params);
        this.updateStepMediaStatus(stepNum, { screenshot: 'uploaded', stepId: id });
      } else {
        // A placeholder: no image of its own, its video becomes a slide.
        this.updateStepMediaStatus(stepNum, { screenshot: 'uploaded', isVideo: true });
      }
    } catch (error) {
      console.error(`Image of step ${stepNum} not uploaded:`, error);
      if (isRetriable(error)) this.uploadFailed(stepNum, { image: dto, failure: error });
      this.updateStepMediaStatus(stepNum, { screenshot: 'error' });
    }
  }

  /** Sends a step's video, to its step's id or as a slide; a step that got neither gives its video up. */
  private async uploadVideo(zarn: Zarn, stepNum: number): Promise<void> {
    const entry = this.find(stepNum);
    if (entry && isLocalProgress(entry.videoStatus)) {
      console.debug(`Video of step ${stepNum} already handled`);
      return;
    }
    if (entry?.videoStatus === 'error' && entry.screenshotStatus !== 'error') return; // given up by the stop
    if (!entry || (!entry.stepId && !entry.isVideo)) {
      // Its image failed: no step to join, unless the finish's last try lands it.
      if (this.failedUploads.get(stepNum)?.image) this.uploadFailed(stepNum, { video: true });
      console.error(`Video of step ${stepNum} given up: its step has no id`);
      this.updateStepMediaStatus(stepNum, { video: 'error' });
      return;
    }
    console.debug('step id', entry.stepId);
    console.debug('isVideo', entry.isVideo);
    this.updateStepMediaStatus(stepNum, { video: 'uploading' });
    let video: StepFile;
    try {
      video = await openStepFile(stepNum, 'mp4');
    } catch {
      // A short video is removed by the core after it reported it: nothing to upload.
      console.log('Video file not found, skipping');
      this.updateStepMediaStatus(stepNum, { video: 'uploaded' });
      return;
    }
    try {
      if (video.size > 0) {
        if (entry.stepId) await this.zarns.addVideoToStep(zarn.id, entry.stepId, video);
        else await this.zarns.addVideoSlideToZarn({ slide: stepNum, zarnId: zarn.id, video });
      }
      this.updateStepMediaStatus(stepNum, { video: 'uploaded' });
    } catch (error) {
      console.error(`Video of step ${stepNum} not uploaded:`, error);
      if (isRetriable(error)) this.uploadFailed(stepNum, { video: true, failure: error });
      this.updateStepMediaStatus(stepNum, { video: 'error' });
    }
  }

  /** Kept for the finish's last try, while a guide is held. */
  private uploadFailed(stepNum: number, what: { image?: StepDto; video?: boolean; failure?: unknown }): void {
    if (!this.zarn) return;
    this.failedUploads.set(stepNum, { ...this.failedUploads.get(stepNum), ...what });
  }
}

/** Every field the record carries replaces the entry's; dimensions and click merge field by field. */
function merge(step: RecordedStep, record: RecordedStep): RecordedStep {
  const next: RecordedStep = { ...step };
  if ('screenshotStatus' in record && !isLocalProgress(step.screenshotStatus)) next.screenshotStatus = record.screenshotStatus;
  if ('videoStatus' in record && !isLocalProgress(step.videoStatus)) next.videoStatus = record.videoStatus;
  if (record.dimensions) next.dimensions = { ...step.dimensions, ...record.dimensions };
  if (record.click) next.click = { ...step.click, ...record.click };
  return next;
}
