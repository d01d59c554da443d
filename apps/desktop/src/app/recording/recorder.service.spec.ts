import { HttpTestingController } from '@angular/common/http/testing';

import { FakeBridge } from '../../testing/fake-bridge';
import { API, recorderHarness, settle } from '../../testing/recorder-harness';
import { RecorderService, StepDto, toRecordedStep } from './recorder.service';

describe('RecorderService: the face the pages use, and the step events it takes', () => {
  const harness = recorderHarness();
  const { put, added, updated, commands, startRecording } = harness;
  let core: FakeBridge;
  let http: HttpTestingController;
  let recorder: RecorderService;
  beforeEach(() => ({ core, http, recorder } = harness.world()));

  it('start shows the panel and records the picked target; a stop with no steps finishes at once and opens the guide', async () => {
    await startRecording();
    expect(commands()).toEqual(['check_permissions', 'show_window', 'start_recording']);
    expect(core.callsOf('show_window')[0].args).toEqual({ window: { RecordingPanel: { always_on_top: true } } });
    expect(core.callsOf('start_recording')[0].args).toEqual({ capture_target_type: 1, target_id: 42 });
    expect(recorder.recording()).toBe(true);

    const stopped = recorder.toggleRecording();
    await settle();
    // No 100 ms pause: the finish goes out before the clock moves.
    http.expectOne(`${API}/zarn/z1/finish`).flush(null);
    await stopped;
    expect(commands().slice(3)).toEqual(['close_window', 'stop_recording', 'open_url']);
    expect(core.callsOf('close_window')[0].args).toEqual({ window: { RecordingPanel: {} } });
    expect(core.callsOf('open_url')[0].args).toEqual({ url: 'http://app.test/12/zarn/z1' });
    expect(recorder.steps()).toEqual([]);
  });

  it('drops step records it cannot use', async () => {
    await startRecording();
    added({ screenshot_status: 'converting', step_num: 1 });
    core.emit('step_added', 'not json');
    added({ screenshot_status: 'done', step_num: 2 });
    added({ screenshot_status: 'converting' });
    put('1.webp', 'RIFF');
    updated({ screenshot_status: 'done', step_num: 1 });
    await settle();
    expect(recorder.steps()).toEqual([{ stepNum: 1, screenshotStatus: 'converting' }]);
    http.expectNone((request) => request.url.endsWith('/upload-image'));

    const failures: [StepDto, string][] = [
      [{ screenshot_status: 'converted' }, 'Step number is required'],
      [{ step_num: null }, 'Step number is required'],
      [{ step_num: 1, screenshot_status: 'done' }, 'Invalid screenshot status: done'],
      [{ step_num: 1, video_status: 'ready' }, 'Invalid video status: ready'],
    ];
    for (const [dto, message] of failures) expect(() => toRecordedStep(dto)).toThrow(message);
  });
});
