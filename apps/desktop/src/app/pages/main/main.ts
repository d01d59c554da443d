import { ChangeDetectionStrategy, Component, DestroyRef, computed, inject, signal } from '@angular/core';
import { takeUntilDestroyed } from '@angular/core/rxjs-interop';
import { TranslatePipe } from '@ngx-translate/core';
import { Subscription } from 'rxjs';

import { SignInRegained, SignInState } from '../../account/sign-in-state';
import { SignInService } from '../../account/sign-in.service';
import { DesktopCommands } from '../../core/desktop-commands';
import { DesktopMessageType, MessagingService, TargetPickerResult } from '../../core/messaging.service';
import { pageLog } from '../../core/page-log';
import { permissionsPrecheck } from '../../core/permissions-precheck';
import { APP_URL } from '../../core/tokens';
import { UpdateStatus } from '../../updates/update-status/update-status';
import { UserTexts, namedSteps, unsentText } from '../../core/user-texts';
import { FinishFailure, RecorderService, StartRefused, heldSteps, recordedSteps } from '../../recording/recorder.service';
import { NotificationsService, ZV_UI } from '../../ui/zv-ui';
import { AccountLoading } from './account-loading';
import { countdown$, countdownProgress$ } from './countdown';
import { FoldersList } from './folders-list/folders-list';
import { errorJson, toggleUnderLock } from './toggle-lock';
import { WorkspacesList } from './workspaces-list/workspaces-list';

/** What the status area shows, tested in this order. */
export type MainStatus = 'signedOut' | 'unfinished' | 'idle' | 'recording' | 'finishing' | 'blank';

/**
 * The signed-in main window: workspace and folder choice, the capture button
 * with its countdown, and the status of the capture. It is also the one page
 * that acts on the other windows' messages. The recording itself belongs to
 * the recorder service; the page calls it and shows its state.
 */
@Component({
  selector: 'app-main',
  imports: [...ZV_UI, TranslatePipe, UpdateStatus, WorkspacesList, FoldersList],
  providers: [MessagingService],
  templateUrl: './main.html',
  styleUrl: './main.css',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { 'data-page': 'main' },
})
export class Main {
  private readonly recorder = inject(RecorderService);
  private readonly messaging = inject(MessagingService);
  private readonly notifications = inject(NotificationsService);
  private readonly account = inject(AccountLoading);
  private readonly signInState = inject(SignInState);
  private readonly signIn = inject(SignInService);
  private readonly texts = inject(UserTexts);
  protected readonly appUrl = inject(APP_URL);

  /** A start or stop begun here (or by the panel's Complete) is still running. */
  readonly locked = signal(false);
  /** The countdown button stands in for the capture button. */
  readonly showCountdown = signal(false);
  /** Latest countdown value; null before the first. */
  readonly countdown = signal<number | null>(null);
  readonly countdownProgress = signal(1);

  /** The recorder's flag, as the core reported it. */
  readonly recording = this.recorder.recording;
  readonly stepsCount = computed(() => this.recorder.steps().length);
  /** Uploads wait for the network: said in place of the status's second line. */
  readonly waitingForNetwork = this.recorder.waitingForNetwork;
  readonly isRecording = computed(() => this.recording() && !this.locked());
  readonly isFinishing = computed(() => !this.recording() && this.locked() && this.stepsCount() > 0);
  /** A capture that did not end, waiting for the user to finish or discard it. */
  readonly unfinished = this.recorder.unfinished;
  /**
   * What the offer of that capture says: cut off (the program or its page
   * ended), not finished (the service did not take it all), damaged (its
   * record could not be read; only its step files are left), or for a guide
   * of its own (its guide is gone, or another account signed in).
   */
  readonly unfinishedOffer = computed(() => {
    const capture = this.unfinished();
    if (!capture) return null;
    const steps = recordedSteps(capture);
    const held = heldSteps(steps);
    const kind = capture.damaged ? 'damaged' : capture.guide === null ? 'ownGuide' : capture.cut_off ? 'cutOff' : 'notFinished';
    return { kind, total: steps.length, held, waiting: steps.length - held };
  });
  /** A sign-in under way from this page, and why the last one ended without tokens. */
  readonly signingIn = this.signIn.signingIn;
  readonly signInProblem = this.signIn.problem;
  protected readonly signedOutText = this.texts.get('signIn.lost');
  /** Signed out while a capture records, uploads or waits to be finished: the user is asked to sign in again. */
  readonly signedOut = computed(
    () => this.signInState.lost() && (this.recording() || this.stepsCount() > 0 || this.locked() || !!this.unfinished()),
  );
  readonly status = computed<MainStatus>(() => {
    if (this.signedOut()) return 'signedOut';
    if (this.unfinished()) return 'unfinished';
    if (!this.recording() && this.stepsCount() === 0) return 'idle';
    if (this.isRecording()) return 'recording';
    if (this.isFinishing()) return 'finishing';
    return 'blank';
  });

