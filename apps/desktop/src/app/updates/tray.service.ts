import { Injectable, inject, signal } from '@angular/core';

import { channel, invoke, isMainWindow } from '../core/bridge';
import { DesktopCommands } from '../core/desktop-commands';
import { osInfoNow } from '../core/os-info';
import { AboutService } from './about.service';
import { UpdateService } from './update.service';

/** Label of the window that owns the tray, and the tray icon's id. */
export const TRAY_OWNER = 'main';

export const TRAY_MENU = [
  { id: 'about', text: 'About Quorvel' },
  { id: 'update', text: 'Check for update' },
  { id: 'quit', text: 'Quit' },
] as const;

/** "Quit" ends the program with this code, not 0. */
export const QUIT_EXIT_CODE = 1;

export interface TrayClick {
  type: string;
  id?: string;
  button?: 'Left' | 'Right' | 'Middle';
  buttonState?: 'Up' | 'Down';
}

interface Created {
  rid: number;
  id: string;
}

/**
 * The tray icon and its menu. Created in every window; only the main window
 * builds the tray, and it shows and focuses itself when its page loads.
 */
@Injectable({ providedIn: 'root' })
export class TrayService {
  readonly active = isMainWindow();
  /** The tray icon's handle once it exists. */
  private readonly rid = signal<number | null>(null);

  private readonly about = inject(AboutService);
  private readonly updates = inject(UpdateService);
  /** Settles when the tray is built, or known not to be. */
  readonly ready: Promise<void>;

  get trayRid(): number | null {
    return this.rid();
  }

  constructor() {
    if (!this.active) {
      this.ready = Promise.resolve();
      return;
    }
    this.ready = this.buildTray().catch((failure) => console.error('tray not built:', failure));
    void this.showMainWindowUnlessRecording();
  }

  /** A page loaded again during a capture leaves the main window minimised: the capture goes on. */
  private async showMainWindowUnlessRecording(): Promise<void> {
    const state = await DesktopCommands.getCaptureState().catch(() => null);
    if (!state?.recording) await this.showMainWindow();
  }

  private async buildTray(): Promise<void> {
    const menu = await invoke<Created>('plugin:menu|new', {
      items: TRAY_MENU.map(({ id, text }) => ({ id, text })),
      handler: channel<{ id: string }>(({ id }) => this.onMenu(id)),
    });
    const icon = await invoke<unknown>('plugin:app|default_window_icon');
    if (!icon) return;
    // The main window's page loaded again (its web process ended): the icon
    // from before answers the page that is gone, so it is made anew.
    const existing = await invoke<number | null>('plugin:tray|get_by_id', { id: TRAY_OWNER });
    if (existing !== null && existing !== undefined) await invoke('plugin:tray|remove_by_id', { id: TRAY_OWNER });
    const tray = await invoke<Created>('plugin:tray|new', {
      options: { id: TRAY_OWNER, icon, menu: menu.rid, menuOnLeftClick: isMacOs() },
      handler: channel<TrayClick>((click) => this.onClick(click)),
    });
    this.rid.set(tray.rid);
  }

  private onMenu(id: string): void {
    switch (id) {
      case 'about':
        this.about.showAbout().catch((failure) => console.error('About not shown:', failure));
        break;
      case 'update':
        void this.updates.checkUpdate(true);
        break;
      case 'quit':
        invoke('plugin:process|exit', { code: QUIT_EXIT_CODE }).catch((failure) => console.error('exit refused:', failure));
        break;
    }
  }

  // On macOS the menu opens on a left click; elsewhere it brings the main window up.
  private onClick(click: TrayClick): void {
    if (isMacOs()) return;
    if (click.type === 'Click' && click.button === 'Left') void this.showMainWindow();
  }

  private async showMainWindow(): Promise<void> {
    try {
      await invoke('plugin:window|show', { label: TRAY_OWNER });
      await invoke('plugin:window|set_focus', { label: TRAY_OWNER });
    } catch (failure) {
      console.error('main window not shown:', failure);
    }
  }
}

function isMacOs(): boolean {
  return (osInfoNow('platform') ?? '').toLowerCase() === 'macos';
}
