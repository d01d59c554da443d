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
    // The report's breadcrumbs reach the core before it does.
    flushBreadcrumbs();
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
 * How long a breadcrumb waits at most to go to the core with the others made
 * meanwhile: a page makes a dozen and more per step of a capture (its
 * console lines, its requests), and a bridge call each took the page's time
 * the uploads needed.
 */
export const BREADCRUMB_GATHER_MS = 100;

let gathered: Sentry.Breadcrumb[] = [];
let gathering: ReturnType<typeof setTimeout> | undefined;

/** Hands the breadcrumbs gathered so far to the core, in one call. */
export function flushBreadcrumbs(): void {
  if (gathering !== undefined) clearTimeout(gathering);
  gathering = undefined;
  if (gathered.length === 0) return;
  const breadcrumbs = gathered;
  gathered = [];
  invoke('plugin:sentry|breadcrumb', { breadcrumbs }).catch(() => undefined);
}

/**
 * Passes a breadcrumb to the core (with those made within
 * `BREADCRUMB_GATHER_MS`), unless it records a call of the bridge's command
 * channel or is a core log record printed to this console (the core keeps
 * its records itself, once, where every window would send each back again),
 * and keeps none in the page's client (null drops it here).
 */
export function forwardBreadcrumb(breadcrumb: Sentry.Breadcrumb): null {
  if (printingCoreRecord()) return null;
  const url = breadcrumbUrl(breadcrumb);
  if (url !== undefined && isCommandChannelUrl(url)) return null;
  gathered.push(breadcrumb);
  gathering ??= setTimeout(flushBreadcrumbs, BREADCRUMB_GATHER_MS);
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
  // A window that closes hands over what it gathered.
  window.addEventListener('pagehide', flushBreadcrumbs);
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
