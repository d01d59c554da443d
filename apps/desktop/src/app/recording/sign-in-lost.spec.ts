import { HttpTestingController } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';

import { FakeBridge } from '../../testing/fake-bridge';
import { API, recorderHarness, settle } from '../../testing/recorder-harness';
import { SignInState } from '../account/sign-in-state';
import { CaptureRecord, CaptureRecordStep } from '../core/desktop-commands';
import { FinishFailure, RecorderService } from './recorder.service';

const UNAUTHORIZED = { status: 401, statusText: 'Unauthorized' };

describe('RecorderService: a sign-in lost during a capture', () => {
  const harness = recorderHarness();
  const { screenshotStep, startRecording, step } = harness;
  let core: FakeBridge;
  let http: HttpTestingController;
  let recorder: RecorderService;
  let signIn: SignInState;
  /** The core's record of the capture, as the core keeps it from the pages' commands. */
  let record: CaptureRecord | null;

  beforeEach(() => {
    ({ core, http, recorder } = harness.world());
    signIn = TestBed.inject(SignInState);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    record = null;
    let recording = false;
    core
      .on('begin_capture', (args) => {
        record = { guide: args?.['guide'] as CaptureRecord['guide'], name: String(args?.['name']), target: null, started: '', cut_off: false, steps: [] };
        return true;
      })
      .on('start_recording', () => {
        recording = true;
        core.emit('recording', true);
        return null;
      })
      .on('stop_recording', () => {
        recording = false;
        core.emit('recording', false);
        return null;
      })
      .on('save_step_upload', (args) => {
        const entry = record?.steps.find((s) => s.step_num === args?.['stepNum']);
        if (entry) entry.pages = { ...entry.pages, ...(args?.['marks'] as CaptureRecordStep['pages']) };
        return null;
      })
      .on('move_capture', (args) => {
        if (!record) return false;
        record.guide = args?.['guide'] as CaptureRecord['guide'];
        for (const entry of record.steps) delete entry.pages;
        return true;
      })
      .on('end_capture', () => (record = null))
      .on('get_capture_state', () => ({ recording, paused: false, capture: structuredClone(record) }));
  });

  /** A step the core made and reported, as its record holds it. */
  function coreStep(n: number) {
    record?.steps.push({ step_num: n, width: 1280, height: 720, x: 10.5, y: 20, screenshot_status: 'converted' });
    screenshotStep(n);
  }
  const imageUpload = (zarn: string, n: number) =>
    http.expectOne((request) => request.url === `${API}/zarn/${zarn}/upload-image` && request.params.get('orderId') === String(n));
  const noImageUpload = () => http.expectNone((request) => request.url.endsWith('/upload-image'));
  const errorMarks = () =>
    core.callsOf('save_step_upload').filter((call) => JSON.stringify(call.args).includes('"error"'));
  const opened = () => core.callsOf('open_url').map((call) => call.args?.['url']);

  /** Past the stop's short wait for the last steps. */
  async function pastSettle(): Promise<void> {
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    await settle();
  }

  /** Stops while signed out: no finish is asked, the capture waits for the sign-in. */
  async function stopSignedOut(): Promise<unknown> {
    const stopped = recorder.toggleRecording().catch((failure: unknown) => failure);
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    await settle();
    http.expectNone(`${API}/zarn/z1/finish`);
    return stopped;
  }

  it('the uploads wait unmarked while signed out; signing in again sends them to the guide, and the stop finishes it whole', async () => {
    await startRecording();
    coreStep(0);
    await settle();
    imageUpload('z1', 0).flush({ id: 's0' });
    coreStep(1);
    await settle();
    // The token runs out while step 1 is on its way: the refresh finds none to renew it with.
    signIn.signedOut(1);
    imageUpload('z1', 1).flush(null, UNAUTHORIZED);
    coreStep(2);
    await settle();
    noImageUpload();
    expect([step(1)?.screenshotStatus, step(2)?.screenshotStatus]).toEqual(['converted', 'converted']);
    expect(recorder.missing()).toBe(0);
    expect(errorMarks()).toEqual([]);
    expect(recorder.recording()).toBe(true);

    signIn.signedIn({ id: 1 });
    await settle();
    imageUpload('z1', 1).flush({ id: 's1' });
    imageUpload('z1', 2).flush({ id: 's2' });
    await settle();
    await harness.stopAndFinish();
    expect(opened()).toEqual(['http://app.test/12/zarn/z1']);
  });

  it('another account signing in while it records leaves its uploads held; the stop offers it as a guide of its own', async () => {
    await startRecording();
    coreStep(0);
    await settle();
    signIn.signedOut(1);
    imageUpload('z1', 0).flush(null, UNAUTHORIZED);
    signIn.signedIn({ id: 2 });
    coreStep(1);
    await settle();
    noImageUpload();
    const failure = await stopSignedOut();
    expect(failure).toBeInstanceOf(FinishFailure);
    expect(recorder.unfinished()?.guide).toBeNull();
    expect(recorder.unfinished()?.steps.map((entry) => entry.step_num)).toEqual([0, 1]);
    expect(errorMarks()).toEqual([]);
  });

  it('a stop while signed out keeps the capture for the sign-in; signing in again finishes it to the same guide, no restart', async () => {
    await startRecording();
    coreStep(0);
    await settle();
    imageUpload('z1', 0).flush({ id: 's0' });
    signIn.signedOut(1);
    coreStep(1);
    await settle();

    const failure = await stopSignedOut();
    expect(failure).toBeInstanceOf(FinishFailure);
    expect(recorder.unfinished()?.guide).toEqual({ id: 'z1', workspaceId: 12 });
    expect(opened()).toEqual([]);

    signIn.signedIn({ id: 1 });
    const finished = recorder.finishAfterSignIn({ user: { id: 1 }, sameAccount: true });
    await settle();
    imageUpload('z1', 1).flush({ id: 's1' }); // step 0 is on the guide already
    await pastSettle();
    http.expectOne(`${API}/zarn/z1/finish`).flush(null);
    await finished;
    expect(opened()).toEqual(['http://app.test/12/zarn/z1']);
    expect(recorder.unfinished()).toBeNull();
    expect(record).toBeNull();
  });

  it.each([
    ['another account signs in', 2, false],
    ['the guide is gone', 1, true],
  ])('when %s, the capture is offered as a guide of its own and finished there with every step', async (_, account, gone) => {
    await startRecording();
    coreStep(0);
    await settle();
    imageUpload('z1', 0).flush({ id: 's0' });
    signIn.signedOut(1);
    coreStep(1);
    await settle();
    await stopSignedOut();

    const regained = new Promise<boolean>((resolve) => signIn.regained$.subscribe(({ sameAccount }) => resolve(sameAccount)));
    signIn.signedIn({ id: account });
    const sameAccount = await regained;
    expect(sameAccount).toBe(gone);
    const goingOn = recorder.finishAfterSignIn({ user: null, sameAccount });
    await settle();
    if (gone) {
      // The same guide is tried first: the service knows it no more.
      imageUpload('z1', 1).flush({ message: 'no guide' }, { status: 404, statusText: 'Not Found' });
      await pastSettle();
      http.expectOne(`${API}/zarn/z1/finish`).flush({ message: 'no guide' }, { status: 404, statusText: 'Not Found' });
      await expect(goingOn).rejects.toBeInstanceOf(FinishFailure);
    } else {
      await goingOn;
    }
    expect(recorder.unfinished()?.guide).toBeNull();
    expect(opened()).toEqual([]);

    const finished = recorder.finishUnfinished();
    await settle();
    http.expectOne(`${API}/zarn`).flush({ id: 'z2', workspaceId: 27 });
    await settle();
    expect(core.callsOf('move_capture').map((call) => call.args?.['guide'])).toEqual([{ id: 'z2', workspaceId: 27 }]);
    imageUpload('z2', 0).flush({ id: 't0' });
    imageUpload('z2', 1).flush({ id: 't1' });
    await pastSettle();
    http.expectOne(`${API}/zarn/z2/finish`).flush(null);
    await finished;
    expect(opened()).toEqual(['http://app.test/27/zarn/z2']);
  });
});
