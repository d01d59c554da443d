import { StepFile } from '../app/recording/step-files';

/** A step file held in memory, with the ranges it was read in. */
export function stepFileOf(content: string | Uint8Array, type = 'video/mp4'): StepFile & { reads: [number, number][] } {
  const bytes = typeof content === 'string' ? new TextEncoder().encode(content) : content;
  const reads: [number, number][] = [];
  return {
    type,
    size: bytes.length,
    reads,
    read: async (start, end) => {
      reads.push([start, end]);
      return bytes.slice(start, end).buffer;
    },
  };
}
