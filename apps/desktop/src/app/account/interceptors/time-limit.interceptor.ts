import { HttpEvent, HttpHandler, HttpInterceptor, HttpRequest } from '@angular/common/http';
import { Injectable } from '@angular/core';
import { Observable } from 'rxjs';

import { RequestTimeoutError, limitFor } from '../../recording/request-limits';

/** The bytes a request body sends; small JSON bodies count as nothing. */
export function bodyBytes(body: unknown): number {
  if (body instanceof Blob) return body.size;
  if (body instanceof ArrayBuffer) return body.byteLength;
  if (typeof body === 'string') return body.length;
  if (body instanceof FormData) {
    let bytes = 0;
    body.forEach((value) => (bytes += typeof value === 'string' ? value.length : value.size));
    return bytes;
  }
  return 0;
}

/**
 * Every request of the HTTP client gets its answer within its limit
 * (`limitFor` its body) or fails with `RequestTimeoutError`, and is cancelled
 * then. It runs innermost, so each exchange counts on its own: a refresh and
 * the request sent again after it have a limit each.
 */
@Injectable()
export class TimeLimitInterceptor implements HttpInterceptor {
  intercept(request: HttpRequest<unknown>, next: HttpHandler): Observable<HttpEvent<unknown>> {
    const ms = limitFor(bodyBytes(request.body));
    const what = `${request.method} ${request.url.replace(/\?.*$/, '')}`;
    return new Observable<HttpEvent<unknown>>((subscriber) => {
      const timer = setTimeout(() => subscriber.error(new RequestTimeoutError(what, ms)), ms);
      const inner = next.handle(request).subscribe({
        next: (event) => subscriber.next(event),
        error: (failure: unknown) => {
          clearTimeout(timer);
          subscriber.error(failure);
        },
        complete: () => {
          clearTimeout(timer);
          subscriber.complete();
        },
      });
      return () => {
        clearTimeout(timer);
        inner.unsubscribe();
      };
    });
  }
}
