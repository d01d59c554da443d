import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { takeUntilDestroyed } from '@angular/core/rxjs-interop';
import { timer } from 'rxjs';

import { DesktopCommands, Permission, PermissionCheckResult } from '../../core/desktop-commands';
import { SettingsStoreService } from '../../core/settings-store.service';
import { UserTexts } from '../../core/user-texts';
import { ZV_UI } from '../../ui/zv-ui';

export const PERMISSIONS_CONF: readonly { permission: Permission; title: string; description: string }[] = [
  { permission: 'screenCapture', title: 'Screen recording permission', description: 'Required to record your screen' },
  {
    permission: 'accessibility',
    title: 'Accessibility permission',
    description: 'During recording Quorvel collects mouse activity',
  },
];

export const PERMISSIONS_POLL_MS = 1000;

/** The store key that says the system was once asked for the permission. */
export const requestedKey = (permission: Permission) => `${permission}Requested`;

const ignore = () => undefined;

/** Shows the two permissions the recorder needs and leads the user to grant them. */
@Component({
  selector: 'app-permissions-settings',
  imports: [...ZV_UI],
  template: `
    <div class="flex flex-col items-center text-center">
      <img src="assets/images/logo-min.svg" alt="" class="w-[3.5rem]" />
      <h1 class="text-xl font-bold">Permissions required</h1>
      <p class="text-basic-500">Quorvel needs permissions to run properly</p>
      @for (row of rows; track row.permission) {
        <div class="permission-row mt-8 flex w-full max-w-[28rem] items-center justify-between gap-4 text-left" [attr.data-permission]="row.permission">
          <div>
            <div class="font-semibold">{{ row.title }}</div>
            <div class="text-sm text-basic-500">{{ row.description }}</div>
          </div>
          @if (permissions()?.[row.permission] === 'denied') {
            <button zv-button zvType="primary" (click)="requestPermission(row.permission)">Grant</button>
          } @else {
            <button zv-button zvType="primary" disabled>Granted</button>
          }
        </div>
      }
    </div>
    @if (store.unreadable()) {
      <p class="text-center text-sm text-red-600" role="alert" data-settings-unreadable>{{ unreadableText }}</p>
    }
    <div class="flex justify-end">
      <button zv-button zvType="primary" class="done" [disabled]="!allGranted()" (click)="done()">Done</button>
    </div>
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { 'data-page': 'permissions-settings', class: 'flex h-screen flex-col justify-between p-4' },
})
export class PermissionsSettings {
  protected readonly rows = PERMISSIONS_CONF;
  readonly permissions = signal<PermissionCheckResult | null>(null);
  readonly allGranted = computed(() => {
    const states = this.permissions();
    return !!states && Object.values(states).every((state) => state === 'granted');
  });

  protected readonly store = inject(SettingsStoreService);
  protected readonly unreadableText = inject(UserTexts).get('settings.unreadable');

  constructor() {
    this.check();
    // Fires at once as well, so two checks run at the start.
    timer(0, PERMISSIONS_POLL_MS)
      .pipe(takeUntilDestroyed())
      .subscribe(() => this.check());
  }

  /** The first Grant ever asks the system; later ones open its settings pane. */
  async requestPermission(permission: Permission): Promise<void> {
    const key = requestedKey(permission);
    let requested: unknown;
    try {
      requested = await this.store.getValue(key);
    } catch {
      // Unreadable settings (the page says so): asking the system is always safe.
      DesktopCommands.requestPermission(permission).catch(ignore);
      return;
    }
    if (requested) {
      DesktopCommands.openPermissionsSettings(permission).catch(ignore);
    } else {
      DesktopCommands.requestPermission(permission).catch(ignore);
      this.store.setValue(key, true).catch(ignore);
    }
  }

  done(): void {
    DesktopCommands.closeWindow('PermissionsSettings').catch(ignore);
  }

  // Answers land in the order they come; a failed one keeps the last state.
  private check(): void {
    DesktopCommands.checkPermissions().then((states) => this.permissions.set(states), ignore);
  }
}
