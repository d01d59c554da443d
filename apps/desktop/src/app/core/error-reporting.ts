import { EnvironmentProviders, ErrorHandler, Provider, inject, provideAppInitializer } from '@angular/core';
import { Router } from '@angular/router';
import * as Sentry from '@sentry/angular';

import { invoke, isCommandChannelUrl } from './bridge';
import { printingCoreRecord } from './console-bridge';

/**
 * The pages' client only hands its reports to the core, whose own client
 * knows the real project; this address just satisfies the client's parser.
 */
export const PAGE_SENTRY_DSN = 'https://00000000000000000000000000000000@errors.quorvel.invalid/0';

type BrowserTransportOptions = Parameters<NonNullable<Sentry.BrowserOptions['transport']>>[0];

/**
 * Hands every envelope to the core and answers success at once: the core
 * sends it on, and waiting would only hold the page's client up.
 */
export function makeBridgeTransport(options: BrowserTransportOptions) {
  return Sentry.createTransport(options, (request) => {
    const envelope = typeof request.body === 'string' ? request.body : Array.from(request.body);
    // Nothing is printed on failure: a console line would itself become a breadcrumb.
    invoke('plugin:sentry|envelope', { envelope }).catch(() => undefined);
    return Promise.resolve({ statusCode: 200 });
  });
}

function breadcrumbUrl(breadcrumb: Sentry.Breadcrumb): string | undefined {
  const url = breadcrumb.data?.['url'];
  return typeof url === 'string' ? url : undefined;
}

/**
 * Passes a breadcrumb to the core, unless it records a call of the bridge's
 * command channel or is a core log record printed to this console (the core
 * keeps its records itself, once, where every window would send each back
 * again), and keeps none in the page's client (null drops it here).
 */
export function forwardBreadcrumb(breadcrumb: Sentry.Breadcrumb): null {
  if (printingCoreRecord()) return null;
  const url = breadcrumbUrl(breadcrumb);
  if (url !== undefined && isCommandChannelUrl(url)) return null;
  invoke('plugin:sentry|breadcrumb', { breadcrumb }).catch(() => undefined);
  return null;
}

export function errorReportingOptions(): Sentry.BrowserOptions {
  return {
    dsn: PAGE_SENTRY_DSN,
    debug: false,
    transport: makeBridgeTransport,
    beforeBreadcrumb: forwardBreadcrumb,
    // No session tracking: drop the client's session integration.
    integrations: (defaults) => [
      ...defaults.filter((integration) => integration.name !== 'BrowserSession'),
      Sentry.browserTracingIntegration(),
    ],
    // Route changes are traced.
    tracesSampleRate: 1,
  };
}

/** Starts the page's error-reporting client; call before the application starts. */
export function startErrorReporting(): void {
  Sentry.init(errorReportingOptions());
}

/** The client's error handler, its route tracer and the start-up step that creates the tracer. */
export function provideErrorReporting(): (Provider | EnvironmentProviders)[] {
  return [
    { provide: ErrorHandler, useValue: Sentry.createErrorHandler() },
    { provide: Sentry.TraceService, deps: [Router] },
    provideAppInitializer(() => {
      inject(Sentry.TraceService);
    }),
  ];
}
