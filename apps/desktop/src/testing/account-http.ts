import { provideHttpClient, withInterceptorsFromDi } from '@angular/common/http';
import { provideHttpClientTesting } from '@angular/common/http/testing';
import { EnvironmentProviders, Provider, provideZonelessChangeDetection } from '@angular/core';

import { provideAccountStorage } from '../app/account/desktop-storage.service';
import { provideAccountInterceptors } from '../app/account/interceptors';

/**
 * The account stack as the program sets it up (storage, token and workspace
 * interceptors, HTTP client), with the HTTP backend replaced by the testing
 * controller. The addresses are left to each spec.
 */
export function provideAccountHttpTesting(): (Provider | EnvironmentProviders)[] {
  return [
    provideZonelessChangeDetection(),
    ...provideAccountInterceptors(),
    provideHttpClient(withInterceptorsFromDi()),
    provideHttpClientTesting(),
    provideAccountStorage(),
  ];
}
