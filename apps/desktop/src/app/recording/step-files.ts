import { invoke } from '../core/bridge';

export type StepFileKind = 'webp' | 'mp4';

const TYPES: Record<StepFileKind, string> = { webp: 'image/webp', mp4: 'video/mp4' };

/** The folder the core writes the step files into: `zarn` under the application's cache folder. */
export function getZarnDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: 'appCache', path: 'zarn' });
}

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** All bytes of one step's image or video, typed for the upload. */
export async function readStepFile(stepNum: number, kind: StepFileKind): Promise<Blob> {
  try {
    const path = await invoke<string>('plugin:path|join', { paths: [await getZarnDir(), `${stepNum}.${kind}`] });
    const content = await invoke<string>('plugin:fs|read_file', { path });
    return new Blob([decodeBase64(content)], { type: TYPES[kind] });
  } catch (error) {
    console.error(`Error reading the .${kind} file:`, error);
    throw error;
  }
}
