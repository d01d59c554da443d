import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { ConnectionError, RequestTimeoutError, isOutage } from './request-limits';
import { STEP_FILES_ADDRESS, openStepFile } from './step-files';

describe('step files', () => {
  let core: FakeBridge;

  beforeEach(() => {
    core = installFakeBridge();
    // The program's answer to the size request of a 20-byte video.
    vi.stubGlobal('fetch', async (url: string) => {
      expect(url).toBe(`${STEP_FILES_ADDRESS}4.mp4`);
      return new Response('x', { status: 206, headers: { 'content-range': 'bytes 0-0/20' } });
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    removeFakeBridge();
  });

  it('a piece is handed to the program with the file, the range and the limit, and the store answer comes back', async () => {
    core.on('put_step_file', () => ({ status: 308, range: 'bytes=0-9', retryAfter: null }));
    const video = await openStepFile(4, 'mp4');
    expect([video.type, video.size]).toEqual(['video/mp4', 20]);
    const answer = await video.put({ url: 'https://store.test/u', start: 0, end: 10, contentRange: 'bytes 0-9/20', timeoutMs: 9000 });
    expect(answer).toEqual({ status: 308, range: 'bytes=0-9', retryAfter: null });
    await video.put({ url: 'https://store.test/u', start: 0, end: 0, timeoutMs: 100 });
    expect(core.callsOf('put_step_file').map((call) => call.args)).toEqual([
      { stepNum: 4, kind: 'mp4', url: 'https://store.test/u', start: 0, end: 10, contentRange: 'bytes 0-9/20', timeoutMs: 9000 },
      { stepNum: 4, kind: 'mp4', url: 'https://store.test/u', start: 0, end: 0, contentRange: null, timeoutMs: 100 },
    ]);
  });

  it.each([
    ['no answer in time', { status: 0, failure: 'timeout', message: 'Timeout was reached' }, RequestTimeoutError],
    ['no connection', { status: 0, failure: 'connection', message: "Couldn't connect to server" }, ConnectionError],
  ])('%s fails the piece as an outage, tried again', async (_, sent, kind) => {
    core.on('put_step_file', () => ({ range: null, retryAfter: null, ...sent }));
    const video = await openStepFile(4, 'mp4');
    const failure = await video.put({ url: 'https://store.test/u', start: 0, end: 20, timeoutMs: 500 }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(kind);
    expect(isOutage(failure)).toBe(true);
  });

  it('a step file the program cannot serve fails for good, not as a network away', async () => {
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Load failed')));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const failure = await openStepFile(4, 'mp4').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).not.toBeInstanceOf(TypeError);
    expect(isOutage(failure)).toBe(false);
  });

  it('a file the program cannot send fails the piece for good', async () => {
    core.on('put_step_file', () => {
      throw 'the step file changed while bytes 0 to 20 were sent';
    });
    const video = await openStepFile(4, 'mp4');
    const failure = await video.put({ url: 'https://store.test/u', start: 0, end: 20, timeoutMs: 500 }).catch((e: unknown) => e);
    expect(failure).toBe('the step file changed while bytes 0 to 20 were sent');
    expect(isOutage(failure)).toBe(false);
  });
});
