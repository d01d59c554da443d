import { Injectable, inject } from '@angular/core';
import { CanActivate, Router, UrlTree } from '@angular/router';
import { Observable, map, take } from 'rxjs';

import { AccessTokenStore } from './access-token-store';

/** Opens the main page only with a stored, non-empty access token; otherwise goes to "/login". */
@Injectable({ providedIn: 'root' })
export class AuthGuard implements CanActivate {
  private readonly tokens = inject(AccessTokenStore);
  private readonly router = inject(Router);

  canActivate(): Observable<boolean | UrlTree> {
    return this.tokens.accessToken$().pipe(
      take(1),
      map((token) => (token ? true : this.router.createUrlTree(['/login']))),
    );
  }
}
