import { HttpTestingController, TestRequest, provideHttpClientTesting } from '@angular/common/http/testing';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { Router } from '@angular/router';

import { environment } from '../../../../environments/environment';
import { resetAccountStorage } from '../../../../testing/account-storage';
import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../../../testing/fake-bridge';
import { withCredentialStore } from '../../../../testing/fake-credentials';
import { appProviders } from '../../../app.config';
import { DesktopStorageService, Workspace } from '../../../account/desktop-storage.service';
import { API_URL, APP_URL } from '../../../core/tokens';
import { UpdateService } from '../../../updates/update.service';
import { WorkspacesList } from './workspaces-list';

const workspace = (id: number, fields: Partial<Workspace> = {}): Workspace => ({
  id,
  name: `Workspace ${id}`,
  Folders: [],
  ...fields,
});

describe('workspace menu', () => {
  let core: FakeBridge;
  let credentials: Map<string, string>;
  let fixture: ComponentFixture<WorkspacesList>;
  let storage: DesktopStorageService;

  const render = () => fixture.detectChanges();
  const open = () => {
    (fixture.nativeElement.querySelector('button.trigger') as HTMLElement).click();
    render();
  };
  const menu = () => document.querySelector('.menu');
  const rows = () =>
    [...document.querySelectorAll('.menu > *')]
      .map((row) => (row.tagName === 'ZV-DIVIDER' ? '---' : row.textContent!.trim()))
      .filter(Boolean);
  const item = (selector: string) => document.querySelector<HTMLElement>(`.menu ${selector}`)!;

  beforeEach(() => {
    resetAccountStorage();
    core = installFakeBridge('qv_about'); // no update timer of the main window in these tests
    credentials = withCredentialStore(core, { access_token: 'access-1', refresh_token: 'refresh-1' });
    TestBed.configureTestingModule({
      providers: [...appProviders({ ...environment, no_sentry: true }), provideHttpClientTesting()],
    });
    storage = TestBed.inject(DesktopStorageService);
    storage.setWorkspaces([
      workspace(1, { name: 'Team', avatarEmoji: '3.png', avatarBackground: '#fef9c3' }),
      workspace(2, {
        name: 'Home',
        Folders: [
          { id: 20, parentId: null, locked: true, kind: 'Folder', name: 'Root' },
          { id: 21, parentId: 20, locked: true, kind: 'Folder', name: 'Mine' },
        ],
      }),
    ]);
    storage.setWorkspaceId(1);
    fixture = TestBed.createComponent(WorkspacesList);
    render();
  });
  afterEach(() => {
    fixture.destroy();
    removeFakeBridge();
    resetAccountStorage();
  });

  it('lists the stored workspaces, the current one marked, then About, the update check and sign-out', () => {
    open();
    expect(rows()).toEqual(['Workspaces', 'Team', 'Home', '---', 'About Quorvel', 'Check for update', '---', 'Sign out']);
    const names = [...document.querySelectorAll('.workspace__name')];
    expect(names.map((name) => name.classList.contains('workspace__name--current'))).toEqual([true, false]);
    expect(menu()!.classList).toContain('zv-custom-scroll-always');
  });

  it('opening it reloads the workspaces and the list follows the answer', async () => {
    const http = TestBed.inject(HttpTestingController);
    open();
    let requests: TestRequest[] = [];
    await vi.waitFor(() => expect((requests = http.match(`${TestBed.inject(API_URL)}/workspaces`))).toHaveLength(1));
    requests[0].flush([workspace(1, { name: 'Team' }), workspace(3, { name: 'Club' })]);
    render();
    expect(rows().slice(0, 3)).toEqual(['Workspaces', 'Team', 'Club']);
  });

  it.each<[string, object | number]>([
    ['an object', { 0: workspace(3) }],
    ['[null]', [null]],
    ['["a","b"]', ['a', 'b']],
    ['42', 42],
  ])('a reload answered with %s keeps the stored list and the menu whole, and says the account could not be read', async (_, answer) => {
    const http = TestBed.inject(HttpTestingController);
    const before = localStorage.getItem('quorvel|workspaces');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    open();
    let requests: TestRequest[] = [];
    await vi.waitFor(() => expect((requests = http.match(`${TestBed.inject(API_URL)}/workspaces`))).toHaveLength(1));
    requests[0].flush(answer);
    render();
    expect(localStorage.getItem('quorvel|workspaces')).toBe(before);
    expect(rows()).toEqual(['Workspaces', 'Team', 'Home', '---', 'About Quorvel', 'Check for update', '---', 'Sign out']);
    await vi.waitFor(() => expect(document.body.textContent).toContain('Your account could not be read'));
    // Stored so by an earlier version, a list of another shape reads as none: the menu still works.
    localStorage.setItem('quorvel|workspaces', JSON.stringify(answer));
    window.dispatchEvent(new StorageEvent('storage', { key: 'quorvel|workspaces', storageArea: localStorage }));
    render();
    expect(rows()).toEqual(['Workspaces', '---', 'About Quorvel', 'Check for update', '---', 'Sign out']);
  });

  it.each<[string, Partial<Workspace>, string]>([
    ['no picture named', {}, 'avatars-workspace/1.png'],
    ['8.png', { avatarEmoji: '8.png' }, 'avatars-workspace/1.png'],
    ['7.png', { avatarEmoji: '7.png' }, 'avatars-workspace/7.png'],
    ['12.png', { avatarEmoji: '12.png' }, 'avatars-workspace/1.png'],
  ])('a workspace with %s shows the web application picture %s', (_, fields, file) => {
    storage.setWorkspaces([workspace(5, fields)]);
    open();
    const picture = document.querySelector<HTMLImageElement>('.menu kelvane-base-avatar img')!;
    expect(picture.getAttribute('src')).toBe(`${TestBed.inject(APP_URL)}/assets/images/${file}`);
  });

  it('a workspace with a picture of its own shows that picture', () => {
    storage.setWorkspaces([workspace(5, { avatar: 'https://pictures.example/ws5.png', avatarEmoji: '3.png' })]);
    open();
    expect(document.querySelector('.menu kelvane-base-avatar img')!.getAttribute('src')).toBe(
      'https://pictures.example/ws5.png',
    );
  });

  it('choosing a workspace stores it with its default folder, sends nothing and closes the menu', () => {
    open();
    const before = core.calls.length;
    [...document.querySelectorAll<HTMLElement>('.menu .workspace')][1].click();
    render();
    expect(storage.getWorkspaceId()).toBe(2);
    expect(storage.getFolderId()).toBe(21);
    expect(menu()).toBeNull();
    expect(core.calls.slice(before)).toEqual([]);
  });

  it('About shows the About window; Check for update runs a manual check', () => {
    const check = vi.spyOn(TestBed.inject(UpdateService), 'checkUpdate').mockResolvedValue();
    open();
    item('.about').click();
    expect(core.callsOf('show_window').map((call) => call.args)).toEqual([{ window: 'About' }]);
    open();
    item('.update').click();
    expect(check).toHaveBeenCalledExactlyOnceWith(true);
  });

  it('Sign out clears the user and both tokens, then goes to the sign-in page', async () => {
    const navigate = vi.spyOn(TestBed.inject(Router), 'navigateByUrl').mockResolvedValue(true);
    storage.setUser({ id: 4 });
    open();
    item('.sign-out').click();
    await vi.waitFor(() => expect(navigate).toHaveBeenCalledWith('/login'));
    expect(credentials.size).toBe(0);
    expect(storage.getUser()).toBeNull();
    expect(storage.getWorkspaceId()).toBe(1);
  });
});