  private countdownRun: Subscription | null = null;
  /** Toggles still running: channel messages can start one while another runs. */
  private runningToggles = 0;

  constructor() {
    this.messaging.listen(DesktopMessageType.TargetPickerResult, ({ data }) =>
      this.onTargetPicked(data.payload as TargetPickerResult | undefined),
    );
    // The panel's Complete completes the capture it belongs to; it never starts one.
    this.messaging.listen(DesktopMessageType.RecordingPanelStop, () => void this.onComplete());
    this.messaging.listen(DesktopMessageType.RecordingPanelCancel, () => void this.cancel());
    this.messaging.listen(DesktopMessageType.RecordingPanelPause, () => void this.togglePause(true));
    this.messaging.listen(DesktopMessageType.RecordingPanelResume, () => void this.togglePause(false));
    // The messaging service goes with the page and takes its listeners along;
    // a countdown still running must not start a capture from a page that is gone.
    inject(DestroyRef).onDestroy(() => this.countdownRun?.unsubscribe());

    this.recorder.finished$.pipe(takeUntilDestroyed()).subscribe(({ missing, missingSteps, pressesGivenUp }) => {
      if (missing) {
        const named = missingSteps?.length ? namedSteps(missingSteps) : `${missing} steps`;
        this.notifications.create({
          type: 'warning',
          title: this.texts.get(missing === 1 ? 'capture.missingTitleOne' : 'capture.missingTitle', { count: missing }),
          description: this.texts.get('capture.missing', {
            steps: named.charAt(0).toUpperCase() + named.slice(1),
            them: missing === 1 ? 'it' : 'them',
          }),
          timeout: null,
        });
      }
      if (pressesGivenUp) {
        this.notifications.create({
          type: 'warning',
          title: pressesGivenUp === 1 ? '1 press made no step' : `${pressesGivenUp} presses made no step`,
          description: `${pressesGivenUp === 1 ? '1 press' : `${pressesGivenUp} presses`} could not be made into steps: the program was still busy with earlier ones when the capture was paused or completed.`,
          timeout: null,
        });
      }
    });

    this.signInState.regained$.pipe(takeUntilDestroyed()).subscribe((regained) => void this.signedInAgain(regained));

    // Not awaited; a failure leaves the stored lists as they are.
    this.account.loadUser();
  }

  /** Signs in again from this page, through the browser; the capture goes on once signed in. */
  signInAgain(): void {
    void this.signIn.signIn();
  }

  /** The capture that waits is finished after a new sign-in, the button locked as by Finish it. */
  private async signedInAgain(regained: SignInRegained): Promise<void> {
    if (!this.unfinished() || this.recorder.hasCapture) return;
    await this.underLock(() => this.recorder.finishAfterSignIn(regained), false);
  }

  /** Permissions first: without them the permissions window, else the picker. */
  async showTargetPicker(): Promise<void> {
    try {
      if (!(await permissionsPrecheck())) {
        DesktopCommands.showWindow('PermissionsSettings').catch((error: unknown) =>
          console.error('Showing the permissions window failed', error),
        );
        return;
      }
      await DesktopCommands.showWindow({ CaptureTargetPicker: {} });
    } catch (error) {
      console.error('Showing the target picker failed', error);
    }
  }

  /** Starts or stops the capture with the button locked until it has taken effect. */
  onToggleRecording(): Promise<void> {
    return this.underLock(() => this.recorder.toggleRecording());
  }

