import { HttpContextToken, HttpErrorResponse } from '@angular/common/http';

/**
 * Time limits and retries of the requests to the web service, so that a bad
 * network can neither hold a capture's stop or a sign-in for ever nor lose
 * its steps. The HTTP client's requests get their limit from the time-limit
 * interceptor; the step pieces the program sends get theirs with each piece.
 */

/** Every request answers within this, plus the upload allowance for its bytes. */
export const REQUEST_TIMEOUT_MS = 15000;
/** The slowest upload rate still taken for working: 64 kB/s. */
const MIN_UPLOAD_BYTES_PER_MS = 64;
/** Tries of one request, the first included. */
export const REQUEST_ATTEMPTS = 5;
/** No new try starts later than this after the first: a service that never answers costs about two limits. */
export const RETRY_BUDGET_MS = 30000;
const BACKOFF_FIRST_MS = 500;
const BACKOFF_MAX_MS = 8000;

/**
 * How long a request that may have landed waits for its answer once its
 * whole body has been sent: a service that holds it then has most likely
 * taken it, and stalls (it is overloaded or paused), so it is waited for
 * rather than sent again, as long as the connection lives.
 */
export const STALL_LIMIT_MS = 60000;

declare global {
  interface Window {
    /** Shorter waits the core was started with for a test (QUORVEL_TEST_LIMITS), put into every page. */
    __QUORVEL_LIMITS__?: Readonly<{ stallMs?: unknown; outageMs?: unknown }>;
  }
}

/** `ms`, or the test's shorter value for it: a test can shorten a wait it would sit through, and change nothing else. */
function shortenedForTest(key: 'stallMs' | 'outageMs', ms: number): number {
  const value = typeof window === 'undefined' ? undefined : window.__QUORVEL_LIMITS__?.[key];
  return typeof value === 'number' && Number.isInteger(value) && value > 0 && value < ms ? value : ms;
}

/** The stall limit this run: `STALL_LIMIT_MS` unless a test shortened it. */
export const stallLimitMs = (): number => shortenedForTest('stallMs', STALL_LIMIT_MS);

/** The request's answer is waited for up to `stallLimitMs()` once its body has been sent (the time-limit interceptor). */
export const WAITS_OUT_STALL = new HttpContextToken<boolean>(() => false);

/** A request that got no answer within its limit. */
export class RequestTimeoutError extends Error {
  constructor(what: string, ms: number, afterBody = false) {
    super(`${what}: no answer within ${ms} ms${afterBody ? ' after its body was sent' : ''}`);
    this.name = 'RequestTimeoutError';
  }
}

/**
 * No connection to an upload address could be had or kept. A `TypeError`,
 * as a fetch fails then, so it is taken for the network being away.
 */
export class ConnectionError extends TypeError {
  constructor(message: string) {
    super(message);
    this.name = 'ConnectionError';
  }
}

/** An upload answered with an error status. */
export class UploadStatusError extends Error {
  constructor(
    readonly status: number,
    readonly retryAfter: string | null,
  ) {
    super(`upload answered ${status}`);
    this.name = 'UploadStatusError';
  }
}

/** The longest time limit the program takes for one request: a day. */
export const LONGEST_LIMIT_MS = 24 * 60 * 60 * 1000;

/** The time limit of a request that sends `bytes`. */
export function limitFor(bytes = 0): number {
  return Math.min(REQUEST_TIMEOUT_MS + Math.ceil(bytes / MIN_UPLOAD_BYTES_PER_MS), LONGEST_LIMIT_MS);
}

const retriableStatus = (status: number) => status === 0 || status === 408 || status === 429 || status >= 500;

/**
 * Whether trying again may help: no answer (network error, time limit), a
 * server error, 408 or 429. A 401 is the token interceptor's (one shared
 * refresh and one resend); other answers will not change.
 */
export function isRetriable(failure: unknown): boolean {
  if (failure instanceof HttpErrorResponse) return retriableStatus(failure.status);
  if (failure instanceof UploadStatusError) return retriableStatus(failure.status);
  if (failure instanceof RequestTimeoutError) return true;
  // fetch fails with a TypeError when the connection fails or drops.
  return failure instanceof TypeError;
}

function retryAfterMs(failure: unknown): number | null {
  const header =
    failure instanceof HttpErrorResponse
      ? failure.headers?.get('retry-after')
      : failure instanceof UploadStatusError
        ? failure.retryAfter
        : null;
  if (!header || !/^\d+$/.test(header.trim())) return null;
  return Math.min(Number(header.trim()) * 1000, BACKOFF_MAX_MS);
}

