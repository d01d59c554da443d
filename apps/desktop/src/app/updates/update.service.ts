import { DestroyRef, Injectable, computed, inject, signal } from '@angular/core';
import { Subscription, from, switchMap, timer } from 'rxjs';

import { channel, invoke, isMainWindow } from '../core/bridge';
import { startConsoleBridge } from '../core/console-bridge';
import { pageLog } from '../core/page-log';

export type UpdateState = 'unknown' | 'checking' | 'updating' | 'installing' | 'updated' | 'error' | 'elsewhere';

export const UPDATE_STATUS_TEXT: Record<UpdateState, string> = {
  unknown: 'Check for updates',
  checking: 'Checking for updates...',
  updating: 'Updating...',
  installing: 'Installing...',
  updated: 'All up to date',
  error: 'Error. Please try again.',
  elsewhere: 'Version {version} is available at {url}',
};

/** Ten hours between automatic checks. */
export const UPDATE_CHECK_INTERVAL_MS = 36_000_000;

/** The updater's answer when a newer release exists. */
export interface UpdateOffer {
  rid: number;
  available: boolean;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
  /** False when this copy cannot install it (it runs outside its application folder). */
  installable?: boolean;
  /** Where the release package is, for a copy that cannot install it. */
  downloadUrl?: string;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: undefined };

export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

// A progress line must never hold up or break the install.
const logInfo = (message: string) => void pageLog.info(message).catch(() => undefined);

/**
 * Update checks of the program. Created in every window; only the main
 * window checks, at start and every ten hours, and whenever the user asks.
 */
@Injectable({ providedIn: 'root' })
export class UpdateService {
  readonly active = isMainWindow();
  private readonly state = signal<UpdateState>('unknown');
  /** Where the latest check stands; only the checks change it. */
  readonly status = this.state.asReadonly();
  /** The release this copy cannot install itself, while the status says where it is. */
  private readonly elsewhere = signal<{ version: string; url: string } | null>(null);
  readonly statusText = computed(() => {
    const release = this.elsewhere();
    const text = UPDATE_STATUS_TEXT[this.status()];
    return this.status() === 'elsewhere' && release
      ? text.replace('{version}', release.version).replace('{url}', release.url)
      : text;
  });
  /** Releases already pointed to: an automatic check says where each is once. */
  private readonly told = new Set<string>();

  private timer?: Subscription;

  constructor() {
    if (!this.active) return;
    // A new tick stops listening to the previous check but lets it run on.
    this.timer = timer(0, UPDATE_CHECK_INTERVAL_MS)
      .pipe(switchMap(() => from(this.checkUpdate(false))))
      .subscribe();
    inject(DestroyRef).onDestroy(() => this.timer?.unsubscribe());
  }

  /**
   * One check: ask the updater, ask the user, download, install and restart.
   * Never fails; a failure becomes the status "error" and a log line.
   */
  async checkUpdate(manual = false): Promise<void> {
    // The core's lines about the check show in this page's console meanwhile.
    const copying = startConsoleBridge().catch(() => null);
    try {
      this.state.set('checking');
      const offer = await invoke<UpdateOffer | null>('plugin:updater|check', {});
      if (offer?.available && offer.installable === false) {
        // Nothing to ask: this copy cannot install it, so it says where the release is.
        if (manual || !this.told.has(offer.version)) {
          this.told.add(offer.version);
          this.elsewhere.set({ version: offer.version, url: offer.downloadUrl ?? '' });
          this.state.set('elsewhere');
        }
        return;
      }
      if (offer?.available) {
        const message = `New version ${offer.version} is available. Do you want to update now?`;
        if (await invoke<boolean>('plugin:dialog|ask', { message })) {
          this.state.set('updating');
          await this.downloadAndInstall(offer);
          // Written before the restart ends this page.
          await pageLog.info('update installed').catch(() => undefined);
          await invoke('plugin:process|restart');
        }
      }
      if (manual) this.state.set('updated');
    } catch (failure) {
      this.state.set('error');
      void pageLog
        .error('Error updating Quorvel app', { keyValues: { message: errorText(failure) } })
        .catch(() => undefined);
    } finally {
      (await copying)?.();
    }
  }

  private async downloadAndInstall(offer: UpdateOffer): Promise<void> {
    let total = 0;
    let received = 0;
    const onEvent = channel<DownloadEvent>((progress) => {
      switch (progress.event) {
        case 'Started':
          total = progress.data.contentLength ?? 0;
          logInfo(`started downloading ${progress.data.contentLength} bytes`);
          break;
        case 'Progress':
          received += progress.data.chunkLength;
          logInfo(`downloaded ${received} from ${total}`);
          break;
        case 'Finished':
          logInfo('download finished');
          // "Installing..." is never meant to be seen.
          this.state.set('installing');
          this.state.set('updated');
          break;
      }
    });
    await invoke('plugin:updater|download_and_install', { rid: offer.rid, onEvent });
  }
}