  /** The panel's Complete: stops the capture under way; without one there is nothing to do. */
  onComplete(): Promise<void> {
    if (!this.recorder.hasCapture) return Promise.resolve();
    return this.underLock(() => this.recorder.completeRecording());
  }

  /** `changesFlag`: the action starts or stops the core's recording, and the lock waits for its flag to follow. */
  private async underLock(action: () => Promise<void>, changesFlag = true): Promise<void> {
    const stopping = this.recorder.hasCapture || this.recording();
    try {
      // The lock stays while any of them runs, not only until the first one ends.
      await toggleUnderLock(
        { recording$: this.recorder.recording$, toggleRecording: action },
        (locked) => {
          this.runningToggles += locked ? 1 : -1;
          this.locked.set(this.runningToggles > 0);
        },
        changesFlag ? undefined : 0,
      );
    } catch (error) {
      pageLog
        .error(`ERROR - ${errorJson(error)}`)
        .catch((logError: unknown) => console.error('Page log failed', logError));
      // A capture kept for a new sign-in or for a guide of its own says so where it is offered.
      if (error instanceof FinishFailure && (this.signInState.lost() || this.unfinishedOffer()?.kind === 'ownGuide')) return;
      // The user reads what failed and what to do; the log keeps the failure itself.
      this.notifications.create({
        type: 'error',
        title: 'Error message',
        description: this.failureSentence(error, stopping),
        timeout: null,
      });
    }
  }

  private failureSentence(error: unknown, stopping: boolean): string {
    if (error instanceof FinishFailure) {
      const { held, total, unsent } = error;
      const reason = this.texts.reason(error.cause);
      if (unsent.steps.length || unsent.videos.length) {
        return this.texts.get('capture.finishFailedUnsent', { reason, held, total, unsent: unsentText(unsent) });
      }
      return this.texts.get('capture.finishFailed', { reason, held, total, waiting: total - held });
    }
    if (error instanceof StartRefused) {
      return this.texts.get(error.permissionsMissing ? 'capture.startRefusedPermissions' : 'capture.startRefused');
    }
    const reason = this.texts.reason(error);
    return this.texts.get(stopping ? 'capture.stopFailed' : 'capture.startFailed', { reason });
  }

  /** The capture that did not end: its steps on disk go to its guide, which is finished and opened. */
  finishUnfinished(): Promise<void> {
    // No recording starts or stops: the lock goes as soon as the finish is through.
    return this.underLock(() => this.recorder.finishUnfinished(), false);
  }

  async discardUnfinished(): Promise<void> {
    try {
      await this.recorder.discardUnfinished();
    } catch (error) {
      console.error('Discarding the capture failed', error);
    }
  }

  async cancel(): Promise<void> {
    try {
      await this.recorder.cancelRecording();
    } catch (error) {
      console.error('Cancelling the capture failed', error);
    }
  }

  async togglePause(paused: boolean): Promise<void> {
    try {
      await this.recorder.pauseRecording(paused);
    } catch (error) {
      console.error('Pausing the capture failed', error);
    }
  }

  private onTargetPicked(result: TargetPickerResult | undefined): void {
    // Another window's message is outside input: one without a target starts nothing.
    if (typeof result?.selected !== 'number' || typeof result.targetType !== 'number') {
      console.error('Target picker result without a target, ignored', result);
      return;
    }
    this.recorder.chooseTarget(result.targetType, result.selected, result.targetName);
    this.startCountdown();
  }

  /** A countdown already running keeps running; it starts with whichever target is stored by then. */
  private startCountdown(): void {
    if (this.showCountdown()) return;
    this.countdown.set(null);
    this.countdownProgress.set(1);
    this.showCountdown.set(true);
    const run = new Subscription();
    this.countdownRun = run;
    run.add(countdownProgress$().subscribe((progress) => this.countdownProgress.set(progress)));
    run.add(
      countdown$().subscribe({
        next: (value) => this.countdown.set(value),
        complete: () => {
          run.unsubscribe();
          this.countdownRun = null;
          this.showCountdown.set(false);
          void this.onToggleRecording();
        },
      }),
    );
  }
}
