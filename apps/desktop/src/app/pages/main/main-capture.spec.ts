import { HttpErrorResponse } from '@angular/common/http';
import { ComponentFixture, TestBed } from '@angular/core/testing';

import { FakeBridge } from '../../../testing/fake-bridge';
import { StandInRecorder, createPage, mainPageViews, nextTurn, setUpMainPage, tearDownMainPage, until } from '../../../testing/main-page';
import { PermissionCheckResult } from '../../core/desktop-commands';
import { DesktopMessage, DesktopMessageType, MessagingService } from '../../core/messaging.service';
import { FinishFailure, StartRefused } from '../../recording/recorder.service';
import { RequestTimeoutError, UploadStatusError } from '../../recording/request-limits';
import { NotificationsService, ZvProgressCircle } from '../../ui/zv-ui';
import { Main } from './main';
import { FLAG_CHANGE_GRACE_MS, errorJson } from './toggle-lock';

describe('main page', () => {
  let core: FakeBridge;
  let recorder: StandInRecorder;
  let fixture: ComponentFixture<Main>;
  let otherWindow: MessagingService;
  let permissions: PermissionCheckResult;
  const { page, render, status, captureButton, countdownButton, spinning, settle, windowCalls, post, pick } = mainPageViews({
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
        'a video its store refused',
        true,
        new FinishFailure(new UploadStatusError(403, null), 2, 5, { steps: [3], videos: [1, 4] }),
        'Your guide could not be finished: the video store refused a video (403). The web service holds 2 of its 5 steps; not sent yet, and kept on this computer: step 4, the videos of steps 2 and 5. Nothing is lost: press Finish it to try again, now or at the next start.',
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
