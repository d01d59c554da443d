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
import { provideErrorReporting } from './core/error-reporting';
import { API_URL, APP_URL, PROD_MODE, apiBase, appBase } from './core/tokens';
import { provideTranslations } from './core/translations';
import { PAGE_ICONS, provideZvIcons, provideZvUi } from './ui/zv-ui';

/** The providers of every window's pages, in the order they are set up. */
export function appProviders(env: Environment): (Provider | EnvironmentProviders)[] {
  return [
    { provide: PROD_MODE, useValue: env.production },
    { provide: API_URL, useValue: apiBase(env) },
    { provide: APP_URL, useValue: appBase(env) },
    // The sign-in's token interceptor and then its workspace interceptor
    // (with the two slots they reach their storage and refresh through) go here.
    provideZonelessChangeDetection(),
    provideBrowserGlobalErrorListeners(),
    provideHttpClient(withInterceptorsFromDi()),
    provideRouter(routes),
    // Enter and leave animations run on the templates' animate.enter and
    // animate.leave, which need no provider.
    provideZvUi(),
    provideTranslations(),
    // The sign-in's web-storage wrapper goes here.
    provideZvIcons(PAGE_ICONS),
    ...(env.no_sentry ? [] : provideErrorReporting()),
  ];
}

export const appConfig: ApplicationConfig = { providers: appProviders(environment) };
