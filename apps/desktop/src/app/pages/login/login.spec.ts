import { HttpTestingController } from '@angular/common/http/testing';
import { Component } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { Router, provideRouter } from '@angular/router';

import { provideAccountHttpTesting } from '../../../testing/account-http';
import { resetAccountStorage } from '../../../testing/account-storage';
import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../../testing/fake-bridge';
import { withCredentialStore } from '../../../testing/fake-credentials';
import { API_URL, APP_URL } from '../../core/tokens';
import { UpdateService } from '../../updates/update.service';
import { provideZvUi } from '../../ui/zv-ui';
import { Login, SIGN_IN_ATTEMPTS, SIGN_IN_PAUSE_MS } from './login';

const API = 'http://app.test/v1';
const APP = 'http://app.test';

@Component({ template: '<h1>Main</h1>' })
class MainStandIn {}

/** Lets the credential commands and the HTTP client's promise chains run. */
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

describe('sign-in page', () => {
  let core: FakeBridge;
  let credentials: Map<string, string>;
  let http: HttpTestingController;

  beforeEach(() => {
    resetAccountStorage();
    core = installFakeBridge();
    credentials = withCredentialStore(core);
    TestBed.configureTestingModule({
      providers: [
        ...provideAccountHttpTesting(),
        { provide: API_URL, useValue: API },
        { provide: APP_URL, useValue: APP },
        provideRouter([{ path: '', component: MainStandIn }]),
        provideZvUi(),
      ],
    });
    http = TestBed.inject(HttpTestingController);
  });
  afterEach(() => {
    vi.useRealTimers();
    http.verify();
    removeFakeBridge();
    resetAccountStorage();
  });

  it('shows the texts, images and actions of the page', () => {
    const fixture = TestBed.createComponent(Login);
    fixture.detectChanges();
    const page = fixture.nativeElement as HTMLElement;
    const text = (selector: string) => page.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim();
    expect(text('h1')).toBe('Welcome on Quorvel');
    expect(text('p')).toBe('Please login to create an interactive Quorvel to engage & drive your audience');
    expect(text('[data-login]')).toBe('Login');
    expect(text('[data-sign-up]')).toBe('Create an account');
    expect([...page.querySelectorAll('img')].map((img) => img.getAttribute('src'))).toEqual([
      'assets/images/logo.svg',
      'assets/images/login-banner.png',
      'assets/images/rocket.svg',
    ]);
  });

  it('the menu shows About, checks for updates by hand and closes the window', async () => {
    const check = vi.spyOn(TestBed.inject(UpdateService), 'checkUpdate').mockResolvedValue();
    const fixture = TestBed.createComponent(Login);
    document.body.appendChild(fixture.nativeElement);
    fixture.detectChanges();
    const pick = (item: string) => {
      const click = (element: Element | null) => {
        element!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
        fixture.detectChanges();
      };
      click(document.querySelector('[data-menu]'));
      click(document.querySelector(item));
    };
    pick('[data-about]');
    pick('[data-check-update]');
    pick('[data-close]');
    await vi.waitFor(() => expect(core.callsOf('plugin:window|close')).toHaveLength(1));
    expect(core.callsOf('show_window').map((call) => call.args)).toEqual([{ window: 'About' }]);
    expect(check).toHaveBeenCalledWith(true);
    fixture.destroy();
  });

  it('sign-up opens the web application\'s sign-up page', async () => {
    await TestBed.createComponent(Login).componentInstance.onSignUpClick();
    expect(core.callsOf('open_url').map((call) => call.args)).toEqual([{ url: `${APP}/auth/sign-up` }]);
  });

  it('polls 99 times without tokens, signs in at the 100th and opens the main page', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const login = TestBed.createComponent(Login).componentInstance;
    const started = Date.now();
    const done = login.onLoginClick();
    expect(login.signingIn()).toBe(true);

    await settle();
    const codeRequest = http.expectOne(`${API}/oauth-codes`);
    expect(codeRequest.request.method).toBe('POST');
    expect(codeRequest.request.body).toEqual({});
    codeRequest.flush('c0de');
    await settle();
    expect(core.callsOf('open_url_privately').map((call) => call.args)).toEqual([{ url: `${APP}/oauth/desktop?code=c0de` }]);
    expect(core.callsOf('open_url')).toEqual([]);

    for (let attempt = 1; attempt < SIGN_IN_ATTEMPTS; attempt++) {
      await settle();
      http.expectOne(`${API}/oauth-codes/c0de`).flush(null);
      await settle();
      await vi.advanceTimersByTimeAsync(SIGN_IN_PAUSE_MS);
    }
    await settle();
    http.expectOne(`${API}/oauth-codes/c0de`).flush({ accessToken: 'a1', refreshToken: 'r1' });
    await settle();
    http.expectOne(`${API}/workspaces`).flush([]);
    await settle();
    http.expectOne(`${API}/user`).flush({ id: 1, lastWorkspaceId: 5 });
    await done;

    expect(Date.now() - started).toBe((SIGN_IN_ATTEMPTS - 1) * SIGN_IN_PAUSE_MS);
    expect(Object.fromEntries(credentials)).toEqual({ access_token: 'a1', refresh_token: 'r1' });
    expect(TestBed.inject(Router).url).toBe('/');
    expect(login.signingIn()).toBe(false);
  });

  it('tokens released but the account not readable: signed in all the same, and the spent code is not asked again', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const login = TestBed.createComponent(Login).componentInstance;
    const done = login.onLoginClick();
    await settle();
    http.expectOne(`${API}/oauth-codes`).flush('c0de');
    await settle();
    http.expectOne(`${API}/oauth-codes/c0de`).flush({ accessToken: 'a1', refreshToken: 'r1' });
    await settle();
    http.expectOne(`${API}/workspaces`).flush({ not: 'a list' });
    await done;
    http.expectNone(`${API}/oauth-codes/c0de`);
    expect(Object.fromEntries(credentials)).toEqual({ access_token: 'a1', refresh_token: 'r1' });
    expect(TestBed.inject(Router).url).toBe('/');
    expect(errors).toHaveBeenCalledWith('Signed in, but the account could not be loaded:', expect.anything());
    errors.mockRestore();
  });

  it('an error on every attempt: 100 attempts, each written to the console, then the button is back', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const login = TestBed.createComponent(Login).componentInstance;
    const done = login.onLoginClick();
    await settle();
    http.expectOne(`${API}/oauth-codes`).flush('c0de');

    for (let attempt = 1; attempt <= SIGN_IN_ATTEMPTS; attempt++) {
      await settle();
      http.expectOne(`${API}/oauth-codes/c0de`).flush('gone', { status: 500, statusText: 'Server Error' });
      await settle();
      if (attempt < SIGN_IN_ATTEMPTS) await vi.advanceTimersByTimeAsync(SIGN_IN_PAUSE_MS);
    }
    await done;

    http.expectNone(`${API}/oauth-codes/c0de`);
    expect(errors.mock.calls.filter(([line]) => String(line).startsWith('Sign-in attempt')).length).toBe(SIGN_IN_ATTEMPTS);
    expect(login.signingIn()).toBe(false);
    expect(credentials.size).toBe(0);
    errors.mockRestore();
  });

  it('a poll the service never answers ends with a sentence for the user once it has been silent for the retry budget', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const fixture = TestBed.createComponent(Login);
    const login = fixture.componentInstance;
    const started = Date.now();
    let ended = 0;
    const done = login.onLoginClick().then(() => (ended = Date.now()));
    await settle();
    http.expectOne(`${API}/oauth-codes`).flush('c0de');
    await settle();
    // An answer without tokens, then silence: each attempt waits out its limit.
    http.expectOne(`${API}/oauth-codes/c0de`).flush(null);
    await vi.advanceTimersByTimeAsync(SIGN_IN_PAUSE_MS);
    await vi.advanceTimersByTimeAsync(60000);
    await done;

    const silent = http.match(`${API}/oauth-codes/c0de`);
    expect(silent.length).toBe(2); // at 3 s and 21 s; a third would start past the budget
    expect(silent.every((request) => request.cancelled)).toBe(true);
    expect(ended - started).toBe(SIGN_IN_PAUSE_MS + 15000 + SIGN_IN_PAUSE_MS + 15000);
    expect(login.signingIn()).toBe(false);
    fixture.detectChanges();
    expect((fixture.nativeElement as HTMLElement).querySelector('[data-sign-in-error]')?.textContent).toBe(
      'The web service does not answer. Check your connection, then press Login to try again.',
    );
    expect(errors).toHaveBeenCalledWith('Sign-in given up: the web service does not answer');
    errors.mockRestore();
  });

  it('a failed code request starts no poll', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const login = TestBed.createComponent(Login).componentInstance;
    const done = login.onLoginClick();
    await settle();
    http.expectOne(`${API}/oauth-codes`).flush(null, { status: 503, statusText: 'Down' });
    await done;
    expect(core.callsOf('open_url')).toEqual([]);
    expect(core.callsOf('open_url_privately')).toEqual([]);
    expect(login.signingIn()).toBe(false);
    expect(errors).toHaveBeenCalledWith('Sign-in not started:', expect.anything());
    errors.mockRestore();
  });
});
