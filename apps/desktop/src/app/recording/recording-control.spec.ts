import { HttpTestingController } from '@angular/common/http/testing';

import { FakeBridge } from '../../testing/fake-bridge';
import { API, recorderHarness, settle } from '../../testing/recorder-harness';
import { CaptureTargetType } from '../core/desktop-commands';
import { CORE_REPORT_LIMIT_MS, FinishFailure, RecorderService, START_CONFIRM_MS } from './recorder.service';

describe('RecorderService: the recording control', () => {
  const harness = recorderHarness();
  const { put, added, updated, commands, errorLines, screenshotStep, startRecording, stopAndFinishEmpty } = harness;
  let core: FakeBridge;
  let http: HttpTestingController;
  let recorder: RecorderService;
  beforeEach(() => ({ core, http, recorder } = harness.world()));

  it('a stop that arrives while the start is under way stops once the start is through', async () => {
    let answerStart!: () => void;
    core.on(
      'start_recording',
      () =>
        new Promise<null>(
          (resolve) =>
            (answerStart = () => {
              core.emit('recording', true);
              resolve(null);
            }),
        ),
    );
    recorder.chooseTarget(CaptureTargetType.Screen, 1);
    const started = recorder.toggleRecording();
    await settle();
    http.expectOne(`${API}/zarn`).flush({ id: 'z1', workspaceId: 12 });
    await settle();
    expect(commands()).toEqual(['check_permissions', 'show_window', 'start_recording']);

    // The panel's Complete before the core has said it records.
    const stopped = recorder.toggleRecording();
    await settle();
    expect(commands()).toEqual(['check_permissions', 'show_window', 'start_recording']);
    answerStart();
    await started;
    await settle();
    http.expectOne(`${API}/zarn/z1/finish`).flush(null);
    await stopped;
    expect(commands()).toEqual([
      'check_permissions',
      'show_window',
      'start_recording',
      'close_window',
      'stop_recording',
      'open_url',
    ]);
    http.expectNone(`${API}/zarn`);
  });

  it('cancel stops the core and deletes the guide', async () => {
    await startRecording();
    screenshotStep(0);
    await settle();
    http.expectOne((request) => request.url === `${API}/zarn/z1/upload-image`).flush({ id: 's0' });
    const cancelled = recorder.cancelRecording();
    await settle();
    const deletion = http.expectOne(`${API}/zarn/z1`);
    expect(deletion.request.method).toBe('DELETE');
    expect(commands().slice(3)).toEqual(['close_window', 'stop_recording']);
    deletion.flush(null);
    await cancelled;
    expect(recorder.steps()).toEqual([]);
    expect(core.callsOf('open_url')).toEqual([]);
  });

  it('a failed start is written to the core log as "ERROR - " and passed on', async () => {
    recorder.chooseTarget(undefined, undefined, '');
    const started = recorder.toggleRecording();
    await settle();
    const create = http.expectOne(`${API}/zarn`);
    expect(create.request.body).toEqual({ name: '' });
    create.flush({ message: 'quota' }, { status: 402, statusText: 'Payment Required' });
    await expect(started).rejects.toMatchObject({ status: 402 });
    await settle();
    const errorLines = core
      .callsOf('plugin:log|log')
      .filter((call) => call.args?.['level'] === 5)
      .map((call) => String(call.args?.['message']));
    expect(errorLines).toHaveLength(1);
    expect(errorLines[0]).toMatch(/^ERROR - \{.*"status":402/);
  });

  it('without both permissions the start shows the permissions window and creates no guide', async () => {
    core.on('check_permissions', () => ({ screenCapture: 'granted', accessibility: 'denied' }));
    await recorder.toggleRecording();
    await settle();
    expect(core.callsOf('show_window').map((call) => call.args)).toEqual([{ window: 'PermissionsSettings' }]);
    http.expectNone(`${API}/zarn`);
  });

  describe('faults end every step and the stop', () => {
    const outcomes = harness.collectOutcomes();

    it('presses the core gave up, during the capture and at its stop, are told with its outcome', async () => {
      await startRecording();
      core.emit('presses_given_up', 2); // a pause came before the core got to them
      screenshotStep(0);
      await settle();
      http.expectOne((request) => request.url === `${API}/zarn/z1/upload-image`).flush({ id: 's0' });
      await settle();
      const stopped = recorder.toggleRecording();
      await settle();
      core.emit('presses_given_up', 1); // the stop's own, after the core answered it
      await vi.advanceTimersByTimeAsync(100);
      await settle();
      http.expectOne(`${API}/zarn/z1/finish`).flush(null);
      await stopped;
      core.emit('recording', false);
      core.emit('presses_given_up', 4); // no capture: counted nowhere
      await stopAndFinishEmpty();
      expect(outcomes).toEqual([
        { steps: 1, missing: 0, pressesGivenUp: 3 },
        { steps: 0, missing: 0 },
      ]);
    });

    it.each([
      ['the core reports the image failed', () => updated({ screenshot_status: 'error', step_num: 1 }), 0],
      [
        'the core reports the video failed',
        () => {
          put('1.webp', 'RIFF');
          updated({ screenshot_status: 'converted', step_num: 1 });
          updated({ step_num: 1, video_status: 'error' });
        },
        0,
      ],
      ['the core never reports the step', () => undefined, CORE_REPORT_LIMIT_MS],
    ])('%s: the guide is finished without it and the user is told', async (_, report, wait) => {
      await startRecording();
      screenshotStep(0);
      await settle();
      http.expectOne((request) => request.url === `${API}/zarn/z1/upload-image`).flush({ id: 's0' });
      added({ height: 720, screenshot_status: 'converting', step_num: 1, width: 1280, x: 1, y: 1 });
      report();
      await settle();
      for (const image of http.match((request) => request.url === `${API}/zarn/z1/upload-image`)) image.flush({ id: 's1' });
      await settle();
      const stopped = recorder.toggleRecording();
      await settle();
      await vi.advanceTimersByTimeAsync(100 + wait);
      await settle();
      http.expectOne(`${API}/zarn/z1/finish`).flush(null);
      await stopped;
      expect(core.callsOf('open_url')).toHaveLength(1);
      expect(outcomes).toEqual([{ steps: 2, missing: 1, missingSteps: [1] }]);
      expect(errorLines()).toContain('Finishing the guide without 1 of its 2 steps');
    });

    it('a stop whose finish request keeps failing opens nothing, is back to idle and fails with the finish\'s failure', async () => {
      await startRecording();
      screenshotStep(0);
      await settle();
      http.expectOne((request) => request.url === `${API}/zarn/z1/upload-image`).flush({ id: 's0' });
      await settle();
      const stopped = recorder.toggleRecording();
      stopped.catch(() => undefined);
      await vi.advanceTimersByTimeAsync(100);
      for (let attempt = 1; attempt <= 5; attempt++) {
        await settle();
        http.expectOne(`${API}/zarn/z1/finish`).flush(null, { status: 502, statusText: 'Bad Gateway' });
        await vi.advanceTimersByTimeAsync(8000);
      }
      const failure = await stopped.catch((error: unknown) => error);
      expect(failure).toBeInstanceOf(FinishFailure);
      expect((failure as FinishFailure).cause).toMatchObject({ status: 502 });
      expect(failure).toMatchObject({ held: 1, total: 1 });
      expect(core.callsOf('open_url')).toEqual([]);
      expect([recorder.steps(), recorder.hasCapture]).toEqual([[], false]);
      expect(errorLines()).toContainEqual(expect.stringMatching(/^ERROR - \{"name":"FinishFailure"/));
    });

    it('a start the core refuses takes the panel down, deletes the empty guide and fails', async () => {
      core.on('start_recording', () => {
        core.on('check_permissions', () => ({ screenCapture: 'denied', accessibility: 'granted' }));
        return null; // refused: no `recording` event
      });
      recorder.chooseTarget(CaptureTargetType.Screen, 1);
      const started = recorder.toggleRecording();
      started.catch(() => undefined);
      await settle();
      http.expectOne(`${API}/zarn`).flush({ id: 'z1', workspaceId: 12 });
      await settle();
      await vi.advanceTimersByTimeAsync(START_CONFIRM_MS);
      await settle();
      const deletion = http.expectOne(`${API}/zarn/z1`);
      expect(deletion.request.method).toBe('DELETE');
      deletion.flush(null);
      await expect(started).rejects.toThrow(
        'The capture did not start: the screen recording and accessibility permissions are needed',
      );
      expect(core.callsOf('close_window').map((call) => call.args)).toEqual([{ window: { RecordingPanel: {} } }]);
      expect(recorder.hasCapture).toBe(false);
    });

    it('Complete after the core\'s flag dropped finishes the capture it belongs to, and a second Complete does nothing', async () => {
      await startRecording();
      core.emit('recording', false); // the capture stream failed
      const completed = recorder.completeRecording();
      await settle();
      http.expectOne(`${API}/zarn/z1/finish`).flush(null);
      await completed;
      expect(commands().slice(3)).toEqual(['close_window', 'stop_recording', 'open_url']);

      await recorder.completeRecording();
      await settle();
      http.expectNone(`${API}/zarn`);
      expect(commands()).toHaveLength(6);
    });
  });
});
