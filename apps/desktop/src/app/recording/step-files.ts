export type StepFileKind = 'webp' | 'mp4';

const TYPES: Record<StepFileKind, string> = { webp: 'image/webp', mp4: 'video/mp4' };

/**
 * Address of the step folder (`zarn` under the application's cache folder,
 * where the core writes the step files) as the program serves it to its
 * pages: streamed from disk, whole or by byte range, so a file of any size
 * never passes through a page call.
 */
export const STEP_FILES_ADDRESS = '/step-files/';

/** One step file, read piece by piece. */
export interface StepFile {
  readonly type: string;
  readonly size: number;
  /** Its bytes from `start` up to `end` (not included). */
  read(start: number, end: number): Promise<ArrayBuffer>;
}

const addressOf = (stepNum: number, kind: StepFileKind) => `${STEP_FILES_ADDRESS}${stepNum}.${kind}`;

async function answered(address: string, init?: RequestInit): Promise<Response> {
  const answer = await fetch(address, { cache: 'no-store', ...init });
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

/** A step file to be read in pieces: only its size is asked for now. */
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
        async read(start: number, end: number): Promise<ArrayBuffer> {
          const answer = await answered(address, { headers: { range: `bytes=${start}-${end - 1}` } });
          const bytes = await answer.arrayBuffer();
          if (answer.status !== 206 || bytes.byteLength !== end - start) {
            throw new Error(`${address}: bytes ${start} to ${end} changed while they were read`);
          }
          return bytes;
        },
      };
    })(),
  );
}
