import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { Router } from '@angular/router';

import { SignInService } from '../../account/sign-in.service';
import { invoke } from '../../core/bridge';
import { DesktopCommands } from '../../core/desktop-commands';
import { APP_URL } from '../../core/tokens';
import { UpdateStatus } from '../../updates/update-status/update-status';
import { AboutService } from '../../updates/about.service';
import { UpdateService } from '../../updates/update.service';
import { ZV_UI } from '../../ui/zv-ui';

export { SIGN_IN_ATTEMPTS, SIGN_IN_PAUSE_MS, SIGN_IN_SILENCE_MS } from '../../account/sign-in.service';

/**
 * The sign-in page. The password is typed in the browser only: the page asks
 * the web service for a one-time code, opens the web application's desktop
 * sign-in page with it and polls until the browser has released the tokens.
 */
@Component({
  selector: 'app-login',
  imports: [...ZV_UI, UpdateStatus],
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { 'data-page': 'login', class: 'flex h-screen flex-col bg-white' },
  template: `
    <header class="flex items-center justify-between px-4 py-3">
      <a [href]="appUrl" (click)="openApp($event)" class="shrink-0">
        <img src="assets/images/logo.svg" alt="Quorvel" class="h-7" />
      </a>
      <app-update-status class="truncate px-2" />
      <button
        zv-button
        zvType="text"
        zvSize="sm"
        zvShowOnlyIcon
        zvLeftIcon="dots_horizontal_outline"
        zv-dropdown-menu-trigger
        [zvDropdownMenu]="menu"
        aria-label="Menu"
        data-menu
      ></button>
      <ng-template #menu>
        <zv-dropdown-menu>
          <zv-dropdown-menu-item data-about (zvClick)="showAbout()">About Quorvel</zv-dropdown-menu-item>
          <zv-dropdown-menu-item data-check-update (zvClick)="checkForUpdate()">Check for update</zv-dropdown-menu-item>
          <zv-divider />
          <zv-dropdown-menu-item data-close (zvClick)="close()">Close</zv-dropdown-menu-item>
        </zv-dropdown-menu>
      </ng-template>
    </header>

    <!-- The banner gives way (keeping its shape) so the rest fits the fixed window with any font. -->
    <main class="flex min-h-0 flex-1 flex-col items-center px-6 pb-6 text-center">
      <img src="assets/images/login-banner.png" alt="" class="min-h-0 w-full max-w-sm shrink object-contain" />
      <h1 class="mt-6 text-2xl font-semibold text-basic-900">Welcome on Quorvel</h1>
      <p class="mt-2 text-sm text-basic-500">
        Please login to create an interactive Quorvel to engage &amp; drive your audience
      </p>
      <button
        zv-button
        zvType="primary"
        zvSize="xl"
        zvBlock
        class="mt-8"
        [zvLoading]="signingIn()"
        (click)="onLoginClick()"
        data-login
      >
        <img src="assets/images/rocket.svg" alt="" class="mr-2 h-5 w-5" />
        Login
      </button>
      @if (problem(); as text) {
        <p class="mt-3 text-sm text-red-600" role="alert" data-sign-in-error>{{ text }}</p>
      }
      <button
        zv-button
        zvType="link"
        zvSize="sm"
        zvRightIcon="arrow_narrow_right_solid"
        class="mt-3"
        (click)="onSignUpClick()"
        data-sign-up
      >
        Create an account
      </button>
    </main>
  `,
})
export class Login {
  private readonly signIn = inject(SignInService);
  private readonly router = inject(Router);
  private readonly about = inject(AboutService);
  private readonly updates = inject(UpdateService);
  protected readonly appUrl = inject(APP_URL);

  readonly signingIn = this.signIn.signingIn;
  /** Why the last sign-in ended without tokens, when the user can do something about it. */
  readonly problem = this.signIn.problem;

  /** Signs in through the browser, then opens the main page. */
  async onLoginClick(): Promise<void> {
    await this.signIn.signIn(() => this.router.navigate(['/']));
  }

  async onSignUpClick(): Promise<void> {
    try {
      await DesktopCommands.openUrl(`${this.appUrl}/auth/sign-up`);
    } catch (error) {
      console.error('Sign-up page not opened:', error);
    }
  }

  protected openApp(event: Event): void {
    event.preventDefault();
    DesktopCommands.openUrl(this.appUrl).catch((error: unknown) => console.error('Web application not opened:', error));
  }

  protected showAbout(): void {
    this.about.showAbout().catch((error: unknown) => console.error('About window not shown:', error));
  }

  protected checkForUpdate(): void {
    void this.updates.checkUpdate(true);
  }

  /** Closes the window this page runs in. */
  protected close(): void {
    invoke('plugin:window|close', {}).catch((error: unknown) => console.error('Window not closed:', error));
  }
}
