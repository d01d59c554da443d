import { HttpClient } from '@angular/common/http';
import { Injectable, inject } from '@angular/core';
import { Observable, map, switchMap, tap } from 'rxjs';

import { API_URL } from '../core/tokens';
import { checkedUser, checkedWorkspaces } from './account-shape';
import { AuthRequestSlot, TokenPair } from './auth-slots';
import { DesktopStorageService, User, Workspace } from './desktop-storage.service';

/** The account requests of the web service. Every answer is a cold stream: nothing is sent until subscribed. */
@Injectable({ providedIn: 'root' })
export class AuthService implements AuthRequestSlot {
  private readonly http = inject(HttpClient);
  private readonly api = inject(API_URL);
  private readonly storage = inject(DesktopStorageService);

  /** Whether a non-empty access token is stored, now and after each change. */
  isAuthenticated(): Observable<boolean> {
    return this.storage.getAccessToken$().pipe(map((token) => !!token));
  }

  /** An answer that is no list of workspaces fails (`AccountAnswerError`) and stores nothing. */
  loadWorkspaces(): Observable<Workspace[]> {
    return this.http.get<unknown>(`${this.api}/workspaces`).pipe(
      map(checkedWorkspaces),
      tap((workspaces) => this.storage.setWorkspaces(workspaces)),
    );
  }

  /** Workspaces first, so that the workspace rule can find the default folder. An answer that is no user stores nothing. */
  loadUser(): Observable<User> {
    return this.loadWorkspaces().pipe(
      switchMap(() => this.http.get<unknown>(`${this.api}/user`)),
      map(checkedUser),
      tap((user) => {
        this.storage.setUser(user);
        this.storage.init(user);
      }),
    );
  }

  refreshToken(token: string): Observable<TokenPair> {
    return this.http.post<TokenPair>(`${this.api}/auth/refresh`, { token });
  }

  /** Forced sign-out: clears the user and both tokens, navigates nowhere. */
  logout(): void {
    this.storage.clearStorage().catch((error: unknown) => console.error('sign-out incomplete:', error));
  }

  /** A one-time sign-in code; the answer body is the code itself. */
  createSignInCode(): Observable<string> {
    return this.http.post(`${this.api}/oauth-codes`, {}, { responseType: 'text' });
  }

  /** The token pair once the browser has released the code, null until then. */
  claimSignInCode(code: string): Observable<TokenPair | null> {
    return this.http.get<TokenPair | null>(`${this.api}/oauth-codes/${encodeURIComponent(code)}`);
  }
}
