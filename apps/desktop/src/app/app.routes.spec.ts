import { Type } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { Router } from '@angular/router';
import { RouterTestingHarness } from '@angular/router/testing';

import { appConfig } from './app.config';
import { About } from './pages/about/about';
import { Login } from './pages/login/login';
import { Main } from './pages/main/main';
import { PermissionsSettings } from './pages/permissions-settings/permissions-settings';
import { RecordingPanel } from './pages/recording-panel/recording-panel';
import { TargetPicker } from './pages/target-picker/target-picker';

describe('window routes', () => {
  beforeEach(() => {
    TestBed.configureTestingModule({ providers: appConfig.providers });
  });

  // The core opens each window at one of these paths; the page must be the
  // right one and must say which it is through its element name and data-page.
  const cases: { url: string; page: Type<unknown>; selector: string; dataPage: string }[] = [
    { url: '/', page: Main, selector: 'app-main', dataPage: 'main' },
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

  it.each(cases)('$url shows $selector', async ({ url, page, selector, dataPage }) => {
    const harness = await RouterTestingHarness.create();
    await harness.navigateByUrl(url, page);

    // Exactly one page in the window, and it is the routed one.
    const pages = (harness.fixture.nativeElement as HTMLElement).querySelectorAll('[data-page]');
    expect(pages.length).toBe(1);
    const shown = harness.routeNativeElement!;
    expect(pages[0]).toBe(shown);
    expect(shown.tagName.toLowerCase()).toBe(selector);
    expect(shown.getAttribute('data-page')).toBe(dataPage);
    expect(shown.querySelector('h1')?.textContent?.trim()).toBeTruthy();
    expect(TestBed.inject(Router).url).toBe(url);
  });

  it('routes no other path', async () => {
    const harness = await RouterTestingHarness.create();
    await expect(harness.navigateByUrl('/settings')).rejects.toThrow(/Cannot match any routes/);
    await expect(harness.navigateByUrl('/about/extra')).rejects.toThrow(/Cannot match any routes/);
  });
});