/** The pause before try `attempt` + 1: doubling from 500 ms up to 8 s, or the service's Retry-After. */
export function backoffMs(attempt: number, failure?: unknown): number {
  return retryAfterMs(failure) ?? Math.min(BACKOFF_FIRST_MS * 2 ** (attempt - 1), BACKOFF_MAX_MS);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * How long a step's upload goes on trying through a network that is away,
 * once its capture is no longer recording: past a drop of a minute.
 */
export const OUTAGE_ALLOWANCE_MS = 75000;
/** The outage allowance this run: `OUTAGE_ALLOWANCE_MS` unless a test shortened it. */
export const outageAllowanceMs = (): number => shortenedForTest('outageMs', OUTAGE_ALLOWANCE_MS);
/** The longest pause between tries while the network is away, so an upload goes on soon after it is back. */
export const OUTAGE_BACKOFF_MAX_MS = 5000;

const outageStatus = (status: number) => status === 0 || status === 502 || status === 503 || status === 504;

/**
 * Whether the failure looks like the network or the service being away
 * rather than the service failing the request: no connection, no answer in
 * time, a gateway's 502, 503 or 504.
 */
export function isOutage(failure: unknown): boolean {
  if (failure instanceof HttpErrorResponse) return outageStatus(failure.status);
  if (failure instanceof UploadStatusError) return outageStatus(failure.status);
  return failure instanceof RequestTimeoutError || failure instanceof TypeError;
}

/** What a step upload's tries go by: its capture's state, and who shows that uploads are waiting. */
export interface UploadWatch {
  /** True while the capture still records: an outage then never ends the tries. */
  recording(): boolean;
  /** True for the last round at the finish: one try each. */
  lastTry(): boolean;
  /** A request starts (true) or ends (false) waiting for the network. */
  waiting(on: boolean): void;
}

/**
 * A 409: a service that honours Idempotency-Key is still handling an earlier
 * try with the same key (and a store, a conflicting operation on the object);
 * its answer comes to a later try.
 */
const isConflict = (failure: unknown) =>
  (failure instanceof HttpErrorResponse || failure instanceof UploadStatusError) && failure.status === 409;

/**
 * Runs a step upload's `request` until it succeeds or fails for good. Through
 * an outage (`isOutage`) it is tried again, the pauses doubling up to
 * `OUTAGE_BACKOFF_MAX_MS`, for as long as the capture records and then for
 * `outageAllowanceMs()` of outage more; the service's other passing failures
 * (500, 408, 429, and 409 while an earlier try is handled) get
 * `REQUEST_ATTEMPTS` tries as any request. Each request of a multi-request
 * upload is retried on its own, and those that add to the guide carry the
 * same Idempotency-Key in every try, so what landed is not taken twice.
 */
export async function withUploadRetries<T>(what: string, request: () => Promise<T>, watch: UploadWatch): Promise<T> {
  let outages = 0;
  let serviceFailures = 0;
  let outageSince = 0;
  let waiting = false;
  try {
    for (;;) {
      const sent = Date.now();
      try {
        return await request();
      } catch (failure) {
        if (!(isRetriable(failure) || isConflict(failure)) || watch.lastTry()) throw failure;
        let pause: number;
        if (isOutage(failure)) {
          outages++;
          // The outage began when the try that got nothing was sent: a stall it waited out counts.
          if (outages === 1 || watch.recording()) outageSince = sent;
          pause = retryAfterMs(failure) ?? Math.min(BACKOFF_FIRST_MS * 2 ** (outages - 1), OUTAGE_BACKOFF_MAX_MS);
          if (Date.now() - outageSince + pause > outageAllowanceMs()) throw failure;
          if (!waiting) watch.waiting((waiting = true));
        } else {
          serviceFailures++;
          pause = backoffMs(serviceFailures, failure);
          if (serviceFailures >= REQUEST_ATTEMPTS) throw failure;
        }
        console.warn(`${what} failed, trying again in ${pause} ms:`, failure);
        await sleep(pause);
      }
    }
  } finally {
    if (waiting) watch.waiting(false);
  }
}

/**
 * Runs `request` until it succeeds, fails in a way that will not change, has
 * failed `REQUEST_ATTEMPTS` times or has used up `RETRY_BUDGET_MS`; then
 * fails with the last failure.
 * Each request of a multi-request upload is retried on its own, so a step
 * that landed is never sent again.
 */
export async function withRetries<T>(what: string, request: () => Promise<T>): Promise<T> {
  const started = Date.now();
  for (let attempt = 1; ; attempt++) {
    try {
      return await request();
    } catch (failure) {
      const pause = backoffMs(attempt, failure);
      const late = Date.now() - started + pause > RETRY_BUDGET_MS;
      if (attempt >= REQUEST_ATTEMPTS || !isRetriable(failure) || late) throw failure;
      console.warn(`${what} failed (try ${attempt} of ${REQUEST_ATTEMPTS}), trying again in ${pause} ms:`, failure);
      await sleep(pause);
    }
  }
}

/** `promise`, or `late()` once `ms` have passed without it settling (`late` may throw). */
export function within<T>(promise: Promise<T>, ms: number, late: () => T): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<T>((resolve, reject) => {
    timer = setTimeout(() => {
      try {
        resolve(late());
      } catch (failure) {
        reject(failure);
      }
    }, ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}
