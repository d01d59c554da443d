import { HttpEvent, HttpEventType, HttpHandler, HttpInterceptor, HttpRequest } from '@angular/common/http';
import { Injectable } from '@angular/core';
import { Observable } from 'rxjs';

import { RequestTimeoutError, WAITS_OUT_STALL, limitFor, stallLimitMs } from '../../recording/request-limits';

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
 * then. One marked `WAITS_OUT_STALL` gets `stallLimitMs()` from the moment its
 * whole body has been sent. It runs innermost, so each exchange counts on its
 * own: a refresh and the request sent again after it have a limit each.
 */
@Injectable()
export class TimeLimitInterceptor implements HttpInterceptor {
  intercept(request: HttpRequest<unknown>, next: HttpHandler): Observable<HttpEvent<unknown>> {
    const ms = limitFor(bodyBytes(request.body));
    const what = `${request.method} ${request.url.replace(/\?.*$/, '')}`;
    const waitsOutStall = request.context.get(WAITS_OUT_STALL);
    // The upload's progress tells when the body is out; the caller gets only what it asked for.
    const sent = waitsOutStall && !request.reportProgress ? request.clone({ reportProgress: true }) : request;
    return new Observable<HttpEvent<unknown>>((subscriber) => {
      let timer = setTimeout(() => subscriber.error(new RequestTimeoutError(what, ms)), ms);
      let bodySent = false;
      const inner = next.handle(sent).subscribe({
        next: (event) => {
          const progress = event.type === HttpEventType.UploadProgress || event.type === HttpEventType.DownloadProgress;
          if (waitsOutStall && !bodySent && event.type === HttpEventType.UploadProgress && event.loaded >= (event.total ?? Infinity)) {
            bodySent = true;
            clearTimeout(timer);
            const stall = stallLimitMs();
            timer = setTimeout(() => subscriber.error(new RequestTimeoutError(what, stall, true)), stall);
          }
          if (!progress || request.reportProgress) subscriber.next(event);
        },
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
