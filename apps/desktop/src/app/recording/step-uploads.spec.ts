import { HttpTestingController } from '@angular/common/http/testing';

import { FakeBridge } from '../../testing/fake-bridge';
import { API, UPLOAD, heldCapture, recorderHarness, settle } from '../../testing/recorder-harness';
import { FinishFailure, RecorderService, UPLOADS_AT_ONCE, VIDEO_UPLOADS_AT_ONCE } from './recorder.service';
import { OUTAGE_ALLOWANCE_MS, limitFor } from './request-limits';

describe('RecorderService: the step uploads', () => {
  const harness = recorderHarness();
  const { put, added, updated, step, errorLines, screenshotStep, startRecording, stopAndFinish } = harness;
  let core: FakeBridge;
  let http: HttpTestingController;
  let recorder: RecorderService;
  let puts: string[];
  beforeEach(() => ({ core, http, recorder, puts } = harness.world()));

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

  it('videos under way take no place of the images: an image reported behind many videos goes at once', async () => {
    await startRecording();
    const videos = UPLOADS_AT_ONCE + 1;
    const linkOf = (url: string) => ({ url: UPLOAD, uploadId: `up-${url}` });
    // Answers every request `which` takes as it comes, until none is left.
    const answerAll = async (which: (url: string) => boolean, answer: (url: string, orderId: string | null) => object | null) => {
      for (let open = http.match((request) => which(request.url)); open.length > 0; ) {
        for (const request of open) request.flush(answer(request.request.url, request.request.params.get('orderId')));
        await settle();
        open = http.match((request) => which(request.url));
      }
    };
    for (let n = 1; n <= videos; n++) {
      screenshotStep(n);
      put(`${n}.mp4`, 'mp4-bytes');
    }
    await settle();
    await answerAll((url) => url.endsWith('/upload-image'), (_, orderId) => ({ id: `s${orderId}` }));
    for (let n = 1; n <= videos; n++) updated({ step_num: n, video_status: 'converted' });
    await settle();
    const links = http.match((request) => request.url.endsWith('/create-upload-video-link'));
    expect(links.length).toBe(VIDEO_UPLOADS_AT_ONCE);

    screenshotStep(videos + 1);
    await settle();
    http.expectOne((request) => request.url.endsWith('/upload-image')).flush({ id: 'last' });
    for (const link of links) link.flush(linkOf(link.request.url));
    await settle();
    await answerAll(
      (url) => url.endsWith('/create-upload-video-link') || url.endsWith('/update-slide-by-mux-upload-id'),
      (url) => (url.endsWith('/create-upload-video-link') ? linkOf(url) : null),
    );
    expect(puts.length).toBe(videos);
    expect(recorder.steps().every((entry) => entry.videoStatus === undefined || entry.videoStatus === 'uploaded')).toBe(true);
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

  describe('faults end every step and the stop', () => {
    const outcomes = harness.collectOutcomes();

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

    // A video lives only on this computer until its store has it: a refusal
    // keeps the guide a draft and the capture with its files, never an ordinary finish.
    it.each([403, 400, 404])(
      'a video its store refuses with %i is not confirmed; the guide is not finished, the capture kept, and Finish it sends it later',
      async (status) => {
        await startRecording();
        screenshotStep(1);
        put('1.mp4', 'mp4-bytes');
        await settle();
        http.expectOne((request) => request.url === `${API}/zarn/z1/upload-image`).flush({ id: 's1' });
        await settle();
        let storeStatus = status;
        core.on('put_step_file', (args) => {
          puts.push(String(args?.['url']));
          return { status: storeStatus, range: null, retryAfter: null };
        });
        updated({ step_num: 1, video_status: 'converted' });
        await settle();
        http.expectOne(`${API}/zarn/z1/s1/create-upload-video-link`).flush({ url: UPLOAD, uploadId: 'up1' });
        await settle();
        // A pre-signed address may have expired: one new one, refused as well.
        http.expectOne(`${API}/zarn/z1/s1/create-upload-video-link`).flush({ url: `${UPLOAD}?2`, uploadId: 'up2' });
        await settle();
        http.expectNone(`${API}/zarn/z1/s1/update-slide-by-mux-upload-id`);
        expect(step(1)?.videoStatus).toBe('error');

        core.on('get_capture_state', () =>
          heldCapture([{ step_num: 1, width: 1280, height: 720, x: 1, y: 2, screenshot_status: 'converted', video_status: 'converted',
                         pages: { screenshotStatus: 'uploaded', stepId: 's1', videoStatus: 'error' } }]));
        const stopped = recorder.toggleRecording();
        stopped.catch(() => undefined);
        await settle();
        await vi.advanceTimersByTimeAsync(100);
        await settle();
        const failure = await stopped.catch((error: unknown) => error);
        expect(failure).toBeInstanceOf(FinishFailure);
        expect(failure).toMatchObject({ held: 0, total: 1, unsent: { steps: [], videos: [1] }, cause: { status } });
        http.expectNone(`${API}/zarn/z1/finish`);
        expect(errorLines()).toContain('Step videos not uploaded: 1');
        expect(core.callsOf('end_capture')).toEqual([]);
        expect(outcomes).toEqual([]);
        expect(recorder.unfinished()?.guide).toEqual({ id: 'z1', workspaceId: 12 });

        // The store takes it now: Finish it asks for an address, sends the video, confirms it and finishes.
        storeStatus = 200;
        const finished = recorder.finishUnfinished();
        await settle();
        http.expectOne(`${API}/zarn/z1/s1/create-upload-video-link`).flush({ url: `${UPLOAD}?3`, uploadId: 'up3' });
        await settle();
        http.expectOne(`${API}/zarn/z1/s1/update-slide-by-mux-upload-id`).flush(null);
        await settle();
        await vi.advanceTimersByTimeAsync(100);
        await settle();
        http.expectOne(`${API}/zarn/z1/finish`).flush(null);
        await finished;
        expect(puts).toEqual([UPLOAD, `${UPLOAD}?2`, `${UPLOAD}?3`]);
        expect(core.callsOf('end_capture')).toHaveLength(1);
        expect(outcomes).toEqual([{ steps: 1, missing: 0 }]);
      },
    );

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
        core.on('get_capture_state', () =>
          heldCapture([{ step_num: 0, width: 1280, height: 720, x: 10.5, y: 20, screenshot_status: 'converted', pages: { screenshotStatus: 'error' } }]));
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
        expect(outcomes).toEqual([{ steps: 1, missing: 1, missingSteps: [2] }]);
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
  });
});
