import { provideHttpClientTesting } from '@angular/common/http/testing';
import { signal } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { BehaviorSubject, Subject } from 'rxjs';

import { environment } from '../environments/environment';
import { appProviders } from '../app/app.config';
import { CaptureRecord, CaptureRecordStep, PermissionCheckResult } from '../app/core/desktop-commands';
import { DesktopMessage, DesktopMessageType, MessagingService } from '../app/core/messaging.service';
import { Main } from '../app/pages/main/main';
import { RecordedStep, RecorderService } from '../app/recording/recorder.service';
import { NotificationsService } from '../app/ui/zv-ui';
import { resetAccountStorage } from './account-storage';
import { FakeBridge, installFakeBridge, removeFakeBridge } from './fake-bridge';
import { withCredentialStore } from './fake-credentials';
import type { SignInRegained } from '../app/account/sign-in-state';

interface Deferred {
  resolve: () => void;
  reject: (error: unknown) => void;
}

/**
 * The recorder as the page sees it: the flag and the step list are set by the
 * test, and each toggle waits until the test settles it.
 */
export class StandInRecorder {
  readonly flag = new BehaviorSubject(false);
  readonly stepList = new BehaviorSubject<RecordedStep[]>([]);
  readonly recording$ = this.flag.asObservable();
  readonly stepsState$ = this.stepList.asObservable();
  readonly recording = signal(false);
  readonly steps = signal<readonly RecordedStep[]>([]);
  readonly unfinished = signal<Partial<CaptureRecord> & { steps: CaptureRecordStep[] } | null>(null);
  readonly finishUnfinished = vi.fn(async () => this.unfinished.set(null));
  readonly discardUnfinished = vi.fn(async () => this.unfinished.set(null));
  readonly finishAfterSignIn = vi.fn(async (_regained: SignInRegained): Promise<void> => undefined);
  readonly waitingForNetwork = signal(false);
  targetType?: number;
  selectedTarget?: number;
  selectedTargetName?: string;
  /** Each toggle with the target stored when it was called. */
  readonly toggles: (Deferred & { target: unknown[] })[] = [];
  readonly toggleRecording = vi.fn(
    () =>
      new Promise<void>((resolve, reject) =>
        this.toggles.push({ resolve, reject, target: [this.targetType, this.selectedTarget, this.selectedTargetName] }),
      ),
  );
  /** Whether a capture is under way for the panel's Complete; set by the test. */
  hasCapture = true;
  readonly completeRecording = vi.fn(() => this.toggleRecording());
  readonly finished$ = new Subject<{ steps: number; missing: number; pressesGivenUp?: number }>();
  readonly cancelRecording = vi.fn(async () => undefined);
  readonly pauseRecording = vi.fn(async (_paused: boolean) => undefined);

  constructor() {
    this.flag.subscribe((flag) => this.recording.set(flag));
    this.stepList.subscribe((steps) => this.steps.set(steps));
  }
  chooseTarget(type: number | undefined, id: number | undefined, name?: string): void {
    this.targetType = type;
    this.selectedTarget = id;
    this.selectedTargetName = name;
  }
  get isRecording(): boolean {
    return this.flag.value;
  }
  get totalStepsCount(): number {
    return this.stepList.value.length;
  }
  setStepCount(count: number): void {
    this.stepList.next(Array.from({ length: count }, (_, stepNum) => ({ stepNum, screenshotStatus: 'converting' })));
  }
}

/** One turn of the event loop; timers are fake in these tests, this is not. */
export const nextTurn = () =>
  new Promise<void>((resolve) => (globalThis as unknown as { setImmediate: (fn: () => void) => void }).setImmediate(resolve));

/** Lets the channel hand over what another window posted, without timers (they are fake here). */
export async function until(condition: () => boolean, what: string): Promise<void> {
  for (let turn = 0; turn < 2000; turn++) {
    if (condition()) return;
    await nextTurn();
  }
  throw new Error(`gave up waiting for ${what}`);
}

export function createPage(): ComponentFixture<Main> {
  const created = TestBed.createComponent(Main);
  created.detectChanges();
  return created;
}

/**
 * The main window with a signed-in user, the stand-in recorder and another
 * window's messaging, on fake timers; the core answers the permission check
 * with what `permissions` gives at the time.
 */
export function setUpMainPage(permissions: () => PermissionCheckResult) {
  resetAccountStorage();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  const core = installFakeBridge('main');
  withCredentialStore(core, { access_token: 'access-1' });
  core.on('check_permissions', () => permissions());
  const recorder = new StandInRecorder();
  const otherWindow = new MessagingService();
  TestBed.configureTestingModule({
    providers: [
      ...appProviders({ ...environment, no_sentry: true }),
      provideHttpClientTesting(),
      { provide: RecorderService, useValue: recorder },
    ],
  });
  return { core, recorder, otherWindow };
}

export function tearDownMainPage(fixture: ComponentFixture<Main>, otherWindow: MessagingService): void {
  fixture.destroy();
  otherWindow.ngOnDestroy();
  TestBed.inject(NotificationsService).ngOnDestroy();
  removeFakeBridge();
  vi.useRealTimers();
  resetAccountStorage();
}

/** What the tests read of the page and do to it; each reads the test's page, core and windows as they are then. */
export function mainPageViews(the: {
  fixture: () => ComponentFixture<Main>;
  core: () => FakeBridge;
  otherWindow: () => MessagingService;
  recorder: () => StandInRecorder;
}) {
  const page = () => the.fixture().nativeElement as HTMLElement;
  const render = () => the.fixture().detectChanges();
  const status = () => {
    render();
    return page().querySelector<HTMLElement>('.status')!.dataset['status'];
  };
  const statusText = () =>
    [...page().querySelectorAll('.status p')].map((line) => line.textContent!.replace(/\s+/g, ' ').trim()).join(' / ');
  const captureButton = () => page().querySelector<HTMLButtonElement>('.capture-button');
  const countdownButton = () => page().querySelector<HTMLButtonElement>('.countdown-button');
  const spinning = () => captureButton()!.classList.contains('zv-button--loading');
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
    render();
  };
  const windowCalls = (cmd: string) => the.core().callsOf(cmd).map((call) => call.args);

  /** Posts from another window and waits until this page has acted on it. */
  async function post(message: DesktopMessage, acted: () => boolean): Promise<void> {
    the.otherWindow().post(message);
    await until(acted, message.type);
    render();
  }
  const pick = (selected: number, targetName: string) =>
    post({ type: DesktopMessageType.TargetPickerResult, payload: { selected, targetType: 1, targetName } }, () =>
      the.recorder().selectedTarget === selected,
    );

  return { page, render, status, statusText, captureButton, countdownButton, spinning, settle, windowCalls, post, pick };
}
