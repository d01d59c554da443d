import { invoke } from './bridge';

/** What the framework's operating-system service tells every page. */
export interface OsInfo {
  platform: string;
  family: string;
  os_type: string;
  arch: string;
  version: string;
  exe_extension: string;
  eol: string;
}

export type OsInfoKey = 'platform' | 'os_type' | 'arch' | 'version';

declare global {
  interface Window {
    __QUORVEL_OS__?: Readonly<Partial<OsInfo>>;
  }
}

/** The value the service put into this page, or undefined when it is not there. */
export function osInfoNow(key: OsInfoKey): string | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUORVEL_OS__?.[key];
}

/** The value put into the page, else asked of the service ("plugin:os|<key>"). */
export async function osInfo(key: OsInfoKey): Promise<string> {
  return osInfoNow(key) ?? (await invoke<string>(`plugin:os|${key}`));
}
