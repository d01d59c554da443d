import stripAnsi from 'strip-ansi';

import { listen, Unlisten } from './bridge';
import { LogLevel } from './page-log';

/** A record of the core's log as it reaches the pages. */
export interface CoreLogRecord {
  message: string;
  level: LogLevel;
}

export const CORE_LOG_EVENT = 'log://log';

const printers: Record<LogLevel, (message: string) => void> = {
  [LogLevel.Trace]: (message) => console.log(message),
  [LogLevel.Debug]: (message) => console.debug(message),
  [LogLevel.Info]: (message) => console.info(message),
  [LogLevel.Warn]: (message) => console.warn(message),
  [LogLevel.Error]: (message) => console.error(message),
};

let printing = 0;

/**
 * A core record is being printed: what the console makes of it now (the
 * error-reporting client's breadcrumb) is the core's own record coming back,
 * which the core keeps itself.
 */
export function printingCoreRecord(): boolean {
  return printing > 0;
}

/** Prints one core record at its level, without the terminal's colour and control sequences. */
export function printCoreLogRecord(record: CoreLogRecord): void {
  const print = printers[record.level] ?? printers[LogLevel.Info];
  printing++;
  try {
    print(stripAnsi(String(record.message ?? '')));
  } finally {
    printing--;
  }
}

/** Copies the core's log records into this page's console from now on. */
export function startConsoleBridge(): Promise<Unlisten> {
  return listen<CoreLogRecord>(CORE_LOG_EVENT, ({ payload }) => printCoreLogRecord(payload));
}
