import {
  HttpErrorResponse,
  HttpEvent,
  HttpHandler,
  HttpInterceptor,
  HttpRequest,
} from '@angular/common/http';
import { Injectable, Injector, inject } from '@angular/core';
import { BehaviorSubject, Observable, catchError, filter, finalize, map, switchMap, take, tap, throwError } from 'rxjs';

import { AuthRequestSlot, AuthStorageSlot } from '../auth-slots';
import { DesktopStorageService } from '../desktop-storage.service';
import { SignInLost, SignInState } from '../sign-in-state';
import { UPLOAD_HOST_WORD } from '../upload-host';

/** Requests whose failures never start a refresh or a sign-out. */
const EXEMPT_PATHS = ['/auth/login', '/auth/reset-password', '/auth/verify-email', 'companies/suggest', '/auth/refresh'];

/**
 * The pages' own files (translations) are fetched by relative address: they
 * need no token, and the windows that never sign in never ask for one (the
 * core answers the token commands to the main window only).
 */
function isOwnFile(url: string): boolean {
  return !/^[a-z][a-z0-9+.-]*:/i.test(url);
}

function withBearer<T>(request: HttpRequest<T>, token: string | null): HttpRequest<T> {
  return token ? request.clone({ setHeaders: { Authorization: `Bearer ${token}` } }) : request;
}

/**
 * Adds the bearer token to the web service's requests and renews an expired
 * one: a 401 runs one refresh per window, every other 401 meanwhile waits for
 * it, and each is sent once more with the new token.
 */
@Injectable()
export class TokenInterceptor implements HttpInterceptor {
  private readonly injector = inject(Injector);
  private readonly uploadHostWord = inject(UPLOAD_HOST_WORD);
  private readonly exempt = new Map<string, boolean>();

  private readonly refreshing = new BehaviorSubject<boolean>(false);
  /** Set while this window's refresh runs; the requests answered 401 meanwhile wait on it. */
  readonly isRefreshing$: Observable<boolean> = this.refreshing.asObservable();

  // Resolved on first use: the slots' AuthService needs the HTTP client, which needs this interceptor.
  private get authStorageService(): AuthStorageSlot {
    return this.injector.get(AuthStorageSlot);
  }

  private get authService(): AuthRequestSlot {
    return this.injector.get(AuthRequestSlot);
  }

  intercept(request: HttpRequest<unknown>, next: HttpHandler): Observable<HttpEvent<unknown>> {
    const toObjectStore = !!this.uploadHostWord && request.url.includes(this.uploadHostWord);
    if (request.headers.has('skip-interceptor') || toObjectStore || isOwnFile(request.url)) {
      return next.handle(request);
    }
    return this.authStorageService.getAccessToken().pipe(
      switchMap((token) => next.handle(withBearer(request, token))),
      catchError((failure: unknown) => {
        if (failure instanceof HttpErrorResponse && !this.isExempt(request.url)) {
          if (failure.status === 401) return this.refreshAndResend(request, next);
          if (failure.status === 403) this.authService.logout();
        }
        return throwError(() => failure);
      }),
    );
  }

  /** Remembered per URL for the life of the window. */
  private isExempt(url: string): boolean {
    let exempt = this.exempt.get(url);
    if (exempt === undefined) {
      exempt = EXEMPT_PATHS.some((path) => url.includes(path));
      this.exempt.set(url, exempt);
    }
    return exempt;
  }

  private refreshAndResend(request: HttpRequest<unknown>, next: HttpHandler): Observable<HttpEvent<unknown>> {
    if (this.refreshing.value) return this.resendAfterRefresh(request, next);

    const storage = this.authStorageService;
    let ownsFlag = true;
    const releaseFlag = () => {
      if (!ownsFlag) return;
      ownsFlag = false;
      this.refreshing.next(false);
    };
    this.refreshing.next(true);

    return storage.clearAccessToken().pipe(
      switchMap(() => storage.getRefreshToken()),
      switchMap((refreshToken) => {
        if (!refreshToken) {
          // Nothing left to renew with: the window is signed out from here on.
          this.injector.get(SignInState).signedOut(this.injector.get(DesktopStorageService).signedInAccount());
          throw new SignInLost();
        }
        return this.authService.refreshToken(refreshToken);
      }),
      switchMap(({ accessToken, refreshToken }) =>
        storage.setAccessToken(accessToken).pipe(
          switchMap(() => storage.setRefreshToken(refreshToken)),
          map(() => accessToken),
        ),
      ),
      tap(releaseFlag),
      switchMap((accessToken) => next.handle(withBearer(request, accessToken))),
      catchError((failure: unknown) => {
        if (failure instanceof HttpErrorResponse && failure.status === 401) this.authService.logout();
        releaseFlag();
        return throwError(() => failure);
      }),
      // A request given up half-way must not leave the window's other requests waiting.
      finalize(releaseFlag),
    );
  }

  private resendAfterRefresh(request: HttpRequest<unknown>, next: HttpHandler): Observable<HttpEvent<unknown>> {
    return this.isRefreshing$.pipe(
      filter((refreshing) => !refreshing),
      take(1),
      switchMap(() => this.authStorageService.getAccessToken()),
      switchMap((token) => {
        if (!token) return throwError(() => new Error());
        return next.handle(withBearer(request, token));
      }),
    );
  }
}
