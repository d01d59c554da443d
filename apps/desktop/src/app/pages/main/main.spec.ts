import { HttpTestingController, TestRequest } from '@angular/common/http/testing';
import { ComponentFixture, TestBed } from '@angular/core/testing';

import { FakeBridge } from '../../../testing/fake-bridge';
import { StandInRecorder, createPage, mainPageViews, setUpMainPage, tearDownMainPage, until } from '../../../testing/main-page';
import { CaptureRecord, CaptureRecordStep, PermissionCheckResult } from '../../core/desktop-commands';
import { MessagingService } from '../../core/messaging.service';
import { API_URL } from '../../core/tokens';
import { NotificationsService } from '../../ui/zv-ui';
import { SignInLost, SignInState } from '../../account/sign-in-state';
import { FinishFailure } from '../../recording/recorder.service';
import { Main } from './main';
import texts from '../../../../public/assets/i18n/en.json';

describe('main page', () => {
  let core: FakeBridge;
  let recorder: StandInRecorder;
  let fixture: ComponentFixture<Main>;
  let otherWindow: MessagingService;
  let permissions: PermissionCheckResult;
  const { page, render, status, statusText, captureButton, spinning, settle } = mainPageViews({
    fixture: () => fixture,
    core: () => core,
    otherWindow: () => otherWindow,
    recorder: () => recorder,
  });

  beforeEach(() => {
    permissions = { screenCapture: 'granted', accessibility: 'granted' };
    ({ core, recorder, otherWindow } = setUpMainPage(() => permissions));
    fixture = createPage();
  });
  afterEach(() => tearDownMainPage(fixture, otherWindow));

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

  describe('a sign-in lost during a capture', () => {
    const signedOutLine = 'You were signed out; sign in again to finish your guide';

    it('is told while recording, with a Sign in that starts the sign-in here; the capture goes on once signed in', async () => {
      recorder.flag.next(true);
      recorder.setStepCount(3);
      expect(status()).toBe('recording');
      const state = TestBed.inject(SignInState);
      state.signedOut(1);
      expect(status()).toBe('signedOut');
      expect(statusText()).toBe(`${signedOutLine} / 3 Steps kept on this computer`);
      expect(page().querySelector('.sign-in-again')!.textContent!.trim()).toBe('Sign in');
      expect(captureButton()!.textContent).toContain('Finish capture');

      page().querySelector<HTMLButtonElement>('.sign-in-again')!.click();
      const http = TestBed.inject(HttpTestingController);
      await until(() => http.match(`${TestBed.inject(API_URL)}/oauth-codes`).length > 0, 'the sign-in code request');
      state.signedIn({ id: 1 });
      await settle();
      expect(recorder.finishAfterSignIn).not.toHaveBeenCalled(); // the recorder's uploads go on by themselves
      expect(status()).toBe('recording');
      expect(spinning()).toBe(false);
    });

    it('is told while the finish waits; signing in again finishes it with the button busy, and no error is shown', async () => {
      const state = TestBed.inject(SignInState);
      state.signedOut(1);
      recorder.hasCapture = false;
      expect(status()).toBe('idle'); // no capture: nothing to sign in for
      recorder.unfinished.set({ cut_off: false, guide: { id: 'z1', workspaceId: 12 }, steps: [{ step_num: 0 }] });
      expect(status()).toBe('signedOut');
      expect(statusText()).toBe(signedOutLine);
      expect(page().querySelector('.sign-in-again')).not.toBeNull();
      let finish!: () => void;
      recorder.finishAfterSignIn.mockImplementationOnce(
        () => new Promise<void>((resolve) => (finish = () => (recorder.unfinished.set(null), resolve()))),
      );
      state.signedIn({ id: 1 });
      await settle();
      expect(spinning()).toBe(true);
      finish();
      await settle();
      expect(spinning()).toBe(false);
      expect(status()).toBe('idle');
      expect(TestBed.inject(NotificationsService).notifications()).toEqual([]);
    });

    it('a finish that failed for the lost sign-in shows no error message: the notice says what to do', async () => {
      recorder.flag.next(true);
      recorder.setStepCount(1);
      TestBed.inject(SignInState).signedOut(1);
      page().querySelector<HTMLButtonElement>('.capture-button')!.click();
      await settle();
      recorder.flag.next(false);
      recorder.toggles[0].reject(new FinishFailure(new SignInLost(), 0, 1));
      recorder.unfinished.set({ cut_off: false, guide: { id: 'z1', workspaceId: 12 }, steps: [{ step_num: 0 }] });
      await settle();
      expect(TestBed.inject(NotificationsService).notifications()).toEqual([]);
      expect(status()).toBe('signedOut');
    });
  });

  // Named as the user counts them, from 1; what did not reach the service is never said to be saved.
  it.each([
    [{ steps: 4, missing: 3, missingSteps: [0, 2, 3] }, '3 steps are missing', 'Steps 1, 3 and 4 did not reach the web service; the guide was finished without them.'],
    [{ steps: 4, missing: 2, missingSteps: [1, 2] }, '2 steps are missing', 'Steps 2 and 3 did not reach the web service; the guide was finished without them.'],
    [{ steps: 4, missing: 1, missingSteps: [1] }, '1 step is missing', 'Step 2 did not reach the web service; the guide was finished without it.'],
  ])('tells the user which steps a finished guide is missing: %o', (outcome, title, description) => {
    const notifications = TestBed.inject(NotificationsService);
    recorder.finished$.next({ steps: 4, missing: 0 });
    expect(notifications.notifications()).toEqual([]);
    recorder.finished$.next(outcome);
    expect(notifications.notifications()).toEqual([expect.objectContaining({ type: 'warning', title, description })]);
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
});
