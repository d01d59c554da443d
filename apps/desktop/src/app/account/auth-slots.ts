import { Observable } from 'rxjs';

export interface TokenPair {
  accessToken: string;
  refreshToken: string;
}

/**
 * The token storage the token interceptor works with. Bound to an instance of
 * `DesktopStorageService` of its own; all instances share the stored state.
 */
export abstract class AuthStorageSlot {
  abstract getAccessToken(): Observable<string | null>;
  abstract setAccessToken(token: string): Observable<void>;
  abstract clearAccessToken(): Observable<void>;
  abstract getRefreshToken(): Observable<string | null>;
  abstract setRefreshToken(token: string): Observable<void>;
}

/** The refresh request and the forced sign-out of the token interceptor; bound to an `AuthService` of its own. */
export abstract class AuthRequestSlot {
  abstract refreshToken(token: string): Observable<TokenPair>;
  abstract logout(): void;
}
