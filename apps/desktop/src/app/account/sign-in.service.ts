import { Injectable, Signal, inject, signal } from '@angular/core';
import { firstValueFrom } from 'rxjs';

import { DesktopCommands } from '../core/desktop-commands';
import { APP_URL } from '../core/tokens';
import { UserTexts, isUnanswered } from '../core/user-texts';
import { RETRY_BUDGET_MS } from '../recording/request-limits';
import { AuthService } from './auth.service';
import { DesktopStorageService, User } from './desktop-storage.service';
import { SignInState } from './sign-in-state';

/** Attempts of the sign-in poll and the pause after each one that found no tokens (about five minutes in all). */
export const SIGN_IN_ATTEMPTS = 100;
export const SIGN_IN_PAUSE_MS = 3000;
/**
 * The poll gives up once the service has not answered for this long, like
 * the guide requests: its attempts each have the time limit of every request,
 * so a service that never answers ends the sign-in after about two limits.
 */
export const SIGN_IN_SILENCE_MS = RETRY_BUDGET_MS;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * The sign-in through the browser, from the sign-in page or from the main
 * window when the sign-in was lost during a capture. The password is typed
 * in the browser only: the pages ask the web service for a one-time code,
 * open the web application's desktop sign-in page with it and poll until the
 * browser has released the tokens. One sign-in runs at a time.
 */
@Injectable({ providedIn: 'root' })
export class SignInService {
  private readonly auth = inject(AuthService);
  private readonly storage = inject(DesktopStorageService);
  private readonly state = inject(SignInState);
  private readonly texts = inject(UserTexts);
  private readonly appUrl = inject(APP_URL);
  private readonly _signingIn = signal(false);
  private readonly _problem = signal<string | null>(null);

  /** A sign-in runs: its button shows it loading. */
  readonly signingIn: Signal<boolean> = this._signingIn.asReadonly();
  /** Why the last sign-in ended without tokens, when the user can do something about it. */
  readonly problem: Signal<string | null> = this._problem.asReadonly();

  /**
   * Resolves true once signed in (`signedIn` has run), false when the sign-in
   * ended without tokens or another one is running.
   */
  async signIn(signedIn: () => Promise<unknown> = async () => undefined): Promise<boolean> {
    if (this._signingIn()) return false;
    this._signingIn.set(true);
    this._problem.set(null);
    try {
      let code: string;
      try {
        code = await firstValueFrom(this.auth.createSignInCode());
        // The code is the secret that collects the tokens: never in a command line.
        await DesktopCommands.openUrlPrivately(`${this.appUrl}/oauth/desktop?code=${encodeURIComponent(code)}`);
      } catch (error) {
        console.error('Sign-in not started:', error);
        this._problem.set(this.texts.get(isUnanswered(error) ? 'signIn.noAnswer' : 'signIn.notStarted'));
        return false;
      }
      let silentSince: number | null = null;
      for (let attempt = 1; attempt <= SIGN_IN_ATTEMPTS; attempt++) {
        const sent = Date.now();
        try {
          if (await this.trySignIn(code, signedIn)) return true;
          silentSince = null;
        } catch (error) {
          console.error(`Sign-in attempt ${attempt} failed:`, error);
          silentSince = isUnanswered(error) ? (silentSince ?? sent) : null;
          if (silentSince !== null && Date.now() - silentSince + SIGN_IN_PAUSE_MS > SIGN_IN_SILENCE_MS) {
            console.error('Sign-in given up: the web service does not answer');
            this._problem.set(this.texts.get('signIn.noAnswer'));
            return false;
          }
        }
        if (attempt < SIGN_IN_ATTEMPTS) await sleep(SIGN_IN_PAUSE_MS);
      }
      // No tokens in time: the button returns to normal and the user may try again.
      return false;
    } finally {
      this._signingIn.set(false);
    }
  }

  /** True once signed in; false while the browser has not released the code yet. */
  private async trySignIn(code: string, signedIn: () => Promise<unknown>): Promise<boolean> {
    const pair = await firstValueFrom(this.auth.claimSignInCode(code));
    if (!pair) return false;
    if (typeof pair.accessToken !== 'string' || typeof pair.refreshToken !== 'string') {
      throw new Error('The sign-in answer holds no token pair');
    }
    await firstValueFrom(this.storage.setAccessToken(pair.accessToken));
    await firstValueFrom(this.storage.setRefreshToken(pair.refreshToken));
    // The code is spent once collected: a failed load of the account must not
    // keep the poll asking with it. The main page loads the account again.
    let user: User | null = null;
    try {
      user = await firstValueFrom(this.auth.loadUser());
    } catch (error) {
      console.error('Signed in, but the account could not be loaded:', error);
    }
    this.state.signedIn(user);
    await signedIn();
    return true;
  }
}
