import { HttpErrorResponse } from '@angular/common/http';
import { HttpTestingController, TestRequest, provideHttpClientTesting } from '@angular/common/http/testing';
import { signal } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { BehaviorSubject, Subject } from 'rxjs';

import { environment } from '../../../environments/environment';
import { resetAccountStorage } from '../../../testing/account-storage';
import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../../testing/fake-bridge';
import { withCredentialStore } from '../../../testing/fake-credentials';
import { appProviders } from '../../app.config';
import { CaptureRecord, CaptureRecordStep, PermissionCheckResult } from '../../core/desktop-commands';
import { DesktopMessage, DesktopMessageType, MessagingService } from '../../core/messaging.service';
import { API_URL } from '../../core/tokens';
import { FinishFailure, RecordedStep, RecorderService, StartRefused } from '../../recording/recorder.service';
import { RequestTimeoutError } from '../../recording/request-limits';
import { NotificationsService, ZvProgressCircle } from '../../ui/zv-ui';
import { Main } from './main';
import { FLAG_CHANGE_GRACE_MS, errorJson } from './toggle-lock';
import texts from '../../../../public/assets/i18n/en.json';

interface Deferred {
  resolve: () => void;
  reject: (error: unknown) => void;
}

/**
 * The recorder as the page sees it: the flag and the step list are set by the
 * test, and each toggle waits until the test settles it.
 */
