import { HttpErrorResponse, HttpHeaders } from '@angular/common/http';

import {
  LONGEST_LIMIT_MS,
  OUTAGE_ALLOWANCE_MS,
  REQUEST_ATTEMPTS,
  RequestTimeoutError,
  STALL_LIMIT_MS,
  UploadStatusError,
  UploadWatch,
  backoffMs,
  isRetriable,
  limitFor,
  outageAllowanceMs,
  stallLimitMs,
  withRetries,
  withUploadRetries,
} from './request-limits';

const answer = (status: number, headers?: Record<string, string>) =>
  new HttpErrorResponse({ status, headers: new HttpHeaders(headers) });

describe('request limits', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  const finishing: UploadWatch = { recording: () => false, lastTry: () => false, waiting: () => undefined };

  it.each([
    ['no connection', answer(0), true],
    ['a server error', answer(503), true],
    ['408', answer(408), true],
    ['429', answer(429), true],
    ['an upload answered 502', new UploadStatusError(502, null), true],
    ['no answer in time', new RequestTimeoutError('x', 1), true],
    ['a dropped fetch', new TypeError('Failed to fetch'), true],
    ['401 (the interceptor refreshes)', answer(401), false],
    ['403', answer(403), false],
    ['404', answer(404), false],
    ['an upload answered 400', new UploadStatusError(400, null), false],
    ['a plain error', new Error('no link'), false],
  ])('%s is retriable: %s', (_, failure, retriable) => {
    expect(isRetriable(failure)).toBe(retriable);
  });

  it('backs off doubling up to 8 s, or as long as Retry-After says, at most 8 s', () => {
    expect([1, 2, 3, 4, 5, 6].map((attempt) => backoffMs(attempt))).toEqual([500, 1000, 2000, 4000, 8000, 8000]);
    expect(backoffMs(1, answer(429, { 'retry-after': '3' }))).toBe(3000);
    expect(backoffMs(1, new UploadStatusError(429, '120'))).toBe(8000);
    expect(backoffMs(2, answer(429, { 'retry-after': 'soon' }))).toBe(1000);
  });

  it('gives bigger uploads more time: 15 s plus 1 s for every 64 kB', () => {
    expect(limitFor()).toBe(15000);
    expect(limitFor(640_000)).toBe(25000);
  });

  describe('the waits a test may shorten', () => {
    const startedWith = (limits: unknown) =>
      Object.defineProperty(window, '__QUORVEL_LIMITS__', { value: limits, configurable: true });
    afterEach(() => delete (window as { __QUORVEL_LIMITS__?: unknown }).__QUORVEL_LIMITS__);

    it('are a minute for a stall and 75 s for an outage', () => {
      expect([STALL_LIMIT_MS, OUTAGE_ALLOWANCE_MS]).toEqual([60000, 75000]);
      expect([stallLimitMs(), outageAllowanceMs()]).toEqual([60000, 75000]);
    });

    it.each([
      ['both shorter', { stallMs: 12000, outageMs: 15000 }, [12000, 15000]],
      ['one of them', { outageMs: 15000 }, [60000, 15000]],
      ['longer ones', { stallMs: 60001, outageMs: 600000 }, [60000, 75000]],
      ['no numbers', { stallMs: '12000', outageMs: null }, [60000, 75000]],
      ['no whole milliseconds', { stallMs: 0, outageMs: 1.5 }, [60000, 75000]],
      ['nothing', {}, [60000, 75000]],
    ])('with %s the core was started with, are only ever shortened', (_, limits, taken) => {
      startedWith(limits);
      expect([stallLimitMs(), outageAllowanceMs()]).toEqual(taken);
    });

    it('end a step upload through an outage after the shortened allowance', async () => {
      startedWith({ stallMs: 12000, outageMs: 15000 });
      const stalled = vi.fn(
        () => new Promise<string>((_, reject) => setTimeout(() => reject(new RequestTimeoutError('x', 12000, true)), 12000)),
      );
      const given = withUploadRetries('x', stalled, finishing);
      given.catch(() => undefined);
      await vi.advanceTimersByTimeAsync(2 * 12000 + 500);
      await expect(given).rejects.toBeInstanceOf(RequestTimeoutError);
      expect(stalled).toHaveBeenCalledTimes(2);
    });
  });

  it('never asks for more than the program takes for one request', () => {
    expect(limitFor(8 * 2 ** 30)).toBe(LONGEST_LIMIT_MS);
  });

  it('tries again after a failure that may pass, and stops after the last try', async () => {
    const request = vi
      .fn<() => Promise<string>>()
      .mockRejectedValueOnce(answer(500))
      .mockRejectedValueOnce(answer(429))
      .mockResolvedValue('done');
    const done = withRetries('x', request);
    await vi.advanceTimersByTimeAsync(500 + 1000);
    await expect(done).resolves.toBe('done');
    expect(request).toHaveBeenCalledTimes(3);

    const failing = vi.fn(() => Promise.reject(answer(503)));
    const given = withRetries('x', failing);
    given.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(60000);
    await expect(given).rejects.toMatchObject({ status: 503 });
    expect(failing).toHaveBeenCalledTimes(REQUEST_ATTEMPTS);

    const refused = vi.fn(() => Promise.reject(answer(400)));
    await expect(withRetries('x', refused)).rejects.toMatchObject({ status: 400 });
    expect(refused).toHaveBeenCalledOnce();
  });

  it('a step upload takes a 409 (an earlier try with its key still handled) as passing, and counts a stall it waited out as outage', async () => {
    const request = vi
      .fn<() => Promise<string>>()
      .mockRejectedValueOnce(answer(409))
      .mockRejectedValueOnce(new UploadStatusError(409, null))
      .mockResolvedValue('done');
    const done = withUploadRetries('x', request, finishing);
    await vi.advanceTimersByTimeAsync(500 + 1000);
    await expect(done).resolves.toBe('done');
    expect(request).toHaveBeenCalledTimes(3);

    // Each try waits out a stall and gets nothing: the outage began with the first, so a second is the last.
    const stalled = vi.fn(
      () => new Promise<string>((_, reject) => setTimeout(() => reject(new RequestTimeoutError('x', STALL_LIMIT_MS, true)), STALL_LIMIT_MS)),
    );
    const given = withUploadRetries('x', stalled, finishing);
    given.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(2 * STALL_LIMIT_MS + OUTAGE_ALLOWANCE_MS);
    await expect(given).rejects.toBeInstanceOf(RequestTimeoutError);
    expect(stalled).toHaveBeenCalledTimes(Math.ceil(OUTAGE_ALLOWANCE_MS / STALL_LIMIT_MS));
  });
});
