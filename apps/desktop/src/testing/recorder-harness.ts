import { HTTP_INTERCEPTORS, provideHttpClient, withInterceptorsFromDi } from '@angular/common/http';
import { HttpTestingController, provideHttpClientTesting } from '@angular/common/http/testing';
import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { provideAccountStorage } from '../app/account/desktop-storage.service';
import { TimeLimitInterceptor } from '../app/account/interceptors';
import { CaptureRecord, CaptureRecordStep, CaptureState, CaptureTargetType } from '../app/core/desktop-commands';
import { API_URL, APP_URL } from '../app/core/tokens';
import { CaptureOutcome, RecorderService, StepDto } from '../app/recording/recorder.service';
import { STEP_FILES_ADDRESS } from '../app/recording/step-files';
import { resetAccountStorage } from './account-storage';
import { FakeBridge, installFakeBridge, removeFakeBridge } from './fake-bridge';

export const API = 'http://app.test/v1';
export const UPLOAD = 'https://storage.mux.com/u/1';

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

/**
 * What the core answers for a capture of guide z1 (the window "Editor") whose
 * recording has stopped and which holds `steps`; `overrides` change the record.
 */
export function heldCapture(steps: CaptureRecordStep[], overrides: Partial<CaptureRecord> = {}): CaptureState {
  return {
    recording: false,
    paused: false,
    capture: {
      guide: { id: 'z1', workspaceId: 12 },
      name: 'Editor',
      target: { capture_target_type: 1, target_id: 42 },
      started: '2026-12-16T02:00:00Z',
      cut_off: false,
      steps,
      ...overrides,
    },
  };
}

/** Lets the command and HTTP promise chains run without moving the fake clock. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}

export interface RecorderWorld {
  core: FakeBridge;
  http: HttpTestingController;
  recorder: RecorderService;
  /** The URLs the program was asked to send video pieces to. */
  puts: string[];
}

/**
 * The recorder service of the main window against a fake core (the step
 * files it serves, the video pieces it sends) and the testing HTTP backend,
 * on a fake clock; set up before and checked after each test of the calling
 * suite. `world()` is the current test's.
 */
export function recorderHarness() {
  let world!: RecorderWorld;
  let files: Map<string, string>;

  const put = (name: string, content: string) => files.set(name, content);
  const added = (dto: StepDto) => world.core.emit('step_added', JSON.stringify(dto));
  const updated = (dto: StepDto) => world.core.emit('step_updated', JSON.stringify(dto));
  const step = (n: number) => world.recorder.steps().find((entry) => entry.stepNum === n);
  // The capture's record is kept beside: its own tests are the capture recovery's.
  const RECORD_COMMANDS = ['get_capture_state', 'begin_capture', 'save_step_upload', 'end_capture'];
  const commands = () =>
    world.core.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('plugin:') && !RECORD_COMMANDS.includes(cmd));
  const errorLines = () =>
    world.core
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
    world.recorder.chooseTarget(CaptureTargetType.Window, 42, 'Editor');
    const started = world.recorder.toggleRecording();
    await settle();
    world.http.expectOne(`${API}/zarn`).flush({ id: 'z1', workspaceId: 12 });
    await started;
    world.core.emit('recording', true);
  }

  /** Stops and answers the finish request; resolves once the guide is opened. */
  async function stopAndFinish() {
    const stopped = world.recorder.toggleRecording();
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    await settle();
    world.http.expectOne(`${API}/zarn/z1/finish`).flush(null);
    await stopped;
  }

  /** A capture started and stopped with no step. */
  async function stopAndFinishEmpty() {
    await startRecording();
    const stopped = world.recorder.toggleRecording();
    await settle();
    world.http.expectOne(`${API}/zarn/z1/finish`).flush(null);
    await stopped;
  }

  /**
   * For a suite of faults, called in its describe: the outcomes the captures
   * of each of its tests told, with the error and warning lines kept quiet.
   */
  function collectOutcomes(): CaptureOutcome[] {
    const outcomes: CaptureOutcome[] = [];
    beforeEach(() => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      outcomes.length = 0;
      world.recorder.finished$.subscribe((outcome) => outcomes.push(outcome));
    });
    return outcomes;
  }

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    resetAccountStorage();
    files = new Map();
    const puts: string[] = [];
    const core = installFakeBridge()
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
    world = { core, http: TestBed.inject(HttpTestingController), recorder: TestBed.inject(RecorderService), puts };
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  });
  afterEach(() => {
    world.http.verify();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    vi.useRealTimers();
    removeFakeBridge();
    resetAccountStorage();
  });

  return {
    world: () => world,
    put,
    added,
    updated,
    step,
    commands,
    errorLines,
    screenshotStep,
    startRecording,
    stopAndFinish,
    stopAndFinishEmpty,
    collectOutcomes,
  };
}
