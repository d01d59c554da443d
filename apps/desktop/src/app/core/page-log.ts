import { invoke } from './bridge';

/** Levels of the core's log. */
export enum LogLevel {
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
}

export interface PageLogOptions {
  file?: string;
  line?: number;
  keyValues?: Record<string, string>;
}

/** The page script frame that called the log, as the browser's stack names it. */
function callerLocation(): string {
  const frames = (new Error().stack ?? '').split('\n').map((line) => line.trim());
  // Frames: this function, `write`, `info`/`error`, then the caller.
  const caller = frames.filter((line) => line && !line.startsWith('Error'))[3];
  return caller ? caller.replace(/^at\s+/, '') : 'unknown';
}

function write(level: LogLevel, message: string, options: PageLogOptions): Promise<void> {
  return invoke<void>('plugin:log|log', {
    level,
    message,
    location: callerLocation(),
    file: options.file,
    line: options.line,
    keyValues: options.keyValues,
  });
}

/** Writes one info record into the core's log; fails when it cannot be sent. */
export function info(message: string, options: PageLogOptions = {}): Promise<void> {
  return write(LogLevel.Info, message, options);
}

/** Writes one error record into the core's log; fails when it cannot be sent. */
export function error(message: string, options: PageLogOptions = {}): Promise<void> {
  return write(LogLevel.Error, message, options);
}

export const pageLog = { info, error };
