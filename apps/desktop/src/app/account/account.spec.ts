import { HttpClient, HttpErrorResponse } from '@angular/common/http';
import { HttpTestingController, TestRequest } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';
import { firstValueFrom, toArray, take } from 'rxjs';

import { provideAccountHttpTesting } from '../../testing/account-http';
import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { resetAccountStorage } from '../../testing/account-storage';
import { withCredentialStore } from '../../testing/fake-credentials';
import { API_URL } from '../core/tokens';
import { AccountAnswerError, checkedUser, checkedWorkspaces } from './account-shape';
import { AuthService } from './auth.service';
import { DesktopStorageService, User, Workspace, reportDamagedWebStorage } from './desktop-storage.service';
import { SignInLost, SignInState } from './sign-in-state';
import { UPLOAD_HOST_WORD } from './upload-host';

const API = 'http://api.test/v1';

const workspaces: Workspace[] = [
  {
    id: 12,
    name: 'Team',
    Folders: [
      { id: 100, parentId: null, locked: true, kind: 'Folder', name: 'Root' },
      { id: 101, parentId: 100, locked: false, kind: 'Folder', name: 'Shared' },
      { id: 102, parentId: 100, locked: true, kind: 'Section', name: 'Private' },
    ],
  },
  { id: 14, name: 'Other', Folders: [{ id: 140, parentId: 1, locked: true, kind: 'Folder', name: 'Mine' }] },
];

const stored = (key: string): unknown => {
  const raw = localStorage.getItem(`quorvel|${key}`);
  return raw === null ? undefined : JSON.parse(raw);
};

