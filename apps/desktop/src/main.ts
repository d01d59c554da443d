import { bootstrapApplication } from '@angular/platform-browser';

import { environment } from './environments/environment';
import { appConfig } from './app/app.config';
import { App } from './app/app';
import { startConsoleBridge } from './app/core/console-bridge';
import { startErrorReporting } from './app/core/error-reporting';

// The core's log in this page's console, for the page's whole life.
startConsoleBridge().catch((err) => console.debug('core log not copied to the console:', err));

if (!environment.no_sentry) startErrorReporting();

bootstrapApplication(App, appConfig).catch((err) => console.error(err));
