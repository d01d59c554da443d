import { HttpEvent, HttpHandler, HttpInterceptor, HttpRequest } from '@angular/common/http';
import { Injectable, inject } from '@angular/core';
import { Observable } from 'rxjs';

import { DesktopStorageService } from '../desktop-storage.service';

/** Tells the web service which workspace a request is about, once one is known. */
@Injectable()
export class WorkspaceInterceptor implements HttpInterceptor {
  private readonly storage = inject(DesktopStorageService);

  intercept(request: HttpRequest<unknown>, next: HttpHandler): Observable<HttpEvent<unknown>> {
    if (request.headers.has('skip-interceptor')) {
      return next.handle(request.clone({ headers: request.headers.delete('skip-interceptor') }));
    }
    const workspaceId = this.storage.getWorkspaceId() ?? this.storage.getLastWorkspaceId();
    if (workspaceId !== null && workspaceId !== undefined) {
      request = request.clone({ setHeaders: { 'x-workspaceid': String(workspaceId) } });
    }
    return next.handle(request);
  }
}
