import { provideHttpClient, withInterceptorsFromDi } from '@angular/common/http';
import {
  ApplicationConfig,
  Provider,
  EnvironmentProviders,
  provideBrowserGlobalErrorListeners,
  provideZonelessChangeDetection,
} from '@angular/core';
import { provideRouter } from '@angular/router';

import { environment, Environment } from '../environments/environment';
import { routes } from './app.routes';
import { provideAccountStorage } from './account/desktop-storage.service';
import { provideAccountInterceptors } from './account/interceptors';
import { UPLOAD_HOST_WORD } from './account/upload-host';
import { provideErrorReporting } from './core/error-reporting';
import { API_URL, APP_URL, PROD_MODE, apiBase, appBase, withServiceAddress } from './core/tokens';
import { provideTranslations } from './core/translations';
import { PAGE_ICONS, provideZvIcons, provideZvUi } from './ui/zv-ui';

/** The providers of every window's pages, in the order they are set up. */
export function appProviders(env: Environment): (Provider | EnvironmentProviders)[] {
  const service = withServiceAddress(env);
  return [
    { provide: PROD_MODE, useValue: env.production },
    { provide: API_URL, useValue: apiBase(service) },
    { provide: APP_URL, useValue: appBase(service) },
    { provide: UPLOAD_HOST_WORD, useValue: env.upload_host_word },
    ...provideAccountInterceptors(),
    provideZonelessChangeDetection(),
    provideBrowserGlobalErrorListeners(),
    provideHttpClient(withInterceptorsFromDi()),
    provideRouter(routes),
    // Enter and leave animations run on the templates' animate.enter and
    // animate.leave, which need no provider.
    provideZvUi(),
    provideTranslations(),
    provideAccountStorage(),
    provideZvIcons(PAGE_ICONS),
    ...(env.no_sentry ? [] : provideErrorReporting()),
  ];
}

export const appConfig: ApplicationConfig = { providers: appProviders(environment) };
