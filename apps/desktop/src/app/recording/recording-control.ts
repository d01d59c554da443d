import { HttpErrorResponse } from '@angular/common/http';
import { Injectable, Signal, inject, signal } from '@angular/core';
import { Observable, Subject, filter, firstValueFrom, take } from 'rxjs';

import { SignInLost, SignInState } from '../account/sign-in-state';
import { CaptureTargetType, DesktopCommands } from '../core/desktop-commands';
import { pageLog } from '../core/page-log';
import { permissionsPrecheck } from '../core/permissions-precheck';
import { StreamedSignal } from '../core/streamed-signal';
import { CaptureRecovery, endCapture } from './capture-recovery';
import { CaptureGuide } from './capture-guide';
import { RecordedStep, heldSteps, isFinal, isMissing, missingSteps } from './recorded-step';
import { within } from './request-limits';
import { StepList } from './step-list';
import { StepUploads } from './step-uploads';
import { UploadNetwork } from './upload-network';
import { Zarn, ZarnsService } from './zarns.service';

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

/** What a stop finished and opened: how many steps the capture had, and how many of them the guide lacks. */
export interface CaptureOutcome {
  steps: number;
  missing: number;
  /** The numbers of the steps the guide lacks, in whole or in part; only there when some are. */
  missingSteps?: number[];
  /** Presses the core gave up and made no step of; only there when some were. */
  pressesGivenUp?: number;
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

/** What of a capture has not reached the service: steps whose image did not, and videos of steps whose image did. */
export interface UnsentParts {
  steps: number[];
  videos: number[];
}

/** What of these steps has not reached the service. */
export function unsentParts(steps: readonly RecordedStep[]): UnsentParts {
  const imageSent = (step: RecordedStep) => step.screenshotStatus === 'uploaded';
  return {
    steps: steps.filter((step) => !imageSent(step)).map((step) => step.stepNum),
    videos: steps
      .filter((step) => imageSent(step) && step.videoStatus !== undefined && step.videoStatus !== 'uploaded')
      .map((step) => step.stepNum),
  };
}

/**
 * The guide was not finished: the service did not take every step, or did
 * not finish it. It stays a draft there, and the capture stays the user's to
 * finish again: `held` of its `total` steps are on the service, the rest wait
 * (`unsent` says which).
 */
export class FinishFailure extends Error {
  constructor(
    override readonly cause: unknown,
    readonly held = 0,
    readonly total = 0,
    readonly unsent: UnsentParts = { steps: [], videos: [] },
  ) {
    super(`The guide was not finished: ${cause instanceof Error ? cause.message : failureText(cause)}`);
    this.name = 'FinishFailure';
  }
}

/** The service knows no such guide (any more), or none this account may reach. */
const isGuideGone = (failure: unknown) => failure instanceof HttpErrorResponse && failure.status === 404;

function failureText(failure: unknown): string {
  if (failure instanceof Error) return JSON.stringify({ name: failure.name, message: failure.message });
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

/**
 * Drives the core's recording from this window: start (with its guide),
 * pause, complete, cancel and stop, which waits for the steps' uploads,
 * finishes the guide and opens it.
 */
@Injectable()
export class RecordingControl {
  private readonly zarns = inject(ZarnsService);
  private readonly network = inject(UploadNetwork);
  private readonly list = inject(StepList);
  private readonly uploads = inject(StepUploads);
  private readonly recovery = inject(CaptureRecovery);
  private readonly guide = inject(CaptureGuide);
  private readonly signIn = inject(SignInState);

  private readonly target = signal<CaptureTarget>({});
  /** The core's recording flag, as its `recording` events set it. */
  readonly flag = new StreamedSignal(false);
  /** Set from the start of a start until `start_recording` has answered. */
  private starting: Promise<boolean> | null = null;
  private stopping: Promise<void> | null = null;
  /**
   * A capture was started here and is not yet stopped or cancelled. Stop and
   * Complete follow this rather than the core's flag alone, which also drops
   * when a capture ends by itself (its stream failed).
   */
  private active = false;
  /** Presses of the capture under way that the core gave up (a pause or the stop came before it got to them). */
  private givenUp = 0;
  private readonly _finished = new Subject<CaptureOutcome>();

  readonly recording: Signal<boolean> = this.flag.value;
  /** Each stop that finished a guide, with how many of its steps are missing from it. */
  readonly finished$: Observable<CaptureOutcome> = this._finished.asObservable();

  get selected(): CaptureTarget {
    return this.target();
  }

  /** The target the next start records, and the name its guide gets. */
  chooseTarget(type: CaptureTargetType | undefined, id: number | undefined, name?: string): void {
    this.target.set({ type, id, name });
  }

  /** A capture is starting or running: what a Complete of its panel completes. */
  get hasCapture(): boolean {
    return this.starting !== null || this.active;
  }

  /** This window goes on with a capture under way that it took over. */
  tookOver(): void {
    this.active = true;
    // The recording goes on: its uploads wait out an outage as the starting page's would.
    this.network.setRecording(true);
  }

  /** Counted for the capture this window drives, up to its stop, which the count may follow. */
  pressesGivenUp(count: number): void {
    if (!Number.isInteger(count) || count <= 0) return;
    if (!this.hasCapture && !this.stopping) return;
    console.warn(`${count} presses made no step`);
    this.givenUp += count;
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
    await endCapture();
    if (this.guide.current) await this.zarns.cancelZarn(this.guide.current.id);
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

  /** Finishes the capture taken up after it did not end: its uploads are waited for, its guide finished and opened. */
  finishTakenUp(): Promise<void> {
    return this.stop(false);
  }

  async openZarn(workspaceId: Zarn['workspaceId'], id: Zarn['id']): Promise<void> {
    await DesktopCommands.openUrl(this.zarns.zarnUrl(workspaceId, id));
  }

  private startOnce(): Promise<boolean> {
    const starting = this.start().finally(() => {
      if (this.starting === starting) this.starting = null;
    });
    this.starting = starting;
    return starting;
  }

  /** True once the core has been asked to record. */
  private async start(): Promise<boolean> {
    this.list.set([]);
    if (!(await permissionsPrecheck())) {
      DesktopCommands.showWindow('PermissionsSettings').catch((error: unknown) =>
        console.error('permissions window not shown:', error),
      );
      return false;
    }
    const { type, id, name: targetName } = this.target();
    const name = targetName ?? 'New desktop capture';
    const zarn = await this.zarns.createZarn(name);
    this.guide.current = zarn;
    if ((await DesktopCommands.beginCapture(zarn, name)) === false) {
      this.reset();
      await this.zarns.cancelZarn(zarn.id).catch((error: unknown) => console.error('empty guide not deleted:', error));
      await this.recovery.offerHeldCapture();
      throw new Error('The last capture did not end: finish or discard it before starting a new one');
    }
    this.list.set([]);
    if (type === undefined || type === null) return false;
    if (id === undefined || id === null) return false;
    await DesktopCommands.showWindow({ RecordingPanel: { always_on_top: true } });
    try {
      await DesktopCommands.startRecording(type, id);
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
    const records = firstValueFrom(this.flag.stream.pipe(filter(Boolean), take(1)));
    return within(records, START_CONFIRM_MS, () => false);
  }

  /** A start that did not happen: the panel goes, and the empty guide with it. */
  private async undoStart(): Promise<void> {
    await DesktopCommands.closeWindow({ RecordingPanel: {} }).catch((error: unknown) =>
      console.error('recording panel not closed:', error),
    );
    await endCapture();
    const zarn = this.guide.current;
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
      const zarn = this.guide.current;
      if (!zarn) return;
      if (this.list.steps().length > 0) {
        await sleep(STOP_SETTLE_MS);
        await this.waitForUploads();
        // Without a sign-in nothing can land: the capture waits for the user to sign in again.
        if (!this.uploadsHeld()) await this.uploads.retryFailed(zarn);
        if (this.uploadsHeld()) {
          const ownGuide = this.uploads.forOtherAccount;
          // The capture's record takes over: a sign-in from here on must not send what it will send again.
          this.uploads.forget();
          throw await this.finishFailed(new SignInLost(), ownGuide);
        }
        // Steps the service could not be reached for keep the guide a draft: finished now, it
        // would lack them for good. One the service keeps failing is left out, and told.
        const unreached = this.uploads.unreached();
        if (unreached !== undefined) throw await this.finishFailed(unreached);
        // A video lives only here until the service has it: the guide waits for it, and the capture keeps it.
        const videos = this.uploads.videosNotUploaded();
        if (videos) {
          pageLog.error(`Step videos not uploaded: ${videos.steps.join(', ')}`).catch(() => undefined);
          throw await this.finishFailed(videos.failure);
        }
        console.log('All steps are uploaded, finalizing zarn');
      }
      const steps = this.list.steps();
      const outcome: CaptureOutcome = { steps: steps.length, missing: missingSteps(steps) };
      if (outcome.missing) outcome.missingSteps = steps.filter(isMissing).map((step) => step.stepNum);
      if (this.givenUp) outcome.pressesGivenUp = this.givenUp;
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
      await endCapture();
      await this.openZarn(zarn.workspaceId, zarn.id).catch((error: unknown) =>
        console.error('finished guide not opened:', error),
      );
      this._finished.next(outcome);
    } finally {
      this.reset();
    }
  }

  /**
   * Resolves once every step is final, or once the uploads are held (no
   * sign-in) and none is under way any more. Uploads end by their own
   * limits; a step the core has not reported while nothing uploads for
   * `CORE_REPORT_LIMIT_MS` is given up as failed.
   */
  private waitForUploads(): Promise<void> {
    return new Promise<void>((resolve) => {
      let done = false;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const uploading = () =>
        this.list.steps().some((step) => step.screenshotStatus === 'uploading' || step.videoStatus === 'uploading');
      const onQuiet = () => {
        if (uploading()) timer = setTimeout(onQuiet, CORE_REPORT_LIMIT_MS);
        else if (this.uploadsHeld()) examine();
        else this.giveUpUnreported();
      };
      const examine = () => {
        if (done) return;
        const steps = this.list.steps();
        console.log('Steps_________________________', steps.length, 'steps,', this.list.undone, 'to go');
        clearTimeout(timer);
        if (this.list.undone === 0 || (this.uploadsHeld() && !uploading())) {
          done = true;
          resolve();
          queueMicrotask(() => {
            watch.unsubscribe();
            signInWatch.unsubscribe();
          });
        } else {
          timer = setTimeout(onQuiet, CORE_REPORT_LIMIT_MS);
        }
      };
      const watch = this.list.steps$.subscribe(examine);
      const signInWatch = this.signIn.lost$.subscribe(examine);
    });
  }

  /** The steps' uploads wait: for the user to sign in again, or for the guide of its own the capture is offered as. */
  private uploadsHeld(): boolean {
    return this.signIn.lost() || this.uploads.forOtherAccount;
  }

  /**
   * The guide was not finished: its capture keeps its record and step files
   * and is offered again (finish or discard), in this run and the next; as a
   * guide of its own when its guide is gone or belongs to another account.
   */
  private async finishFailed(failure: unknown, ownGuide = isGuideGone(failure)): Promise<FinishFailure> {
    const steps = this.list.steps();
    const held = heldSteps(steps);
    pageLog
      .error(`The guide was not finished: the service holds ${held} of its ${steps.length} steps, ${steps.length - held} wait`)
      .catch(() => undefined);
    await this.recovery.offerHeldCapture(this.guide.current, ownGuide);
    return new FinishFailure(failure, held, steps.length, unsentParts(steps));
  }

  private giveUpUnreported(): void {
    const steps = this.list.steps().map((step) => {
      const next = { ...step };
      if (!isFinal(step.screenshotStatus)) next.screenshotStatus = 'error';
      if (step.videoStatus !== undefined && !isFinal(step.videoStatus)) next.videoStatus = 'error';
      return next;
    });
    console.error('Steps not reported in time, counted as failed', steps);
    this.list.set(steps);
  }

  private reset(): void {
    this.active = false;
    this.givenUp = 0;
    this.network.setRecording(false);
    this.uploads.forget();
    this.list.set([]);
    this.guide.current = undefined;
  }
}
