import { HTTP_INTERCEPTORS } from '@angular/common/http';
import { Provider } from '@angular/core';

import { AuthRequestSlot, AuthStorageSlot } from '../auth-slots';
import { AuthService } from '../auth.service';
import { DesktopStorageService } from '../desktop-storage.service';
import { TimeLimitInterceptor } from './time-limit.interceptor';
import { TokenInterceptor } from './token.interceptor';
import { WorkspaceInterceptor } from './workspace.interceptor';

export { TimeLimitInterceptor } from './time-limit.interceptor';
export { TokenInterceptor } from './token.interceptor';
export { WorkspaceInterceptor } from './workspace.interceptor';

/**
 * The token interceptor, then the workspace interceptor, then the time limit
 * (requests pass them in this order), then the token interceptor's two
 * slots, each bound to an instance of its own beside the root ones the pages use.
 */
export function provideAccountInterceptors(): Provider[] {
  return [
    { provide: HTTP_INTERCEPTORS, useClass: TokenInterceptor, multi: true },
    { provide: HTTP_INTERCEPTORS, useClass: WorkspaceInterceptor, multi: true },
    { provide: HTTP_INTERCEPTORS, useClass: TimeLimitInterceptor, multi: true },
    { provide: AuthRequestSlot, useClass: AuthService },
    { provide: AuthStorageSlot, useClass: DesktopStorageService },
  ];
}
