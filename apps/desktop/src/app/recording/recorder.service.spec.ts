import { HTTP_INTERCEPTORS, provideHttpClient, withInterceptorsFromDi } from '@angular/common/http';
import { HttpTestingController, provideHttpClientTesting } from '@angular/common/http/testing';
import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { resetAccountStorage } from '../../testing/account-storage';
import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { provideAccountStorage } from '../account/desktop-storage.service';
import { TimeLimitInterceptor } from '../account/interceptors';
import { CaptureRecord, CaptureState, CaptureTargetType } from '../core/desktop-commands';
import { API_URL, APP_URL } from '../core/tokens';
import {
  CaptureOutcome,
  CORE_REPORT_LIMIT_MS,
  FinishFailure,
  RecorderService,
  START_CONFIRM_MS,
  StepDto,
  UPLOADS_AT_ONCE,
  toRecordedStep,
} from './recorder.service';
import { OUTAGE_ALLOWANCE_MS, limitFor } from './request-limits';
import { STEP_FILES_ADDRESS } from './step-files';

const API = 'http://app.test/v1';
const UPLOAD = 'https://storage.mux.com/u/1';

/** What the program answers for a step file: whole, or the range asked for. */
function stepFileAnswer(content: string | undefined, init?: RequestInit): Response {
  if (content === undefined) return new Response('not found', { status: 404 });
  const bytes = new TextEncoder().encode(content);
  const range = /^bytes=(\d+)-(\d+)$/.exec(new Headers(init?.headers).get('range') ?? '');
  if (!range) return new Response(bytes, { status: 200 });
  const [first, last] = [Number(range[1]), Math.min(Number(range[2]), bytes.length - 1)];
  if (first >= bytes.length) return new Response(null, { status: 416, headers: { 'content-range': `bytes */${bytes.length}` } });
  return new Response(bytes.slice(first, last + 1), {
    status: 206,
    headers: { 'content-range': `bytes ${first}-${last}/${bytes.length}` },
  });
}

/** Lets the command and HTTP promise chains run without moving the fake clock. */
async function settle(): Promise<void> {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}

