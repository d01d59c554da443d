import { Injectable, Signal } from '@angular/core';
import { Observable, Subject } from 'rxjs';

import { StreamedSignal } from '../core/streamed-signal';
import type { User } from './desktop-storage.service';

/**
 * A request failed because this window holds no tokens any more: the
 * access token ran out and there is no refresh token to renew it with.
 */
export class SignInLost extends Error {
  constructor(message = 'Refresh token is empty') {
    super(message);
    this.name = 'SignInLost';
  }
}

/** What a sign-in after a lost one found: the account now signed in, and whether it is the one signed out. */
export interface SignInRegained {
  user: User | null;
  sameAccount: boolean;
}

/**
 * Whether this window lost its sign-in (a forced sign-out, a sign-out from
 * the menu, or a 401 with no refresh token left) and has not signed in
 * since. Requests made meanwhile go out without a token; the capture under
 * way keeps its steps until the user signs in again.
 */
@Injectable({ providedIn: 'root' })
export class SignInState {
  private readonly _lost = new StreamedSignal(false);
  private readonly regainedEvents = new Subject<SignInRegained>();
  /** The account signed in when the sign-in was lost, when it was known. */
  private lostAccount: User['id'] | null = null;

  /** Signed out and not signed in again. */
  readonly lost: Signal<boolean> = this._lost.value;
  /** `lost` now, then each change. */
  readonly lost$: Observable<boolean> = this._lost.stream;
  /** Each sign-in that ended a lost sign-in. */
  readonly regained$: Observable<SignInRegained> = this.regainedEvents.asObservable();

  /** `account`: the id of the user that was signed in, when known. */
  signedOut(account: User['id'] | null | undefined): void {
    if (this._lost.value()) {
      this.lostAccount ??= account ?? null;
      return;
    }
    this.lostAccount = account ?? null;
    this._lost.set(true);
  }

  /** Tokens are stored again; `user` is the account they belong to, when it could be read. */
  signedIn(user: User | null): void {
    if (!this._lost.value()) return;
    const before = this.lostAccount;
    // An account that is not known on either side is taken for the same: the guide's own answers tell.
    const sameAccount = before === null || user === null || String(user.id) === String(before);
    this.lostAccount = null;
    this._lost.set(false);
    this.regainedEvents.next({ user, sameAccount });
  }
}
