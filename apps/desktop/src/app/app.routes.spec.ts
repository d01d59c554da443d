import { provideHttpClientTesting } from '@angular/common/http/testing';
import { Type } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { Router } from '@angular/router';
import { RouterTestingHarness } from '@angular/router/testing';

import { environment } from '../environments/environment';
import { appProviders } from './app.config';
import { ACCESS_TOKEN_STORAGE_KEY } from './account/access-token-store';
import { About } from './pages/about/about';
import { Login } from './pages/login/login';
import { Main } from './pages/main/main';
import { PermissionsSettings } from './pages/permissions-settings/permissions-settings';
import { RecordingPanel } from './pages/recording-panel/recording-panel';
import { TargetPicker } from './pages/target-picker/target-picker';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { withCredentialStore } from '../testing/fake-credentials';

function storeToken(token: string | null): void {
  if (token === null) localStorage.removeItem(ACCESS_TOKEN_STORAGE_KEY);
  else localStorage.setItem(ACCESS_TOKEN_STORAGE_KEY, JSON.stringify(token));
}

async function open(url: string) {
  const harness = await RouterTestingHarness.create();
  await harness.navigateByUrl(url);
  // Exactly one page in the window, and it is the routed one.
  const pages = (harness.fixture.nativeElement as HTMLElement).querySelectorAll('[data-page]');
  expect(pages.length).toBe(1);
  expect(pages[0]).toBe(harness.routeNativeElement);
  return { harness, page: harness.routeNativeElement!, url: TestBed.inject(Router).url };
}

describe('window routes', () => {
  beforeEach(() => {
    // The guard reads the token through the core's credential store; a token
    // left in web storage by an earlier version is moved there first.
    withCredentialStore(installFakeBridge());
    TestBed.configureTestingModule({
      providers: [...appProviders({ ...environment, no_sentry: true }), provideHttpClientTesting()],
    });
  });
  afterEach(() => {
    storeToken(null);
    removeFakeBridge();
  });

  // The core opens each secondary window at one of these paths; none of them asks for a sign-in.
  const secondary: { url: string; page: Type<unknown>; selector: string; dataPage: string }[] = [
    { url: '/login', page: Login, selector: 'app-login', dataPage: 'login' },
    { url: '/target-picker', page: TargetPicker, selector: 'app-target-picker', dataPage: 'target-picker' },
    { url: '/recording-panel', page: RecordingPanel, selector: 'app-recording-panel', dataPage: 'recording-panel' },
    {
      url: '/permissions-settings',
      page: PermissionsSettings,
      selector: 'app-permissions-settings',
      dataPage: 'permissions-settings',
    },
    { url: '/about', page: About, selector: 'app-about', dataPage: 'about' },
  ];

  it.each(secondary)('$url shows $selector without a stored token', async ({ url, selector, dataPage }) => {
    const shown = await open(url);
    expect(shown.page.tagName.toLowerCase()).toBe(selector);
    expect(shown.page.getAttribute('data-page')).toBe(dataPage);
    expect(shown.page.querySelector('h1')?.textContent?.trim()).toBeTruthy();
    expect(shown.url).toBe(url);
  });

  it('the root shows the main page when an access token is stored', async () => {
    storeToken('access-1');
    const shown = await open('/');
    expect(shown.harness.routeDebugElement?.componentInstance).toBeInstanceOf(Main);
    expect(shown.page.getAttribute('data-page')).toBe('main');
    expect(shown.url).toBe('/');
  });

  it.each([
    ['no token', null],
    ['an empty token', ''],
  ])('the root falls back to the sign-in page with %s', async (_, token) => {
    storeToken(token);
    const shown = await open('/');
    expect(shown.page.getAttribute('data-page')).toBe('login');
    expect(shown.url).toBe('/login');
  });

  it('a stored value that is not JSON text counts as no token', async () => {
    localStorage.setItem(ACCESS_TOKEN_STORAGE_KEY, 'not json');
    expect((await open('/')).url).toBe('/login');
  });

  it('routes no other path', async () => {
    const harness = await RouterTestingHarness.create();
    await expect(harness.navigateByUrl('/settings')).rejects.toThrow(/Cannot match any routes/);
    await expect(harness.navigateByUrl('/about/extra')).rejects.toThrow(/Cannot match any routes/);
  });
});
