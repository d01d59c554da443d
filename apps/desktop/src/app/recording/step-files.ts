import { invoke } from '../core/bridge';
import { ConnectionError, RequestTimeoutError } from './request-limits';

export type StepFileKind = 'webp' | 'mp4';

const TYPES: Record<StepFileKind, string> = { webp: 'image/webp', mp4: 'video/mp4' };

/**
 * Address of the step folder (`zarn` under the application's cache folder,
 * where the core writes the step files) as the program serves it to its
 * pages: streamed from disk, whole or by byte range, so a file of any size
 * never passes through a page call.
 */
export const STEP_FILES_ADDRESS = '/step-files/';

/** Bytes of a step file to PUT to an upload address. */
export interface StepPiece {
  url: string;
  /** Bytes from `start` up to `end` (not included); none when they are equal. */
  start: number;
  end: number;
  /** Sent as "Content-Range" when set. */
  contentRange?: string;
  /** The whole request's limit. */
  timeoutMs: number;
}

/** What the upload address answered. */
export interface PieceAnswer {
  status: number;
  /** Its "Range" header: what a resumable store has. */
  range: string | null;
  retryAfter: string | null;
}

/** One step file, sent to an upload address piece by piece. */
export interface StepFile {
  readonly type: string;
  readonly size: number;
  /**
   * The program sends the piece from disk (the bytes never enter the page);
   * no answer in time fails with `RequestTimeoutError`, no connection with
   * `ConnectionError`, a file that is gone or changed with an `Error`.
   */
  put(piece: StepPiece): Promise<PieceAnswer>;
}

/** The core's answer to `put_step_file`: status 0 when none came, and why. */
interface SentPiece extends PieceAnswer {
  failure?: 'timeout' | 'connection';
  message?: string;
}

const addressOf = (stepNum: number, kind: StepFileKind) => `${STEP_FILES_ADDRESS}${stepNum}.${kind}`;

async function answered(address: string, init?: RequestInit): Promise<Response> {
  // The program's own files: a failed read is no network away (fetch's TypeError), and trying again will not help.
  const answer = await fetch(address, { cache: 'no-store', ...init }).catch((failure: unknown) => {
    throw new Error(`${address}: not read (${failure instanceof Error ? failure.message : String(failure)})`);
  });
  if (answer.status === 404 || answer.status >= 500) throw new Error(`${address}: no such step file (${answer.status})`);
  return answer;
}

/** The total of a "Content-Range" answer ("bytes 0-0/<total>", "bytes *\/<total>"). */
function totalOf(answer: Response, address: string): number {
  const total = /\/(\d+)$/.exec(answer.headers.get('content-range') ?? '')?.[1];
  if (total === undefined) throw new Error(`${address}: the answer gives no size`);
  return Number(total);
}

function logged<T>(kind: StepFileKind, reading: Promise<T>): Promise<T> {
  return reading.catch((error: unknown) => {
    console.error(`Error reading the .${kind} file:`, error);
    throw error;
  });
}

/** All bytes of one step's image or video, typed for the upload. */
export function readStepFile(stepNum: number, kind: StepFileKind): Promise<Blob> {
  return logged(
    kind,
    (async () => {
      const bytes = await (await answered(addressOf(stepNum, kind))).arrayBuffer();
      return new Blob([bytes], { type: TYPES[kind] });
    })(),
  );
}

/** A step file to be sent in pieces: only its size is asked for now. */
export function openStepFile(stepNum: number, kind: StepFileKind): Promise<StepFile> {
  const address = addressOf(stepNum, kind);
  return logged(
    kind,
    (async (): Promise<StepFile> => {
      // An empty file has no byte 0: its answer is 416 with the size all the same.
      const size = totalOf(await answered(address, { headers: { range: 'bytes=0-0' } }), address);
      return {
        type: TYPES[kind],
        size,
        async put({ url, start, end, contentRange, timeoutMs }: StepPiece): Promise<PieceAnswer> {
          const sent = await invoke<SentPiece>('put_step_file', {
            stepNum,
            kind,
            url,
            start,
            end,
            contentRange: contentRange ?? null,
            timeoutMs,
          });
          if (sent.status === 0) {
            if (sent.failure === 'timeout') throw new RequestTimeoutError(`Upload of ${address}`, timeoutMs);
            throw new ConnectionError(sent.message ?? 'no connection to the upload address');
          }
          return { status: sent.status, range: sent.range ?? null, retryAfter: sent.retryAfter ?? null };
        },
      };
    })(),
  );
}
