import { HttpTestingController, provideHttpClientTesting } from '@angular/common/http/testing';
import { ApplicationRef } from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';
import { Router } from '@angular/router';
import { TranslateService } from '@ngx-translate/core';

import { environment } from '../environments/environment';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { App } from './app';
import { appProviders } from './app.config';
import { API_URL, APP_URL } from './core/tokens';
import { TrayService } from './updates/tray.service';
import { UpdateService } from './updates/update.service';
import { ZvIconRegistry } from './ui/zv-ui';

describe('start of a page', () => {
  let app: ApplicationRef | undefined;

  async function start(label: string): Promise<ApplicationRef> {
    installFakeBridge(label);
    vi.spyOn(console, 'log').mockImplementation(() => undefined); // the development-mode notice
    document.body.appendChild(document.createElement('app-root'));
    app = await bootstrapApplication(App, {
      providers: [...appProviders({ ...environment, no_sentry: true }), provideHttpClientTesting()],
    });
    await app.whenStable();
    return app;
  }

  afterEach(() => {
    app?.destroy();
    app = undefined;
    document.querySelector('app-root')?.remove();
    removeFakeBridge();
    vi.restoreAllMocks();
  });

  it('the main window without a token lands on the sign-in page, with its services acting', async () => {
    const started = await start('main');
    const injector = started.injector;
    expect(injector.get(Router).url).toBe('/login');
    expect(document.querySelector('app-root app-login')).not.toBeNull();
    expect(injector.get(TrayService).active).toBe(true);
    expect(injector.get(UpdateService).active).toBe(true);
    expect(injector.get(API_URL)).toBe('http://127.0.0.1:8787/v1');
    expect(injector.get(APP_URL)).toBe('http://127.0.0.1:8787');
    expect(injector.get(ZvIconRegistry).names()).toEqual(
      expect.arrayContaining(['x_solid', 'check_circle_outline', 'lightning_bolt_outline', 'arrow_narrow_right_solid']),
    );
  });

  it('talks to the service address the core started with instead of the built-in one', async () => {
    Object.defineProperty(window, '__QUORVEL_SERVICE__', { value: 'http://127.0.0.1:40123', configurable: true });
    try {
      const injector = (await start('main')).injector;
      expect(injector.get(API_URL)).toBe('http://127.0.0.1:40123/v1');
      expect(injector.get(APP_URL)).toBe('http://127.0.0.1:40123');
    } finally {
      delete (window as { __QUORVEL_SERVICE__?: unknown }).__QUORVEL_SERVICE__;
    }
  });

  it('loads the English texts and the kit scope, and offers both languages', async () => {
    const started = await start('main');
    const translate = started.injector.get(TranslateService);
    const http = started.injector.get(HttpTestingController);
    http.expectOne('/assets/i18n/en.json').flush({});
    http.expectOne('/assets/i18n/zv-ui/en.json').flush({ close: 'Close' });
    http.verify();
    expect(translate.getLangs()).toEqual(['en', 'fr']);
    expect(translate.instant('zvUi.close')).toBe('Close');
  });

  it('a secondary window creates the tray and update services but they stay inactive', async () => {
    const started = await start('qv_about');
    expect(started.injector.get(TrayService).active).toBe(false);
    expect(started.injector.get(UpdateService).active).toBe(false);
  });
});
