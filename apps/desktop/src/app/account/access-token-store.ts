import { Injectable, inject } from '@angular/core';
import { Observable, catchError, of } from 'rxjs';

import { DesktopStorageService, StorageKey, webStorageKey } from './desktop-storage.service';

/** Where the pages read the stored access token. */
@Injectable({ providedIn: 'root', useFactory: () => inject(CredentialAccessTokenStore) })
export abstract class AccessTokenStore {
  /** The token stored now, then each later change; null when none is stored. */
  abstract accessToken$(): Observable<string | null>;
}

/**
 * Web-storage key where earlier versions kept the access token (the pages'
 * storage prefix, "|" and the key name, holding the JSON text of the token).
 * The main window hands a token found there to the core before its first
 * read; the core takes it only at the first start after such a version.
 */
export const ACCESS_TOKEN_STORAGE_KEY = webStorageKey(StorageKey.AccessToken);

/** Reads the token from the credential store through the account storage. */
@Injectable({ providedIn: 'root' })
export class CredentialAccessTokenStore extends AccessTokenStore {
  private readonly storage = inject(DesktopStorageService);

  accessToken$(): Observable<string | null> {
    return this.storage.getAccessToken$().pipe(
      // A credential store that cannot be read leaves the user signed out rather than the window blank.
      catchError((error: unknown) => {
        console.error('access token not readable:', error);
        return of(null);
      }),
    );
  }
}
