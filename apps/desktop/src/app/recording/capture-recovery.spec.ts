import { HttpTestingController } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';

import { FakeBridge } from '../../testing/fake-bridge';
import { API, heldCapture, recorderHarness, settle } from '../../testing/recorder-harness';
import { CaptureRecord, CaptureState, CaptureTargetType } from '../core/desktop-commands';
import { CORE_REPORT_LIMIT_MS, RecorderService } from './recorder.service';

describe('RecorderService: the recovery of a capture taken over or cut off', () => {
  const harness = recorderHarness();
  const { put, updated, commands } = harness;
  let core: FakeBridge;
  let http: HttpTestingController;
  let recorder: RecorderService;
  beforeEach(() => ({ core, http, recorder } = harness.world()));

  describe('the capture\'s record', () => {
    const guide = { id: 'z1', workspaceId: 12 };
    const record = (overrides: Partial<CaptureRecord>): CaptureState => ({
      ...heldCapture(
        [
          { step_num: 0, width: 1280, height: 720, x: 1, y: 2, screenshot_status: 'converted', pages: { screenshotStatus: 'uploaded', stepId: 's0' } },
          { step_num: 1, width: 1280, height: 720, x: 3, y: 4, screenshot_status: 'converted' },
          { step_num: 2, width: 1280, height: 720, x: 5, y: 6, screenshot_status: 'converting' },
        ],
        overrides,
      ),
      recording: true,
    });
    /** The service of a page loaded while the core is in `state`. */
    async function loadedWith(state: CaptureState, label = 'main'): Promise<RecorderService> {
      core.label = label;
      core.on('get_capture_state', () => state);
      const service = TestBed.runInInjectionContext(() => new RecorderService());
      await service.relearned;
      await settle();
      return service;
    }
    const marks = () => core.callsOf('save_step_upload').map((call) => call.args);

    it('keeps the guide and steps, uploads only what is not uploaded, records each upload and ends with the finish', async () => {
      put('1.webp', 'RIFF');
      put('2.webp', 'RIFF');
      core.on('begin_capture', () => true);
      // A step the core reports while the page asks for the state waits for it.
      core.on('get_capture_state', () => {
        updated({ screenshot_status: 'converted', step_num: 2 });
        return record({});
      });
      const service = TestBed.runInInjectionContext(() => new RecorderService());
      await service.relearned;
      await settle();
      expect(service.recording()).toBe(true);
      expect(service.hasCapture).toBe(true);
      expect(service.steps().map((s) => [s.stepNum, s.screenshotStatus])).toEqual([
        [0, 'uploaded'],
        [1, 'uploading'],
        [2, 'uploading'],
      ]);
      const uploads = http.match((request) => request.url === `${API}/zarn/z1/upload-image`);
      expect(uploads.map((u) => u.request.params.get('orderId'))).toEqual(['1', '2']);
      expect(uploads[0].request.params.get('x')).toBe('3');
      uploads[0].flush({ id: 's1' });
      uploads[1].flush({ id: 's2' });
      await settle();
      expect(marks()).toEqual([
        { stepNum: 1, marks: { screenshotStatus: 'uploaded', stepId: 's1' } },
        { stepNum: 2, marks: { screenshotStatus: 'uploaded', stepId: 's2' } },
      ]);

      const stopped = service.toggleRecording();
      await settle();
      await vi.advanceTimersByTimeAsync(100);
      await settle();
      http.expectOne(`${API}/zarn/z1/finish`).flush(null);
      await stopped;
      expect(core.callsOf('end_capture')).toHaveLength(1);
      expect(core.callsOf('open_url')[0].args).toEqual({ url: 'http://app.test/12/zarn/z1' });
      service.ngOnDestroy();
    });

    it('the panel relearns the steps only: no guide, no upload', async () => {
      const service = await loadedWith(record({}), 'qv_recording_panel');
      expect(service.steps()).toHaveLength(3);
      expect(service.hasCapture).toBe(false);
      http.expectNone((request) => request.url.endsWith('/upload-image'));
      service.ngOnDestroy();
    });

    it('a capture that did not end waits for the user; Finish sends its steps on disk, finishes, opens and ends it', async () => {
      put('1.webp', 'RIFF');
      const service = await loadedWith({ ...record({ cut_off: true }), recording: false });
      expect(service.unfinished()?.steps).toHaveLength(3);
      expect(service.recording()).toBe(false);
      http.expectNone((request) => request.url.endsWith('/upload-image'));

      const finished = service.finishUnfinished();
      await settle();
      expect(service.unfinished()).toBeNull();
      http.expectOne((request) => request.url === `${API}/zarn/z1/upload-image`).flush({ id: 's1' });
      await settle();
      await vi.advanceTimersByTimeAsync(100);
      await settle();
      // Step 2 was never reported as saved: the stop gives it up in time.
      await vi.advanceTimersByTimeAsync(CORE_REPORT_LIMIT_MS);
      await settle();
      http.expectOne(`${API}/zarn/z1/finish`).flush(null);
      await finished;
      expect(commands()).not.toContain('stop_recording');
      expect(core.callsOf('end_capture')).toHaveLength(1);
      expect(core.callsOf('open_url')[0].args).toEqual({ url: 'http://app.test/12/zarn/z1' });
      service.ngOnDestroy();
    });

    it('Discard ends the capture that did not end and deletes its draft guide', async () => {
      const service = await loadedWith({ ...record({ cut_off: true }), recording: false });
      const discarded = service.discardUnfinished();
      await settle();
      expect(core.callsOf('end_capture')).toHaveLength(1);
      const deletion = http.expectOne(`${API}/zarn/z1`);
      expect(deletion.request.method).toBe('DELETE');
      deletion.flush(null);
      await discarded;
      expect(service.unfinished()).toBeNull();
      http.expectNone(`${API}/zarn/z1/finish`);
      service.ngOnDestroy();
    });

    it('a start while a capture that did not end waits begins nothing, deletes the new guide and offers the held one', async () => {
      core.on('begin_capture', () => false);
      core.on('get_capture_state', () => ({ ...record({}), recording: false }));
      recorder.chooseTarget(CaptureTargetType.Window, 42, 'Editor');
      const started = recorder.toggleRecording();
      await settle();
      http.expectOne(`${API}/zarn`).flush({ id: 'z2', workspaceId: 12 });
      await settle();
      http.expectOne(`${API}/zarn/z2`).flush(null);
      await expect(started).rejects.toThrow('The last capture did not end');
      expect(commands()).not.toContain('start_recording');
      expect(core.callsOf('end_capture')).toHaveLength(0);
      expect(recorder.unfinished()?.guide).toEqual(guide);
    });

    it('a page that took the capture over waits out an outage as long as the recording goes on', async () => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      put('1.webp', 'RIFF');
      const service = await loadedWith(record({ steps: record({}).capture!.steps.slice(0, 2) }));
      const uploads = (request: { url: string }) => request.url === `${API}/zarn/z1/upload-image`;
      for (let passed = 0; passed < 5 * 60000; passed += 250) {
        for (const request of http.match(uploads)) request.error(new ProgressEvent('error'));
        await vi.advanceTimersByTimeAsync(250);
      }
      expect(service.steps().find((s) => s.stepNum === 1)?.screenshotStatus).toBe('uploading');
      expect(service.waitingForNetwork()).toBe(true);
      await vi.advanceTimersByTimeAsync(5000);
      http.expectOne(uploads).flush({ id: 's1' });
      await settle();
      expect(service.steps().find((s) => s.stepNum === 1)?.screenshotStatus).toBe('uploaded');
      service.ngOnDestroy();
    });

    it('step files whose record could not be read get a guide of their own when finished, and Discard deletes none', async () => {
      put('0.webp', 'RIFF');
      const damaged = (): CaptureState => ({
        recording: false,
        paused: false,
        capture: { guide: null, damaged: true, name: '', target: null, started: '', cut_off: true, steps: [{ step_num: 0, screenshot_status: 'converted' }] },
      });
      const service = await loadedWith(damaged());
      expect(service.unfinished()?.damaged).toBe(true);
      const finished = service.finishUnfinished();
      await settle();
      const created = http.expectOne(`${API}/zarn`);
      expect(created.request.body).toEqual({ name: 'New desktop capture' });
      created.flush({ id: 'z9', workspaceId: 12 });
      await settle();
      // The core keeps the new guide in the capture's new record before any upload is marked.
      expect(core.callsOf('adopt_capture')).toHaveLength(1);
      expect(core.callsOf('adopt_capture')[0].args).toEqual({ guide: { id: 'z9', workspaceId: 12 }, name: 'New desktop capture' });
      http.expectOne((request) => request.url === `${API}/zarn/z9/upload-image`).flush({ id: 's0' });
      await settle();
      await vi.advanceTimersByTimeAsync(100);
      await settle();
      http.expectOne(`${API}/zarn/z9/finish`).flush(null);
      await finished;
      expect(core.callsOf('end_capture')).toHaveLength(1);
      expect(core.callsOf('open_url')[0].args).toEqual({ url: 'http://app.test/12/zarn/z9' });
      service.ngOnDestroy();

      const again = await loadedWith(damaged());
      await again.discardUnfinished();
      expect(core.callsOf('end_capture')).toHaveLength(2);
      http.expectNone((request) => request.method === 'DELETE');
      again.ngOnDestroy();
    });
  });
});