describe('account state and requests', () => {
  let core: FakeBridge;
  let credentials: Map<string, string>;
  let http: HttpTestingController;
  let storage: DesktopStorageService;

  /** Collects the requests that match as they go out (token reads are asynchronous). */
  async function requests(url: string, count: number): Promise<TestRequest[]> {
    const seen: TestRequest[] = [];
    await vi.waitFor(() => {
      seen.push(...http.match(url));
      expect(seen.length).toBe(count);
    });
    return seen;
  }

  const client = () => TestBed.inject(HttpClient);

  beforeEach(() => {
    resetAccountStorage();
    core = installFakeBridge();
    credentials = withCredentialStore(core);
    TestBed.configureTestingModule({
      providers: [
        ...provideAccountHttpTesting(),
        { provide: API_URL, useValue: API },
        { provide: UPLOAD_HOST_WORD, useValue: 'mux.com' },
      ],
    });
    http = TestBed.inject(HttpTestingController);
    storage = TestBed.inject(DesktopStorageService);
  });
  afterEach(() => {
    http.verify();
    removeFakeBridge();
    resetAccountStorage();
  });

  it('damaged stored values are named once in the log and removed; sound ones stay', () => {
    localStorage.setItem('quorvel|workspaces', '[{"id": 12,');
    localStorage.setItem('quorvel|folder_id', 'not json');
    localStorage.setItem('quorvel|workspace_id', '12');
    localStorage.setItem('quorvel|access_token', 'old token text');
    expect(reportDamagedWebStorage()).toEqual(['workspaces', 'folder_id']);
    expect([stored('workspaces'), stored('folder_id'), stored('workspace_id')]).toEqual([undefined, undefined, 12]);
    expect(localStorage.getItem('quorvel|access_token')).toBe('old token text');
    expect(core.callsOf('plugin:log|log').map((call) => call.args?.['message'])).toEqual([
      'Stored page values could not be read and were removed, to be set again: workspaces, folder_id',
    ]);
    expect(reportDamagedWebStorage()).toEqual([]);
    expect(core.callsOf('plugin:log|log')).toHaveLength(1);
  });

  describe('workspace rule', () => {
    async function loadUser(user: User) {
      const loaded = firstValueFrom(TestBed.inject(AuthService).loadUser());
      (await requests(`${API}/workspaces`, 1))[0].flush(workspaces);
      (await requests(`${API}/user`, 1))[0].flush(user);
      return loaded;
    }
    const newcomer: User = { id: 1, lastWorkspaceId: null, Member: [{ workspace: { id: 12 } }, { workspace: { id: 14 } }] };

    it('a first sign-in takes the first membership and its first locked sub-folder', async () => {
      await loadUser(newcomer);
      expect(stored('last_workspace_id')).toBe(12);
      expect(stored('workspace_id')).toBe(12);
      expect(stored('folder_id')).toBe(102);
      expect(stored('workspaces')).toEqual(workspaces);
      expect(stored('user')).toEqual(newcomer);
      expect(storage.getUser()).toEqual(newcomer);
    });

    it('a later load with the same last workspace keeps the workspace picked in the menu', async () => {
      await loadUser(newcomer);
      storage.setWorkspaceId(14);
      expect([storage.getWorkspaceId(), storage.getFolderId()]).toEqual([14, 140]);
      await loadUser(newcomer);
      expect([storage.getWorkspaceId(), storage.getFolderId()]).toEqual([14, 140]);
    });

    it('a changed last workspace on the service moves the stored one', async () => {
      await loadUser(newcomer);
      await loadUser({ ...newcomer, lastWorkspaceId: 14 });
      expect([storage.getLastWorkspaceId(), storage.getWorkspaceId(), storage.getFolderId()]).toEqual([14, 14, 140]);
    });
  });

  describe('answers of the wrong shape', () => {
    const sound = { workspaces, user: { id: 1, lastWorkspaceId: 14, Member: [] } };

    it.each<[string, unknown, boolean]>([
      ['a list of workspaces', workspaces, true],
      ['an empty list', [], true],
      ['workspaces with text ids and no folders', [{ id: 'w-1', name: 'A' }], true],
      ['an object', { 0: workspaces[0] }, false],
      ['[null]', [null], false],
      ['["a","b"]', ['a', 'b'], false],
      ['42', 42, false],
      ['null', null, false],
      ['a workspace without an id', [{ name: 'A' }], false],
      ['a workspace whose folders are no list', [{ id: 1, Folders: 42 }], false],
      ['a folder without an id', [{ id: 1, Folders: [{ name: 'x' }] }], false],
    ])('workspaces: %s is %s', (_, answer, accepted) => {
      if (accepted) expect(checkedWorkspaces(answer)).toBe(answer);
      else expect(() => checkedWorkspaces(answer)).toThrow(AccountAnswerError);
    });

    it.each<[string, unknown, boolean]>([
      ['a user', sound.user, true],
      ['a user with a text id and nothing else', { id: 'u-1' }, true],
      ['a list', [sound.user], false],
      ['a user without an id', { lastWorkspaceId: 14 }, false],
      ['a user whose last workspace is text', { id: 1, lastWorkspaceId: '14' }, false],
      ['a user whose memberships are no list', { id: 1, Member: { workspace: { id: 12 } } }, false],
      ['a text', 'user', false],
    ])('user: %s is %s', (_, answer, accepted) => {
      if (accepted) expect(checkedUser(answer)).toBe(answer);
      else expect(() => checkedUser(answer)).toThrow(AccountAnswerError);
    });

    it.each<[string, object | number | null, object]>([
      ['an object of workspaces', { 0: workspaces[0] }, sound.user],
      ['[null] as workspaces', [null], sound.user],
      ['42 as workspaces', 42, sound.user],
      ['a list as the user', workspaces, [sound.user]],
      ['a user without an id', workspaces, { lastWorkspaceId: 14 }],
    ])('a load answered with %s fails and leaves every stored value as it was', async (_, workspacesAnswer, userAnswer) => {
      const auth = TestBed.inject(AuthService);
      const first = firstValueFrom(auth.loadUser());
      (await requests(`${API}/workspaces`, 1))[0].flush(sound.workspaces);
      (await requests(`${API}/user`, 1))[0].flush(sound.user);
      await first;
      const before = { ...localStorage };

      const failure = firstValueFrom(auth.loadUser()).catch((error: unknown) => error);
      (await requests(`${API}/workspaces`, 1))[0].flush(workspacesAnswer);
      if (workspacesAnswer === workspaces) (await requests(`${API}/user`, 1))[0].flush(userAnswer);
      expect(await failure).toBeInstanceOf(AccountAnswerError);
      expect({ ...localStorage }).toEqual(before);
      expect(storage.getUser()).toEqual(sound.user);
      expect(storage.workspaces()).toEqual(workspaces);
    });

    it('a list of another shape stored by an earlier version reads as none', () => {
      localStorage.setItem('quorvel|workspaces', '[null, 42]');
      expect(storage.workspaces()).toBeNull();
      storage.setWorkspaceId(12); // finds no workspace, so no folder: nothing throws
      expect([storage.getWorkspaceId(), storage.getFolderId()]).toEqual([12, null]);
    });
  });

  it('the $ forms give the value now, then changes made here and in other windows', async () => {
    storage.setWorkspaceId(7);
    const seen = firstValueFrom(storage.getWorkspaceId$().pipe(take(3), toArray()));
    storage.setWorkspaceId(8);
    // Another window writes the same storage; the page only hears of it through the storage event.
    localStorage.setItem('quorvel|workspace_id', '9');
    window.dispatchEvent(new StorageEvent('storage', { key: 'quorvel|workspace_id', storageArea: localStorage }));
    expect(await seen).toEqual([7, 8, 9]);
  });

  it('the workspace, folder and list signals read the store when first wanted, then follow changes here and in other windows', () => {
    /** Another window writes the same storage; the page only hears of it through the storage event. */
    const otherWindow = (key: string | null, write: () => void) => {
      write();
      window.dispatchEvent(new StorageEvent('storage', { key, storageArea: localStorage }));
    };
    // Stored before this window first looks, as a window opened later finds it.
    localStorage.setItem('quorvel|workspace_id', '7');
    expect(storage.workspaceId()).toBe(7);

    storage.setWorkspaces(workspaces);
    storage.setWorkspaceId(12);
    expect([storage.workspaces(), storage.workspaceId(), storage.folderId()]).toEqual([workspaces, 12, 102]);

    otherWindow('quorvel|folder_id', () => localStorage.setItem('quorvel|folder_id', '140'));
    expect(storage.folderId()).toBe(140);
    otherWindow(null, () => localStorage.clear());
    expect([storage.workspaces(), storage.workspaceId(), storage.folderId()]).toEqual([null, null, null]);
  });

  describe('tokens in the credential store', () => {
    it.each([
      ['access_token', () => storage.getAccessToken()],
      ['refresh_token', () => storage.getRefreshToken()],
    ])('%s left in web storage is moved into the credential store before it is read', async (name, read) => {
      localStorage.setItem(`quorvel|${name}`, JSON.stringify('left-behind'));
      expect(await firstValueFrom(read())).toBe('left-behind');
      expect(credentials.get(name)).toBe('left-behind');
      expect(localStorage.getItem(`quorvel|${name}`)).toBeNull();
    });

    it('a credential store that refuses the move leaves the token in web storage for the next read', async () => {
      localStorage.setItem('quorvel|access_token', JSON.stringify('keep-me'));
      core.on('take_web_storage_tokens', () => {
        throw 'credential store locked';
      });
      await expect(firstValueFrom(storage.getAccessToken())).rejects.toBe('credential store locked');
      expect(stored('access_token')).toBe('keep-me');
      credentials = withCredentialStore(core);
      expect(await firstValueFrom(storage.getAccessToken())).toBe('keep-me');
    });

    it('the move is made once: a token planted in web storage afterwards is neither used nor kept', async () => {
      localStorage.setItem('quorvel|access_token', JSON.stringify('old-access'));
      localStorage.setItem('quorvel|refresh_token', JSON.stringify('old-refresh'));
      expect(await firstValueFrom(storage.getAccessToken())).toBe('old-access');
      expect(Object.fromEntries(credentials)).toEqual({ access_token: 'old-access', refresh_token: 'old-refresh' });
      // Another window's page writes web storage; this window's next reads ask the core only.
      localStorage.setItem('quorvel|access_token', JSON.stringify('planted'));
      expect(await firstValueFrom(storage.getAccessToken())).toBe('old-access');
      expect(await firstValueFrom(storage.getRefreshToken())).toBe('old-refresh');
      expect(core.callsOf('take_web_storage_tokens')).toHaveLength(1);
    });

    it('at a later start the core takes nothing: what is in web storage is dropped', async () => {
      credentials = withCredentialStore(core, { access_token: 'mine' }, { taken: true });
      localStorage.setItem('quorvel|access_token', JSON.stringify('planted'));
      expect(await firstValueFrom(storage.getAccessToken())).toBe('mine');
      expect(credentials.get('access_token')).toBe('mine');
      expect(stored('access_token')).toBeUndefined();
    });

    it('no other window hands web storage over', async () => {
      removeFakeBridge();
      core = installFakeBridge('qv_about');
      credentials = withCredentialStore(core);
      localStorage.setItem('quorvel|access_token', JSON.stringify('planted'));
      await firstValueFrom(storage.getAccessToken());
      expect(core.callsOf('take_web_storage_tokens')).toEqual([]);
      expect(credentials.size).toBe(0);
    });

    it('writes go to the credential store only, and sign-out removes both tokens and the user', async () => {
      await firstValueFrom(storage.setAccessToken('a1'));
      await firstValueFrom(storage.setRefreshToken('r1'));
      storage.setUser({ id: 3 });
      expect(Object.fromEntries(credentials)).toEqual({ access_token: 'a1', refresh_token: 'r1' });
      expect(Object.keys(localStorage).filter((key) => key.includes('token'))).toEqual([]);

      await storage.clearStorage();
      expect(credentials.size).toBe(0);
      expect(storage.getUser()).toBeNull();
      expect(localStorage.getItem('quorvel|user')).toBe('null');
    });

    it('getAccessToken$ follows this window\'s writes and removals', async () => {
      credentials.set('access_token', 'a0');
      const seen = firstValueFrom(storage.getAccessToken$().pipe(take(3), toArray()));
      await vi.waitFor(() => expect(core.callsOf('get_credential').length).toBe(1));
      await firstValueFrom(storage.setAccessToken('a1'));
      await firstValueFrom(storage.clearAccessToken());
      expect(await seen).toEqual(['a0', 'a1', null]);
    });
  });

  describe('interceptors', () => {
    it('a request carries the bearer token, and x-workspaceid only once a workspace is known', async () => {
      credentials.set('access_token', 'a1');
      client().get(`${API}/one`).subscribe();
      const [first] = await requests(`${API}/one`, 1);
      expect(first.request.headers.get('Authorization')).toBe('Bearer a1');
      expect(first.request.headers.has('x-workspaceid')).toBe(false);
      first.flush({});

      localStorage.setItem('quorvel|last_workspace_id', '12');
      client().get(`${API}/two`).subscribe();
      const [second] = await requests(`${API}/two`, 1);
      expect(second.request.headers.get('x-workspaceid')).toBe('12');
      second.flush({});

      storage.setWorkspaceId(14);
      client().get(`${API}/three`).subscribe();
      const [third] = await requests(`${API}/three`, 1);
      expect(third.request.headers.get('x-workspaceid')).toBe('14');
      third.flush({});
    });

    it('a request to the object store carries no bearer token but still the workspace', async () => {
      credentials.set('access_token', 'a1');
      storage.setWorkspaceId(12);
      client().put('https://storage.mux.com/upload/1', 'x').subscribe();
      const [upload] = await requests('https://storage.mux.com/upload/1', 1);
      expect(upload.request.headers.has('Authorization')).toBe(false);
      expect(upload.request.headers.get('x-workspaceid')).toBe('12');
      upload.flush(null);
    });

    it("the pages' own files are fetched without reading the token", async () => {
      credentials.set('access_token', 'a1');
      client().get('/assets/i18n/en.json').subscribe();
      const [file] = await requests('/assets/i18n/en.json', 1);
      expect(file.request.headers.has('Authorization')).toBe(false);
      expect(core.callsOf('get_credential')).toEqual([]);
      file.flush({});
    });

    it('three 401s during one refresh make one refresh request; all three go out again with the new token', async () => {
      credentials.set('access_token', 'old');
      credentials.set('refresh_token', 'r1');
      const answers = ['/a', '/b', '/c'].map((path) => firstValueFrom(client().get<{ path: string }>(`${API}${path}`)));
      const first = await Promise.all(['/a', '/b', '/c'].map(async (path) => (await requests(`${API}${path}`, 1))[0]));
      first.forEach((request) => {
        expect(request.request.headers.get('Authorization')).toBe('Bearer old');
        request.flush(null, { status: 401, statusText: 'Unauthorized' });
      });

      const [refresh] = await requests(`${API}/auth/refresh`, 1);
      expect(refresh.request.body).toEqual({ token: 'r1' });
      expect(refresh.request.headers.has('Authorization')).toBe(false);
      refresh.flush({ accessToken: 'new', refreshToken: 'r2' });

      for (const path of ['/a', '/b', '/c']) {
        const [again] = await requests(`${API}${path}`, 1);
        expect(again.request.headers.get('Authorization')).toBe('Bearer new');
        again.flush({ path });
      }
      expect(await Promise.all(answers)).toEqual([{ path: '/a' }, { path: '/b' }, { path: '/c' }]);
      expect(Object.fromEntries(credentials)).toEqual({ access_token: 'new', refresh_token: 'r2' });
      http.expectNone(`${API}/auth/refresh`);
    });

    it('a 401 with no refresh token fails with "Refresh token is empty" and signs nobody out', async () => {
      credentials.set('access_token', 'old');
      storage.setUser({ id: 3 });
      const answer = firstValueFrom(client().get(`${API}/user`));
      (await requests(`${API}/user`, 1))[0].flush(null, { status: 401, statusText: 'Unauthorized' });
      await expect(answer).rejects.toThrow(new SignInLost('Refresh token is empty'));
      // The window holds no token any more: it counts as signed out, from the account of user 3.
      expect(TestBed.inject(SignInState).lost()).toBe(true);
      expect(credentials.has('access_token')).toBe(false);
      expect(storage.getUser()).toEqual({ id: 3 });
      expect(core.callsOf('delete_credential').map((call) => call.args?.['name'])).toEqual(['access_token']);
    });

    it('a 401 from the refresh itself signs out, and the next 401 starts a new refresh', async () => {
      credentials.set('access_token', 'old');
      credentials.set('refresh_token', 'r1');
      storage.setUser({ id: 3 });
      const answer = firstValueFrom(client().get(`${API}/zarn`));
      (await requests(`${API}/zarn`, 1))[0].flush(null, { status: 401, statusText: 'Unauthorized' });
      (await requests(`${API}/auth/refresh`, 1))[0].flush(null, { status: 401, statusText: 'Unauthorized' });
      const failure = await answer.catch((error: unknown) => error);
      expect(failure).toBeInstanceOf(HttpErrorResponse);
      expect((failure as HttpErrorResponse).status).toBe(401);
      await vi.waitFor(() => expect(credentials.size).toBe(0));
      expect(storage.getUser()).toBeNull();
      const state = TestBed.inject(SignInState);
      expect(state.lost()).toBe(true);
      const regained = firstValueFrom(state.regained$);
      state.signedIn({ id: 3 });
      expect(await regained).toEqual({ user: { id: 3 }, sameAccount: true });

      // The refresh flag was released: a later 401 refreshes again instead of waiting for ever.
      credentials.set('refresh_token', 'r2');
      client().get(`${API}/later`).subscribe({ error: () => undefined });
      (await requests(`${API}/later`, 1))[0].flush(null, { status: 401, statusText: 'Unauthorized' });
      (await requests(`${API}/auth/refresh`, 1))[0].flush(null, { status: 500, statusText: 'Down' });
    });

    it('a 403 signs out; a 403 from an exempt path does not', async () => {
      credentials.set('access_token', 'a1');
      credentials.set('refresh_token', 'r1');
      client().post(`${API}/auth/login`, {}).subscribe({ error: () => undefined });
      (await requests(`${API}/auth/login`, 1))[0].flush(null, { status: 403, statusText: 'Forbidden' });
      expect(credentials.size).toBe(2);

      client().get(`${API}/workspaces`).subscribe({ error: () => undefined });
      (await requests(`${API}/workspaces`, 1))[0].flush(null, { status: 403, statusText: 'Forbidden' });
      await vi.waitFor(() => expect(credentials.size).toBe(0));
    });
  });
});
