import { Injectable, inject } from '@angular/core';
import { Observable, concat, defer, filter, fromEvent, map, of } from 'rxjs';

/**
 * Where the pages read the stored access token. Sign-in provides its own
 * storage in place of the default one below.
 */
@Injectable({ providedIn: 'root', useFactory: () => inject(WebStorageAccessTokenStore) })
export abstract class AccessTokenStore {
  /** The token stored now, then each later change; null when none is stored. */
  abstract accessToken$(): Observable<string | null>;
}

/**
 * Web-storage key of the default store: the pages' storage prefix, "|" and
 * the key name in lower case, holding the JSON text of the token.
 */
export const ACCESS_TOKEN_STORAGE_KEY = 'quorvel|access_token';

function readToken(raw: string | null): string | null {
  if (raw === null) return null;
  try {
    const value: unknown = JSON.parse(raw);
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

/**
 * Default store: reads the token from local storage and follows the changes
 * other windows make to it (local storage announces only those).
 */
@Injectable({ providedIn: 'root' })
export class WebStorageAccessTokenStore extends AccessTokenStore {
  accessToken$(): Observable<string | null> {
    const now = defer(() => of(readToken(localStorage.getItem(ACCESS_TOKEN_STORAGE_KEY))));
    const changes = fromEvent<StorageEvent>(window, 'storage').pipe(
      filter((event) => event.key === ACCESS_TOKEN_STORAGE_KEY || event.key === null),
      map(() => readToken(localStorage.getItem(ACCESS_TOKEN_STORAGE_KEY))),
    );
    return concat(now, changes);
  }
}