class StandInRecorder {
  readonly flag = new BehaviorSubject(false);
  readonly stepList = new BehaviorSubject<RecordedStep[]>([]);
  readonly recording$ = this.flag.asObservable();
  readonly stepsState$ = this.stepList.asObservable();
  readonly recording = signal(false);
  readonly steps = signal<readonly RecordedStep[]>([]);
  readonly unfinished = signal<Partial<CaptureRecord> & { steps: CaptureRecordStep[] } | null>(null);
  readonly finishUnfinished = vi.fn(async () => this.unfinished.set(null));
  readonly discardUnfinished = vi.fn(async () => this.unfinished.set(null));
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
const nextTurn = () =>
  new Promise<void>((resolve) => (globalThis as unknown as { setImmediate: (fn: () => void) => void }).setImmediate(resolve));

/** Lets the channel hand over what another window posted, without timers (they are fake here). */
async function until(condition: () => boolean, what: string): Promise<void> {
  for (let turn = 0; turn < 2000; turn++) {
    if (condition()) return;
    await nextTurn();
  }
  throw new Error(`gave up waiting for ${what}`);
}

describe('main page', () => {
  let core: FakeBridge;
  let recorder: StandInRecorder;
  let fixture: ComponentFixture<Main>;
  let otherWindow: MessagingService;
  let permissions: PermissionCheckResult;

  const page = () => fixture.nativeElement as HTMLElement;
  const render = () => fixture.detectChanges();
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
  const windowCalls = (cmd: string) => core.callsOf(cmd).map((call) => call.args);

  /** Posts from another window and waits until this page has acted on it. */
  async function post(message: DesktopMessage, acted: () => boolean): Promise<void> {
    otherWindow.post(message);
    await until(acted, message.type);
    render();
  }
  const pick = (selected: number, targetName: string) =>
    post({ type: DesktopMessageType.TargetPickerResult, payload: { selected, targetType: 1, targetName } }, () =>
      recorder.selectedTarget === selected,
    );

  function createPage(): ComponentFixture<Main> {
    const created = TestBed.createComponent(Main);
    created.detectChanges();
    return created;
  }

  beforeEach(() => {
    resetAccountStorage();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    core = installFakeBridge('main');
    withCredentialStore(core, { access_token: 'access-1' });
    permissions = { screenCapture: 'granted', accessibility: 'granted' };
    core.on('check_permissions', () => permissions);
    recorder = new StandInRecorder();
    otherWindow = new MessagingService();
    TestBed.configureTestingModule({
      providers: [
        ...appProviders({ ...environment, no_sentry: true }),
        provideHttpClientTesting(),
        { provide: RecorderService, useValue: recorder },
      ],
    });
    fixture = createPage();
  });
  afterEach(() => {
    fixture.destroy();
    otherWindow.ngOnDestroy();
    TestBed.inject(NotificationsService).ngOnDestroy();
    removeFakeBridge();
    vi.useRealTimers();
    resetAccountStorage();
  });

  it('loads the workspaces and then the user when it is created', async () => {
    const http = TestBed.inject(HttpTestingController);
    const api = TestBed.inject(API_URL);
    let requests: TestRequest[] = [];
    await until(() => (requests = http.match(`${api}/workspaces`)).length > 0, 'the workspaces request');
    expect(http.match(`${api}/user`)).toEqual([]);
    requests[0].flush([]);
    await until(() => (requests = http.match(`${api}/user`)).length > 0, 'the user request');
    requests[0].flush({ id: 3, lastWorkspaceId: null, Member: [] });
  });

  describe('status area', () => {
    const stepsOf = (...held: boolean[]): CaptureRecordStep[] =>
      held.map((uploaded, step_num) => ({
        step_num,
        screenshot_status: 'converted',
        ...(uploaded ? { pages: { screenshotStatus: 'uploaded' as const } } : {}),
      }));

    it('a capture that did not end is offered to finish or discard, and no capture starts meanwhile', async () => {
      recorder.unfinished.set({ cut_off: true, steps: stepsOf(false, false, false) });
      expect(status()).toBe('unfinished');
      expect(statusText()).toBe('Your last capture did not end: 3 steps were saved');
      expect(captureButton()!.disabled).toBe(true);
      page().querySelector<HTMLButtonElement>('.finish-unfinished')!.click();
      await settle();
      expect(recorder.finishUnfinished).toHaveBeenCalledTimes(1);
      expect(status()).toBe('idle');
      expect(captureButton()!.disabled).toBe(false);
      recorder.unfinished.set({ cut_off: true, steps: [] });
      render();
      page().querySelector<HTMLButtonElement>('.discard-unfinished')!.click();
      await settle();
      expect(recorder.discardUnfinished).toHaveBeenCalledTimes(1);
    });

    it('Finish it shows the capture button busy while the finish runs, and frees it as soon as the finish is through', async () => {
      let finish!: () => void;
      recorder.finishUnfinished.mockImplementationOnce(
        () => new Promise<void>((resolve) => (finish = () => (recorder.unfinished.set(null), resolve()))),
      );
      recorder.unfinished.set({ cut_off: true, steps: stepsOf(false) });
      render();
      page().querySelector<HTMLButtonElement>('.finish-unfinished')!.click();
      await settle();
      expect(spinning()).toBe(true);
      expect(captureButton()!.getAttribute('aria-busy')).toBe('true');
      finish();
      await settle();
      expect(spinning()).toBe(false); // no grace: the finish starts and stops no recording
      expect(captureButton()!.disabled).toBe(false);
    });

    it.each<[string, Partial<CaptureRecord>, string]>([
      [
        'a guide the service did not finish',
        { cut_off: false, steps: stepsOf(true, false, true) },
        'Your last guide was not finished: the web service holds 2 of its 3 steps, 1 wait on this computer',
      ],
      [
        'step files whose record could not be read',
        { cut_off: true, damaged: true, guide: null, steps: stepsOf(false, false) },
        'The record of your last capture could not be read: 2 step files were found. Finish them as a guide of their own, or discard them.',
      ],
    ])('%s is offered with what it holds', (_, capture, text) => {
      recorder.unfinished.set({ steps: [], ...capture });
      expect(status()).toBe('unfinished');
      expect(statusText()).toBe(text);
      expect(captureButton()!.disabled).toBe(true);
      expect(page().querySelector('.finish-unfinished')).not.toBeNull();
      expect(page().querySelector('.discard-unfinished')).not.toBeNull();
    });

    it.each<[string, boolean, number, string, string]>([
      ['idle', false, 0, 'idle', 'Capture a new Quorvel / Click to create an interactive guide to engage & drive your audience'],
      ['one step reads 1 Steps', true, 1, 'recording', '1 Steps / recorded on your Quorvel'],
      ['no steps yet', true, 0, 'recording', '0 Steps / recorded on your Quorvel'],
      ['a cancel under way (flag false, steps left)', false, 2, 'blank', ''],
    ])('%s', (_, flag, steps, state, text) => {
      recorder.flag.next(flag);
      recorder.setStepCount(steps);
      expect(status()).toBe(state);
      expect(statusText()).toBe(text);
    });

    it('says so while uploads wait for the network, in place of the second line, with the translated text', async () => {
      const http = TestBed.inject(HttpTestingController);
      await until(() => http.match('/assets/i18n/en.json').some((request) => (request.flush(texts), true)), 'the texts');
      for (const request of http.match('/assets/i18n/zv-ui/en.json')) request.flush({});
      recorder.flag.next(true);
      recorder.setStepCount(3);
      recorder.waitingForNetwork.set(true);
      await settle();
      expect(statusText()).toBe('3 Steps / Uploads are waiting for the network');
      recorder.waitingForNetwork.set(false);
      await settle();
      expect(statusText()).toBe('3 Steps / recorded on your Quorvel');

      recorder.waitingForNetwork.set(true);
      captureButton()!.click();
      await settle();
      recorder.flag.next(false);
      expect(status()).toBe('finishing');
      expect(statusText()).toBe('Uploading / Uploads are waiting for the network');
      recorder.toggles[0].resolve();
    });

    it.each<[number, string, string]>([
      [2, 'finishing', "Uploading / Please hold on, we're uploading all the steps shortly."],
      [0, 'idle', 'Capture a new Quorvel / Click to create an interactive guide to engage & drive your audience'],
    ])('a stop with %i steps: once the flag is false the area shows %s while the button spins', async (steps, state, text) => {
      recorder.flag.next(true);
      recorder.setStepCount(steps);
      render();
      expect(captureButton()!.textContent).toContain('Finish capture');
      captureButton()!.click();
      await settle();
      expect(recorder.toggleRecording).toHaveBeenCalledOnce();
      expect(status()).toBe('blank'); // locked, flag still true
      expect(spinning()).toBe(true);

      recorder.flag.next(false);
      expect(status()).toBe(state);
      expect(statusText()).toBe(text);
      expect(spinning()).toBe(true);
      expect(captureButton()!.textContent).toContain('Start capture');

      recorder.setStepCount(0);
      recorder.toggles[0].resolve();
      await settle();
      expect(spinning()).toBe(false);
      expect(status()).toBe('idle');
    });
  });

  describe('starting a capture', () => {
    it.each<[string, PermissionCheckResult, unknown]>([
      ['screen recording denied', { screenCapture: 'denied', accessibility: 'granted' }, 'PermissionsSettings'],
      ['accessibility denied', { screenCapture: 'granted', accessibility: 'denied' }, 'PermissionsSettings'],
      ['both granted', { screenCapture: 'granted', accessibility: 'granted' }, { CaptureTargetPicker: {} }],
      ['not needed', { screenCapture: 'notNeeded', accessibility: 'notNeeded' }, { CaptureTargetPicker: {} }],
    ])('"Start capture" with %s shows %j', async (_, states, window) => {
      permissions = states;
      captureButton()!.click();
      await settle();
      expect(windowCalls('show_window')).toEqual([{ window }]);
      expect(status()).toBe('idle');
      expect(page().querySelector('.countdown-button')).toBeNull();
      // Pressed again while that window is still open: the core is asked again.
      captureButton()!.click();
      await settle();
      expect(windowCalls('show_window')).toEqual([{ window }, { window }]);
    });

    it('counts down 3, 2, 1 with the ring, then starts the capture in place of the 0', async () => {
      await pick(7, 'Editor');
      expect(countdownButton()!.disabled).toBe(true);
      expect(countdownButton()!.textContent).toContain('Starting capture in');
      const ring = () => fixture.debugElement.query((node) => node.componentInstance instanceof ZvProgressCircle);
      const progress = () => (ring().componentInstance as ZvProgressCircle).zvProgress();
      const shownValue = () => page().querySelector('.countdown-value')!.textContent!.trim();
      expect(progress()).toBe(1);

      const seen: string[] = [];
      const progressSeen: number[] = [];
      for (let ms = 0; ms < 3000; ms += 100) {
        vi.advanceTimersByTime(ms === 0 ? 0 : 100);
        render();
        if (!countdownButton()) break;
        if (seen.at(-1) !== shownValue()) seen.push(shownValue());
        if (progressSeen.at(-1) !== progress()) progressSeen.push(progress());
      }
      expect(seen).toEqual(['3', '2', '1']);
      expect(progressSeen).toEqual([1, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1]);
      expect(recorder.toggleRecording).not.toHaveBeenCalled();

      vi.advanceTimersByTime(100); // 3000 ms: the 0
      await settle();
      expect(countdownButton()).toBeNull();
      expect(spinning()).toBe(true);
      expect(recorder.toggles.map((toggle) => toggle.target)).toEqual([[1, 7, 'Editor']]);
    });

    it('a picker result without a target starts no countdown', async () => {
      const ignored = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      otherWindow.post({ type: DesktopMessageType.TargetPickerResult } as DesktopMessage);
      await until(() => ignored.mock.calls.length > 0, 'the message');
      render();
      expect(countdownButton()).toBeNull();
      expect(recorder.selectedTarget).toBeUndefined();
      ignored.mockRestore();
    });

    it('a second picker result during the countdown replaces the target and does not restart it', async () => {
      await pick(7, 'Editor');
      vi.advanceTimersByTime(1500);
      render();
      await pick(9, 'Terminal');
      vi.advanceTimersByTime(0);
      render();
      expect(page().querySelector('.countdown-value')!.textContent!.trim()).toBe('2');

      vi.advanceTimersByTime(1500); // 3000 ms after the first result
      await settle();
      expect(countdownButton()).toBeNull();
      expect(recorder.toggles.map((toggle) => toggle.target)).toEqual([[1, 9, 'Terminal']]);
    });
  });

  describe('the lock around a start or stop', () => {
    const start = async () => {
      // As the countdown's end does it.
      void fixture.componentInstance.onToggleRecording();
      await settle();
      expect(fixture.componentInstance.locked()).toBe(true);
    };
    const locked = () => fixture.componentInstance.locked();

    it('the toggle finishing first waits for the flag to change', async () => {
      await start();
      recorder.toggles[0].resolve();
      await settle();
      expect(locked()).toBe(true);
      recorder.flag.next(true);
      await settle();
      expect(locked()).toBe(false);
      expect(status()).toBe('recording');
    });

    it('the flag changing first waits for the toggle to finish; a repeated value is no change', async () => {
      await start();
      recorder.flag.next(false);
      recorder.flag.next(true);
      await settle();
      expect(locked()).toBe(true);
      expect(status()).toBe('blank');
      recorder.toggles[0].resolve();
      await settle();
      expect(locked()).toBe(false);
    });

    it('a toggle that never changes the flag gives the lock up after the grace period', async () => {
      await start();
      recorder.toggles[0].resolve();
      await settle();
      vi.advanceTimersByTime(FLAG_CHANGE_GRACE_MS - 1);
      await settle();
      expect(locked()).toBe(true);
      vi.advanceTimersByTime(1);
      await settle();
      expect(locked()).toBe(false);
      expect(status()).toBe('idle');
    });

    it('a second toggle started meanwhile keeps the lock until it has finished too', async () => {
      recorder.flag.next(true);
      await start();
      await start();
      recorder.flag.next(false);
      recorder.toggles[0].resolve();
      await settle();
      expect(locked()).toBe(true);
      recorder.toggles[1].resolve();
      await settle();
      expect(locked()).toBe(false);
    });

    it.each([
      [
        'a finish the service never answered',
        true,
        new FinishFailure(new RequestTimeoutError('POST /zarn/z1/finish', 15000), 3, 4),
        'Your guide could not be finished: the web service did not answer in time. The web service holds 3 of its 4 steps and 1 wait on this computer; nothing is lost. Press Finish it to try again, now or at the next start.',
      ],
      [
        'a finish refused after sign-out',
        true,
        new FinishFailure(new HttpErrorResponse({ status: 401 }), 2, 2),
        'Your guide could not be finished: you are signed out; sign in again. The web service holds 2 of its 2 steps and 0 wait on this computer; nothing is lost. Press Finish it to try again, now or at the next start.',
      ],
      [
        'a guide the service would not create',
        false,
        new HttpErrorResponse({ status: 402 }),
        'The capture could not start: the web service refused it (402). Try again in a moment.',
      ],
      [
        'a start without the permissions',
        false,
        new StartRefused(true),
        'The capture did not start: Quorvel needs the screen recording and accessibility permissions. Grant them, then start again.',
      ],
      [
        'a failure of another kind',
        false,
        { status: 500, message: 'guide not created' },
        'The capture could not start: guide not created. Try again in a moment.',
      ],
    ])('%s: the lock goes at once, the user reads a sentence, the log keeps the JSON', async (_, stopping, failure, sentence) => {
      recorder.hasCapture = stopping;
      await start();
      recorder.toggles[0].reject(failure);
      await settle();
      expect(locked()).toBe(false);
      expect(TestBed.inject(NotificationsService).notifications()).toEqual([
        expect.objectContaining({ type: 'error', title: 'Error message', description: sentence }),
      ]);
      expect(windowCalls('plugin:log|log')).toContainEqual(
        expect.objectContaining({ level: 5, message: `ERROR - ${errorJson(failure)}` }),
      );
    });

    it('an Error keeps its name and message in the JSON text of the log line', async () => {
      await start();
      recorder.toggles[0].reject(new TypeError('no target'));
      await settle();
      expect(windowCalls('plugin:log|log')).toContainEqual(
        expect.objectContaining({ level: 5, message: 'ERROR - {"name":"TypeError","message":"no target"}' }),
      );
    });
  });

  it('tells the user how many steps a finished guide is missing, and nothing when none is', async () => {
    const notifications = TestBed.inject(NotificationsService);
    recorder.finished$.next({ steps: 4, missing: 0 });
    expect(notifications.notifications()).toEqual([]);
    recorder.finished$.next({ steps: 4, missing: 3 });
    expect(notifications.notifications()).toEqual([
      expect.objectContaining({
        type: 'warning',
        title: '3 steps are missing',
        description: '3 of the 4 steps could not be saved or uploaded; the guide was finished without them.',
      }),
    ]);
  });

  it.each([
    [{ steps: 4, missing: 0, pressesGivenUp: 1 }, ['1 press made no step']],
    [{ steps: 4, missing: 2, pressesGivenUp: 5 }, ['5 presses made no step', '2 steps are missing']],
  ])('tells the user of presses that made no step: %o', (outcome, titles) => {
    const notifications = TestBed.inject(NotificationsService);
    recorder.finished$.next(outcome);
    expect(notifications.notifications().map((shown) => shown.title)).toEqual(titles);
    expect(notifications.notifications()[0]).toMatchObject({
      type: 'warning',
      description: expect.stringMatching(/^(1 press|5 presses) could not be made into steps: /),
    });
  });

  describe('messages of the other windows', () => {
    it('acts on stop, cancel, pause and resume, whatever the lock says', async () => {
      recorder.flag.next(true);
      await post({ type: DesktopMessageType.RecordingPanelStop }, () => recorder.toggleRecording.mock.calls.length === 1);
      expect(fixture.componentInstance.locked()).toBe(true);
      await post({ type: DesktopMessageType.RecordingPanelStop }, () => recorder.toggleRecording.mock.calls.length === 2);
      await post({ type: DesktopMessageType.RecordingPanelCancel }, () => recorder.cancelRecording.mock.calls.length === 1);
      await post({ type: DesktopMessageType.RecordingPanelPause }, () => recorder.pauseRecording.mock.calls.length === 1);
      await post({ type: DesktopMessageType.RecordingPanelResume }, () => recorder.pauseRecording.mock.calls.length === 2);
      expect(recorder.pauseRecording.mock.calls).toEqual([[true], [false]]);
      // Pause and resume change nothing on this page.
      expect(fixture.componentInstance.showCountdown()).toBe(false);
    });

    it('a Complete with no capture under way starts nothing and leaves the page unlocked', async () => {
      recorder.hasCapture = false;
      otherWindow.post({ type: DesktopMessageType.RecordingPanelStop });
      for (let turn = 0; turn < 50; turn++) await nextTurn();
      expect(recorder.toggleRecording).not.toHaveBeenCalled();
      expect(fixture.componentInstance.locked()).toBe(false);
    });

    it('a page that is gone stops acting; the next page acts once per message', async () => {
      fixture.destroy();
      otherWindow.post({ type: DesktopMessageType.RecordingPanelStop });
      for (let turn = 0; turn < 50; turn++) await nextTurn();
      expect(recorder.toggleRecording).not.toHaveBeenCalled();

      fixture = createPage();
      await post({ type: DesktopMessageType.RecordingPanelStop }, () => recorder.toggleRecording.mock.calls.length > 0);
      for (let turn = 0; turn < 50; turn++) await nextTurn();
      expect(recorder.toggleRecording).toHaveBeenCalledOnce();
    });

    it('a countdown running when the page goes away starts nothing', async () => {
      await pick(7, 'Editor');
      fixture.destroy();
      vi.advanceTimersByTime(5000);
      await settle();
      expect(recorder.toggleRecording).not.toHaveBeenCalled();
      fixture = createPage();
    });
  });
});
