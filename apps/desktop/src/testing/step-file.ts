import { PieceAnswer, StepFile, StepPiece } from '../app/recording/step-files';

/**
 * A step file held in memory whose pieces go to the global `fetch` (stubbed
 * by the test as the store) as the program sends them: a PUT of the piece's
 * bytes with the content type and its "Content-Range". A failed fetch fails
 * the piece as a lost connection does.
 */
export function stepFileOf(content: string | Uint8Array, type = 'video/mp4'): StepFile & { reads: [number, number][] } {
  const bytes = typeof content === 'string' ? new TextEncoder().encode(content) : content;
  const reads: [number, number][] = [];
  return {
    type,
    size: bytes.length,
    reads,
    async put({ url, start, end, contentRange }: StepPiece): Promise<PieceAnswer> {
      if (end > start) reads.push([start, end]);
      const headers: Record<string, string> = contentRange
        ? { 'content-type': type, 'content-range': contentRange }
        : { 'content-type': type };
      const answer = await fetch(url, {
        method: 'PUT',
        body: end > start ? bytes.slice(start, end).buffer : null,
        headers,
        credentials: 'omit',
      });
      return { status: answer.status, range: answer.headers.get('range'), retryAfter: answer.headers.get('retry-after') };
    },
  };
}