describe('RecorderService', () => {
  let core: FakeBridge;
  let http: HttpTestingController;
  let recorder: RecorderService;
  let files: Map<string, string>;
  let puts: string[];

  const put = (name: string, content: string) => files.set(name, content);
  const added = (dto: StepDto) => core.emit('step_added', JSON.stringify(dto));
  const updated = (dto: StepDto) => core.emit('step_updated', JSON.stringify(dto));
  const step = (n: number) => recorder.steps().find((entry) => entry.stepNum === n);
  // The capture's record is kept beside: its own tests below.
  const RECORD_COMMANDS = ['get_capture_state', 'begin_capture', 'save_step_upload', 'end_capture'];
  const commands = () =>
    core.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('plugin:') && !RECORD_COMMANDS.includes(cmd));
  const errorLines = () =>
    core
      .callsOf('plugin:log|log')
      .filter((call) => call.args?.['level'] === 5)
      .map((call) => String(call.args?.['message']));

  /** One screenshot step whose image file is ready. */
  function screenshotStep(n: number, image = 'RIFF') {
    put(`${n}.webp`, image);
    added({ height: 720, screenshot_status: 'converting', step_num: n, width: 1280, x: 10.5, y: 20.0 });
    updated({ screenshot_status: 'converted', step_num: n });
  }

  async function startRecording() {
    recorder.chooseTarget(CaptureTargetType.Window, 42, 'Editor');
    const started = recorder.toggleRecording();
    await settle();
    http.expectOne(`${API}/zarn`).flush({ id: 'z1', workspaceId: 12 });
    await started;
    core.emit('recording', true);
  }

  /** Stops and answers the finish request; resolves once the guide is opened. */
  async function stopAndFinish() {
    const stopped = recorder.toggleRecording();
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    await settle();
    http.expectOne(`${API}/zarn/z1/finish`).flush(null);
    await stopped;
  }

  /** A capture started and stopped with no step. */
  async function stopAndFinishEmpty() {
    await startRecording();
    const stopped = recorder.toggleRecording();
    await settle();
    http.expectOne(`${API}/zarn/z1/finish`).flush(null);
    await stopped;
  }

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    resetAccountStorage();
    files = new Map();
    puts = [];
    core = installFakeBridge()
      .on('check_permissions', () => ({ screenCapture: 'granted', accessibility: 'granted' }))
      // As the core does: `recording` true is sent before the start answers.
      .on('start_recording', () => {
        core.emit('recording', true);
        return null;
      })
      // The program sends the video pieces to the store from disk.
      .on('put_step_file', (args) => {
        puts.push(String(args?.['url']));
        return { status: 200, range: null, retryAfter: null };
      });
    vi.stubGlobal('fetch', async (url: string, init?: RequestInit) => {
      if (url.startsWith(STEP_FILES_ADDRESS)) return stepFileAnswer(files.get(url.slice(STEP_FILES_ADDRESS.length)), init);
      throw new TypeError(`no fetch of ${url} expected`);
    });
    TestBed.configureTestingModule({
      providers: [
        provideZonelessChangeDetection(),
        { provide: API_URL, useValue: API },
        { provide: APP_URL, useValue: 'http://app.test' },
        // The requests' own time limit; the sign-in's interceptors are the account specs'.
        { provide: HTTP_INTERCEPTORS, useClass: TimeLimitInterceptor, multi: true },
        provideHttpClient(withInterceptorsFromDi()),
        provideHttpClientTesting(),
        provideAccountStorage(),
      ],
    });
    http = TestBed.inject(HttpTestingController);
    recorder = TestBed.inject(RecorderService);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  });
  afterEach(() => {
    http.verify();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    vi.useRealTimers();
    removeFakeBridge();
    resetAccountStorage();
  });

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

  it('uploads each image as it is reported, then waits for them at stop', async () => {
    await startRecording();
    screenshotStep(0);
    await settle();
    expect(step(0)?.screenshotStatus).toBe('uploading');
    const image = http.expectOne((request) => request.url === `${API}/zarn/z1/upload-image`);
    expect(image.request.params.get('x')).toBe('10.5');
    expect(image.request.params.get('title')).toBe('0');

    const stopped = recorder.toggleRecording();
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    http.expectNone(`${API}/zarn/z1/finish`);
    image.flush({ id: 's0' });
    await settle();
    expect(step(0)).toMatchObject({ screenshotStatus: 'uploaded', stepId: 's0' });
    http.expectOne(`${API}/zarn/z1/finish`).flush(null);
    await stopped;
  });

  it.each([
    ['an empty image file', '', false],
    ['a skipped step', 'RIFF', true],
  ])('a placeholder with %s uploads no image and its video becomes a slide', async (_, image, skip) => {
    await startRecording();
    put('2.webp', image);
    put('2.mp4', 'mp4-bytes');
    added({ height: 0, screenshot_status: 'converting', step_num: 2, width: 0, x: 0, y: 0 });
    updated({ screenshot_status: 'converted', skip_step: skip, step_num: 2 });
    await settle();
    http.expectNone((request) => request.url.endsWith('/upload-image'));
    expect(step(2)).toMatchObject({ screenshotStatus: 'uploaded', isVideo: true });

    updated({ step_num: 2, video_status: 'converted' });
    await settle();
    const links = http.expectOne((request) => request.url === `${API}/zarn/z1/upload-video-links`);
    expect(links.request.params.get('slides')).toBe('[{"orderId":2,"title":"Step"}]');
    links.flush([{ url: UPLOAD, slideId: 'sl2', uploadId: 'up2' }]);
    await settle();
    http.expectOne(`${API}/zarn/z1/sl2/update-slide-by-mux-upload-id`).flush(null);
    await settle();
    expect(puts).toEqual([UPLOAD]);
    expect(step(2)?.videoStatus).toBe('uploaded');
    await stopAndFinish();
  });

  it('the video of step 3 waits in 1000 ms tries for the step id, then joins step 3', async () => {
    await startRecording();
    screenshotStep(3);
    put('3.mp4', 'mp4-bytes');
    await settle();
    const image = http.expectOne((request) => request.url === `${API}/zarn/z1/upload-image`);

    updated({ step_num: 3, video_status: 'converted' });
    await settle();
    await vi.advanceTimersByTimeAsync(2000);
    http.expectNone((request) => request.url.includes('video'));
    image.flush({ id: 's3' });
    await settle();
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    http.expectOne(`${API}/zarn/z1/s3/create-upload-video-link`).flush({ url: UPLOAD, uploadId: 'up3' });
    await settle();
    http.expectOne(`${API}/zarn/z1/s3/update-slide-by-mux-upload-id`).flush(null);
    await settle();
    expect(step(3)).toMatchObject({ screenshotStatus: 'uploaded', videoStatus: 'uploaded', stepId: 's3' });
    await stopAndFinish();
  });

  it('a video reported before its step, whose image takes long to be made, waits for that image and joins it', async () => {
    await startRecording();
    put('4.mp4', 'mp4-bytes');
    updated({ step_num: 4, video_status: 'converted' });
    added({ height: 720, screenshot_status: 'converting', step_num: 4, width: 1280, x: 1, y: 1 });
    await vi.advanceTimersByTimeAsync(30_000);
    http.expectNone((request) => request.url.includes('video'));
    expect(step(4)?.videoStatus).toBe('converted');

    put('4.webp', 'RIFF');
    updated({ screenshot_status: 'converted', step_num: 4 });
    await settle();
    http.expectOne((request) => request.url === `${API}/zarn/z1/upload-image`).flush({ id: 's4' });
    await settle();
    http.expectOne(`${API}/zarn/z1/s4/create-upload-video-link`).flush({ url: UPLOAD, uploadId: 'up4' });
    await settle();
    http.expectOne(`${API}/zarn/z1/s4/update-slide-by-mux-upload-id`).flush(null);
    await settle();
    expect(step(4)).toMatchObject({ screenshotStatus: 'uploaded', videoStatus: 'uploaded' });
    await stopAndFinish();
  });

  it('many steps reported at once are sent a few at a time, in their order, and all land', async () => {
    await startRecording();
    const count = UPLOADS_AT_ONCE * 2 + 1;
    for (let n = 0; n < count; n++) screenshotStep(n);
    await settle();
    const sent: string[] = [];
    for (let open = http.match((request) => request.url.endsWith('/upload-image')); open.length > 0; ) {
      expect(open.length).toBeLessThanOrEqual(UPLOADS_AT_ONCE);
      for (const image of open) {
        sent.push(image.request.params.get('orderId') ?? '');
        image.flush({ id: `s${sent.length}` });
      }
      await settle();
      open = http.match((request) => request.url.endsWith('/upload-image'));
    }
    expect(sent).toEqual(Array.from({ length: count }, (_, n) => String(n)));
    expect(recorder.steps().every((entry) => entry.screenshotStatus === 'uploaded')).toBe(true);
    await stopAndFinish();
  });

  it('step 0\'s video is uploaded but the stop does not wait for it', async () => {
    await startRecording();
    screenshotStep(0);
    put('0.mp4', 'mp4-bytes');
    await settle();
    http.expectOne((request) => request.url === `${API}/zarn/z1/upload-image`).flush({ id: 's0' });
    await settle();
    updated({ step_num: 0, video_status: 'converted' });
    await settle();
    const link = http.expectOne(`${API}/zarn/z1/s0/create-upload-video-link`);
    expect(step(0)?.videoStatus).toBeUndefined();

    await stopAndFinish(); // while the video's link request is still open
    link.flush({ url: UPLOAD, uploadId: 'up0' });
    await settle();
    http.expectOne(`${API}/zarn/z1/s0/update-slide-by-mux-upload-id`).flush(null);
    await settle();
    expect(puts).toEqual([UPLOAD]);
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

  it('failed uploads are marked "error", logged, and do not keep the stop waiting', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await startRecording();
    screenshotStep(1);
    await settle();
    // An answer that will not change on a second try.
    http.expectOne((request) => request.url === `${API}/zarn/z1/upload-image`).flush(null, { status: 400, statusText: 'Oops' });
    await settle();
    expect(step(1)?.screenshotStatus).toBe('error');

    // Its video has no step to join: given up at once rather than after ten tries.
    updated({ step_num: 1, video_status: 'converted' });
    await settle();
    expect(step(1)?.videoStatus).toBe('error');

    // A step whose image file cannot be read.
    added({ height: 1, screenshot_status: 'converting', step_num: 2, width: 1, x: 1, y: 1 });
    updated({ screenshot_status: 'converted', step_num: 2 });
    await settle();
    expect(step(2)?.screenshotStatus).toBe('error');

    // A video for a step that is not in the list spends its ten tries.
    updated({ step_num: 9, video_status: 'converted' });
    await vi.advanceTimersByTimeAsync(10_000);
    await settle();

    await stopAndFinish();
    const lines = errors.mock.calls.map(([line]) => String(line));
    expect(lines).toContain('Error reading the .webp file:');
    expect(lines).toContain('Video of step 9 given up: its step has no id');
    expect(errorLines()).toContain('Finishing the guide without 2 of its 2 steps');
  });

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
    let outcomes: CaptureOutcome[];
    beforeEach(() => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      outcomes = [];
      recorder.finished$.subscribe((outcome) => outcomes.push(outcome));
    });

    it('an image upload that fails on a bad network is tried again and lands once', async () => {
      await startRecording();
      screenshotStep(0);
      await settle();
      const upload = (request: { url: string }) => request.url === `${API}/zarn/z1/upload-image`;
      http.expectOne(upload).error(new ProgressEvent('error')); // no connection
      await vi.advanceTimersByTimeAsync(500);
      http.expectOne(upload).flush(null, { status: 503, statusText: 'Unavailable' });
      await vi.advanceTimersByTimeAsync(1000);
      await settle();
      // No answer at all: the request's time limit ends it, and it is sent again.
      const silent = http.expectOne(upload);
      await vi.advanceTimersByTimeAsync(limitFor('RIFF'.length));
      expect(silent.cancelled).toBe(true);
      await vi.advanceTimersByTimeAsync(2000);
      http.expectOne(upload).flush({ id: 's0' });
      await settle();
      expect(step(0)).toMatchObject({ screenshotStatus: 'uploaded', stepId: 's0' });
      await stopAndFinish();
      expect(outcomes).toEqual([{ steps: 1, missing: 0 }]);
    });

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
      expect(outcomes).toEqual([{ steps: 2, missing: 1 }]);
      expect(errorLines()).toContain('Finishing the guide without 1 of its 2 steps');
    });

    describe('a network that drops out', () => {
      const uploads = (request: { url: string }) => request.url === `${API}/zarn/z1/upload-image`;
      /** Every image upload sent meanwhile finds no network, for `ms` of the fake clock or until `over()`. */
      async function outage(ms: number, over = () => false): Promise<void> {
        for (let passed = 0; passed < ms && !over(); passed += 250) {
          for (const request of http.match(uploads)) request.error(new ProgressEvent('error'));
          await vi.advanceTimersByTimeAsync(250);
        }
      }
      beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] }));

      it('60 s without a network across the stop lose no step, and the user sees the uploads wait', async () => {
        await startRecording();
        screenshotStep(0);
        screenshotStep(1);
        put('1.mp4', 'mp4-bytes');
        updated({ step_num: 1, video_status: 'converted' });
        await settle();
        expect(recorder.waitingForNetwork()).toBe(false);
        await outage(30000);
        expect(recorder.waitingForNetwork()).toBe(true);
        const stopped = recorder.toggleRecording();
        await outage(30000); // the stop waits on
        expect(recorder.waitingForNetwork()).toBe(true);
        http.expectNone(`${API}/zarn/z1/finish`);

        // Back: each image lands with its next try, once; then the video joins its step.
        await vi.advanceTimersByTimeAsync(5000);
        const images = http.match(uploads);
        expect(images.map((image) => image.request.params.get('orderId'))).toEqual(['0', '1']);
        images.forEach((image, n) => image.flush({ id: `s${n}` }));
        await settle();
        expect(recorder.waitingForNetwork()).toBe(false);
        await vi.advanceTimersByTimeAsync(1000);
        http.expectOne(`${API}/zarn/z1/s1/create-upload-video-link`).flush({ url: UPLOAD, uploadId: 'up1' });
        await settle();
        http.expectOne(`${API}/zarn/z1/s1/update-slide-by-mux-upload-id`).flush(null);
        await settle();
        http.expectOne(`${API}/zarn/z1/finish`).flush(null);
        await stopped;
        expect(puts).toEqual([UPLOAD]);
        expect(outcomes).toEqual([{ steps: 2, missing: 0 }]);
      });

      it('while the capture records an outage never ends the tries', async () => {
        await startRecording();
        screenshotStep(0);
        await settle();
        await outage(5 * 60000);
        expect(step(0)?.screenshotStatus).toBe('uploading');
        await vi.advanceTimersByTimeAsync(5000);
        http.expectOne(uploads).flush({ id: 's0' });
        await settle();
        expect(step(0)?.screenshotStatus).toBe('uploaded');
        await stopAndFinish();
        expect(outcomes).toEqual([{ steps: 1, missing: 0 }]);
      });

      it('a step still missing after the finish\'s last try keeps the guide a draft, told and offered again; the next finish lands it', async () => {
        await startRecording();
        screenshotStep(0); // into a network that stays away
        await settle();
        // What the core's record holds of the capture once the finish failed.
        core.on('get_capture_state', () => ({
          recording: false,
          paused: false,
          capture: {
            guide: { id: 'z1', workspaceId: 12 },
            name: 'Editor',
            target: { capture_target_type: 1, target_id: 42 },
            started: '2026-12-16T02:00:00Z',
            cut_off: false,
            steps: [{ step_num: 0, width: 1280, height: 720, x: 10.5, y: 20, screenshot_status: 'converted', pages: { screenshotStatus: 'error' } }],
          },
        }));
        const stopAt = Date.now();
        const stopped = recorder.toggleRecording();
        stopped.catch(() => undefined);
        const lastRound = () =>
          vi.mocked(console.warn).mock.calls.some(([line]) => String(line).startsWith('Trying the uploads of 1 steps'));
        await outage(2 * OUTAGE_ALLOWANCE_MS, lastRound);
        expect(Date.now() - stopAt).toBeGreaterThanOrEqual(OUTAGE_ALLOWANCE_MS - 5000);
        // The last try: one request, no more.
        http.expectOne(uploads).error(new ProgressEvent('error'));
        await settle();
        http.expectNone(uploads);
        const failure = await stopped.catch((error: unknown) => error);
        expect(failure).toBeInstanceOf(FinishFailure);
        expect(failure).toMatchObject({ held: 0, total: 1 });
        http.expectNone(`${API}/zarn/z1/finish`);
        expect(errorLines()).toContain('The guide was not finished: the service holds 0 of its 1 steps, 1 wait');
        expect(core.callsOf('end_capture')).toEqual([]);
        expect(core.callsOf('open_url')).toEqual([]);
        expect(outcomes).toEqual([]);
        expect(recorder.unfinished()?.guide).toEqual({ id: 'z1', workspaceId: 12 });
        expect(recorder.waitingForNetwork()).toBe(false);

        // The service is back: finishing again sends the step, with its position, and finishes.
        const finished = recorder.finishUnfinished();
        await settle();
        const image = http.expectOne(uploads);
        expect(image.request.params.get('x')).toBe('10.5');
        image.flush({ id: 's0' });
        await settle();
        await vi.advanceTimersByTimeAsync(100);
        await settle();
        http.expectOne(`${API}/zarn/z1/finish`).flush(null);
        await finished;
        expect(core.callsOf('end_capture')).toHaveLength(1);
        expect(core.callsOf('open_url')).toHaveLength(1);
        expect(outcomes).toEqual([{ steps: 1, missing: 0 }]);
        expect(recorder.unfinished()).toBeNull();
      });

      it('a step the service keeps failing, the finish\'s last try included, is left out and the guide finished', async () => {
        await startRecording();
        screenshotStep(2);
        await settle();
        for (let attempt = 1; attempt <= 5; attempt++) {
          http.expectOne(uploads).flush(null, { status: 500, statusText: 'Internal Server Error' });
          await vi.advanceTimersByTimeAsync(8000);
        }
        const stopped = recorder.toggleRecording();
        await settle();
        await vi.advanceTimersByTimeAsync(100);
        http.expectOne(uploads).flush(null, { status: 500, statusText: 'Internal Server Error' });
        await settle();
        http.expectOne(`${API}/zarn/z1/finish`).flush(null);
        await stopped;
        expect(outcomes).toEqual([{ steps: 1, missing: 1 }]);
        expect(recorder.unfinished()).toBeNull();
      });

      it('a step the finish tries once more lands, and its video with it', async () => {
        await startRecording();
        screenshotStep(2);
        put('2.mp4', 'mp4-bytes');
        updated({ step_num: 2, video_status: 'converted' });
        await settle();
        // A server error that lasts: given up after its tries, and the video with it.
        for (let attempt = 1; attempt <= 5; attempt++) {
          http.expectOne(uploads).flush(null, { status: 500, statusText: 'Internal Server Error' });
          await vi.advanceTimersByTimeAsync(8000);
        }
        await vi.advanceTimersByTimeAsync(1000);
        expect(step(2)).toMatchObject({ screenshotStatus: 'error', videoStatus: 'error' });
        const stopped = recorder.toggleRecording();
        await settle();
        await vi.advanceTimersByTimeAsync(100);
        http.expectOne(uploads).flush({ id: 's2' });
        await settle();
        http.expectOne(`${API}/zarn/z1/s2/create-upload-video-link`).flush({ url: UPLOAD, uploadId: 'up2' });
        await settle();
        http.expectOne(`${API}/zarn/z1/s2/update-slide-by-mux-upload-id`).flush(null);
        await settle();
        http.expectOne(`${API}/zarn/z1/finish`).flush(null);
        await stopped;
        expect(step(2)).toBeUndefined();
        expect(outcomes).toEqual([{ steps: 1, missing: 0 }]);
      });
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

  describe('the capture\'s record', () => {
    const guide = { id: 'z1', workspaceId: 12 };
    const record = (overrides: Partial<CaptureRecord>): CaptureState => ({
      recording: true,
      paused: false,
      capture: {
        guide,
        name: 'Editor',
        target: { capture_target_type: 1, target_id: 42 },
        started: '2026-12-16T02:00:00Z',
        cut_off: false,
        steps: [
          { step_num: 0, width: 1280, height: 720, x: 1, y: 2, screenshot_status: 'converted', pages: { screenshotStatus: 'uploaded', stepId: 's0' } },
          { step_num: 1, width: 1280, height: 720, x: 3, y: 4, screenshot_status: 'converted' },
          { step_num: 2, width: 1280, height: 720, x: 5, y: 6, screenshot_status: 'converting' },
        ],
        ...overrides,
      },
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
