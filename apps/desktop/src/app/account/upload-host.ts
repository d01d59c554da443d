import { InjectionToken } from '@angular/core';

import { environment } from '../../environments/environment';

/**
 * The storage provider's word in the host names of the video upload
 * addresses the web service hands out. Requests there carry no bearer token.
 */
export const UPLOAD_HOST_WORD = new InjectionToken<string>('UPLOAD_HOST_WORD', {
  providedIn: 'root',
  factory: () => environment.upload_host_word,
});
