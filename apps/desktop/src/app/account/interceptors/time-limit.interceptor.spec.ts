import { HttpClient, HttpContext, HttpEventType } from '@angular/common/http';
import { HttpTestingController, TestRequest } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';
import { firstValueFrom } from 'rxjs';

import { provideAccountHttpTesting } from '../../../testing/account-http';
import { resetAccountStorage } from '../../../testing/account-storage';
import { installFakeBridge, removeFakeBridge } from '../../../testing/fake-bridge';
import { withCredentialStore } from '../../../testing/fake-credentials';
import { nextRequest } from '../../../testing/next-request';
import { API_URL } from '../../core/tokens';
import { RequestTimeoutError, STALL_LIMIT_MS, WAITS_OUT_STALL, withRetries } from '../../recording/request-limits';
import { bodyBytes } from './time-limit.interceptor';

const API = 'http://api.test/v1';

describe('time limit of every request', () => {
  let http: HttpTestingController;
  let client: HttpClient;

  const next = (url: string): Promise<TestRequest> => nextRequest(http, url);

  /** The request's failure once `ms` have passed since it was sent (finding it took a moment of that). */
  async function failureAfter(answer: Promise<unknown>, ms: number): Promise<unknown> {
    let failure: unknown = 'still waiting';
    answer.catch((error: unknown) => (failure = error));
    await vi.advanceTimersByTimeAsync(ms - 500);
    expect(failure).toBe('still waiting');
    await vi.advanceTimersByTimeAsync(500);
    return failure;
  }

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    resetAccountStorage();
    withCredentialStore(installFakeBridge(), { access_token: 'a1', refresh_token: 'r1' });
    TestBed.configureTestingModule({ providers: [...provideAccountHttpTesting(), { provide: API_URL, useValue: API }] });
    http = TestBed.inject(HttpTestingController);
    client = TestBed.inject(HttpClient);
  });
  afterEach(() => {
    http.verify();
    vi.useRealTimers();
    vi.restoreAllMocks();
    removeFakeBridge();
    resetAccountStorage();
  });

  it('a request with no answer fails at its limit and is cancelled; one answered in time is not touched', async () => {
    const silent = firstValueFrom(client.get(`${API}/oauth-codes/c1`));
    const request = await next(`${API}/oauth-codes/c1`);
    const failure = await failureAfter(silent, 15000);
    expect(failure).toBeInstanceOf(RequestTimeoutError);
    expect(String(failure)).toContain(`GET ${API}/oauth-codes/c1: no answer within 15000 ms`);
    expect(request.cancelled).toBe(true);

    const answered = firstValueFrom(client.get(`${API}/user`));
    await vi.advanceTimersByTimeAsync(14000);
    (await next(`${API}/user`)).flush({ id: 1 });
    await expect(answered).resolves.toEqual({ id: 1 });
  });

  it('a body gets 1 s more for every 64 kB it sends', async () => {
    const form = new FormData();
    form.append('file', new File([new Uint8Array(640_000)], '1.webp'));
    expect(bodyBytes(form)).toBe(640_000);
    expect([bodyBytes(new Blob(['abc'])), bodyBytes('abcd'), bodyBytes({ token: 'x' }), bodyBytes(null)]).toEqual([3, 4, 0, 0]);

    const upload = firstValueFrom(client.post(`${API}/zarn/z1/upload-image`, form));
    await next(`${API}/zarn/z1/upload-image`);
    expect(await failureAfter(upload, 25000)).toBeInstanceOf(RequestTimeoutError);
  });

  // A request that may have landed: once its body is out, no answer is a
  // stall of the service rather than a loss, and a second try could add twice.
  it('a request marked to wait out a stall gets its long limit once its whole body is sent, not before', async () => {
    const context = new HttpContext().set(WAITS_OUT_STALL, true);
    const body = new Blob(['x'.repeat(100)]);
    const stalled = firstValueFrom(client.post(`${API}/zarn/z1/upload-image`, body, { context }));
    const request = await next(`${API}/zarn/z1/upload-image`);
    expect(request.request.reportProgress).toBe(true);
    await vi.advanceTimersByTimeAsync(10000);
    request.event({ type: HttpEventType.UploadProgress, loaded: 50, total: 100 });
    await vi.advanceTimersByTimeAsync(4000);
    request.event({ type: HttpEventType.UploadProgress, loaded: 100, total: 100 });
    const failure = await failureAfter(stalled, STALL_LIMIT_MS);
    expect(String(failure)).toContain(`no answer within ${STALL_LIMIT_MS} ms after its body was sent`);
    expect(request.cancelled).toBe(true);

    // Answered late, it is the answer; the progress the caller did not ask for never reaches it.
    const late = client.post(`${API}/zarn/z1/upload-image`, body, { context, observe: 'events' });
    const seen: HttpEventType[] = [];
    const done = new Promise<void>((resolve) => late.subscribe({ next: (event) => seen.push(event.type), complete: resolve }));
    const answered = await next(`${API}/zarn/z1/upload-image`);
    answered.event({ type: HttpEventType.UploadProgress, loaded: 100, total: 100 });
    await vi.advanceTimersByTimeAsync(STALL_LIMIT_MS - 1000);
    answered.flush({ id: 's1' });
    await done;
    expect(seen).toEqual([HttpEventType.Sent, HttpEventType.Response]);

    // Unmarked, or with its body not yet out, the usual limit holds.
    const unmarked = firstValueFrom(client.post(`${API}/zarn/z1/finish`, {}));
    const plain = await next(`${API}/zarn/z1/finish`);
    expect(plain.request.reportProgress).toBe(false);
    expect(await failureAfter(unmarked, 15000)).toBeInstanceOf(RequestTimeoutError);
  });

  it('a stall limit a test started the program with is the one waited out', async () => {
    Object.defineProperty(window, '__QUORVEL_LIMITS__', { value: { stallMs: 12000 }, configurable: true });
    try {
      const context = new HttpContext().set(WAITS_OUT_STALL, true);
      const stalled = firstValueFrom(client.post(`${API}/zarn/z1/upload-image`, new Blob(['x']), { context }));
      (await next(`${API}/zarn/z1/upload-image`)).event({ type: HttpEventType.UploadProgress, loaded: 1, total: 1 });
      expect(String(await failureAfter(stalled, 12000))).toContain('no answer within 12000 ms after its body was sent');
    } finally {
      delete (window as { __QUORVEL_LIMITS__?: unknown }).__QUORVEL_LIMITS__;
    }
  });

  it('a service that never answers is given up once the tries have used their time', async () => {
    let sent = 0;
    const given = withRetries('Finishing', () => {
      sent++;
      return firstValueFrom(client.post(`${API}/zarn/z1/finish`, {}));
    });
    given.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(60000);
    await expect(given).rejects.toBeInstanceOf(RequestTimeoutError);
    expect(sent).toBe(2); // at 0 and 15.5 s; a third would start past 30 s
    expect(http.match(`${API}/zarn/z1/finish`).every((request) => request.cancelled)).toBe(true);
  });

  it('the token refresh has a limit of its own, and the window\'s other requests do not wait on it for ever', async () => {
    const first = firstValueFrom(client.get(`${API}/workspaces`));
    (await next(`${API}/workspaces`)).flush(null, { status: 401, statusText: 'Unauthorized' });
    const refresh = await next(`${API}/auth/refresh`);
    const failure = await failureAfter(first, 15000);
    expect(failure).toBeInstanceOf(RequestTimeoutError);
    expect(refresh.cancelled).toBe(true);

    // The refresh flag is down again: a later 401 starts a refresh of its own.
    const later = firstValueFrom(client.get(`${API}/user`));
    (await next(`${API}/user`)).flush(null, { status: 401, statusText: 'Unauthorized' });
    (await next(`${API}/auth/refresh`)).flush({ accessToken: 'a2', refreshToken: 'r2' });
    const resent = await next(`${API}/user`);
    expect(resent.request.headers.get('Authorization')).toBe('Bearer a2');
    resent.flush({ id: 1 });
    await expect(later).resolves.toEqual({ id: 1 });
  });
});
