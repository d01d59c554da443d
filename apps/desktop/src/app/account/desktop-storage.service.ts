import { DestroyRef, EnvironmentProviders, Injectable, Signal, computed, inject, signal } from '@angular/core';
import { LocalStorageService, provideNgxWebstorage, withLocalStorage, withNgxWebstorageConfig } from 'ngx-webstorage';
import { Observable, Subject, concat, defer, from, map, of } from 'rxjs';

import { isMainWindow } from '../core/bridge';
import { CredentialName, DesktopCommands } from '../core/desktop-commands';
import { pageLog } from '../core/page-log';
import { StreamedSignal } from '../core/streamed-signal';
import { isWorkspaceList } from './account-shape';
import { SignInState } from './sign-in-state';

export type FolderKind = 'Folder' | 'Section';

export interface Folder {
  id: number;
  parentId: number | null;
  locked: boolean;
  kind: FolderKind;
  name: string;
  icon?: string | null;
  [field: string]: unknown;
}

export interface Workspace {
  id: number;
  name: string;
  avatar?: string | null;
  avatarBackground?: string | null;
  avatarEmoji?: string | null;
  Folders?: Folder[];
  [field: string]: unknown;
}

export interface Membership {
  workspace: { id: number; [field: string]: unknown };
  [field: string]: unknown;
}

export interface User {
  id: number | string;
  lastWorkspaceId?: number | null;
  Member?: Membership[];
  [field: string]: unknown;
}

/** Prefix of every web-storage key of the pages: "quorvel|workspace_id" and so on. */
export const WEB_STORAGE_PREFIX = 'quorvel';
export const WEB_STORAGE_SEPARATOR = '|';

/** The full web-storage key of a key name, as the wrapper writes it. */
export const webStorageKey = (name: string): string => `${WEB_STORAGE_PREFIX}${WEB_STORAGE_SEPARATOR}${name.toLowerCase()}`;

/** Key names in web storage (the wrapper adds the prefix and lower-cases them). */
export const StorageKey = {
  AccessToken: 'access_token',
  RefreshToken: 'refresh_token',
  User: 'user',
  Workspaces: 'workspaces',
  LastWorkspaceId: 'last_workspace_id',
  WorkspaceId: 'workspace_id',
  FolderId: 'folder_id',
} as const;

/** The web-storage wrapper every window's pages use. */
export function provideAccountStorage(): EnvironmentProviders {
  return provideNgxWebstorage(
    withNgxWebstorageConfig({ prefix: WEB_STORAGE_PREFIX, separator: WEB_STORAGE_SEPARATOR, caseSensitive: false }),
    withLocalStorage(),
  );
}

/** The folder new guides of a workspace go into when the user has picked none: its first locked sub-folder. */
export function defaultFolder(workspace: Workspace | null | undefined): Folder | undefined {
  return workspace?.Folders?.find((folder) => folder.locked && folder.parentId !== null && folder.parentId !== undefined);
}

/**
 * The value stored under a key name, read straight from web storage (past the
 * wrapper's cache); undefined when the key is missing or its text is not JSON.
 */
export function readWebStorage(name: string): unknown {
  const text = localStorage.getItem(webStorageKey(name));
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

let damageChecked = false;

/**
 * Stored values whose text is not JSON read as nothing and are written anew
 * later; rather than silently, they are named once in the log and removed.
 * The main window looks, once per page load.
 */
export function reportDamagedWebStorage(): string[] {
  // The tokens' old web-storage keys are the token move's own.
  const kept: string[] = [StorageKey.AccessToken, StorageKey.RefreshToken];
  const damaged = Object.values(StorageKey).filter((name) => {
    if (kept.includes(name)) return false;
    const text = localStorage.getItem(webStorageKey(name));
    if (text === null) return false;
    try {
      JSON.parse(text);
      return false;
    } catch {
      return true;
    }
  });
  if (damaged.length === 0) return damaged;
  for (const name of damaged) localStorage.removeItem(webStorageKey(name));
  pageLog
    .error(`Stored page values could not be read and were removed, to be set again: ${damaged.join(', ')}`)
    .catch((error: unknown) => console.error('damaged page storage not logged:', error));
  return damaged;
}

/**
 * A web-storage value as a read-only signal. It reads the wrapper when first
 * wanted (as a page renders) and again after each change of the key the
 * wrapper reports: a write in this window, or another window's write through
 * the storage event.
 */
function storedSignal<T>(
  web: LocalStorageService,
  key: string,
  destroyRef: DestroyRef,
  isSound: (value: unknown) => boolean = () => true,
): Signal<T | null> {
  const changes = signal(0);
  const watching = web.observe(key).subscribe(() => changes.update((count) => count + 1));
  destroyRef.onDestroy(() => watching.unsubscribe());
  return computed(() => {
    changes();
    const value: unknown = web.retrieve(key);
    return value !== undefined && value !== null && isSound(value) ? (value as T) : null;
  });
}

/*
 * Token changes of this window. The root storage and the token interceptor's
 * own instance both write the tokens, so the announcement is shared by all
 * instances of the page rather than held by one.
 */
const accessTokenChanges = new Subject<string | null>();

/**
 * The account state of the pages. The two sign-in tokens are secrets and live
 * in the system's credential store (through the core); everything else is web
 * storage shared by all windows. Token operations answer deferred one-value
 * streams that do their work when subscribed.
 */
@Injectable({ providedIn: 'root' })
export class DesktopStorageService {
  private readonly web = inject(LocalStorageService);
  private readonly destroyRef = inject(DestroyRef);
  private readonly signInState = inject(SignInState);
  private readonly user = new StreamedSignal<User | null>(null);
  private moved: Promise<void> | null = null;

  constructor() {
    if (!damageChecked && isMainWindow()) {
      damageChecked = true;
      reportDamagedWebStorage();
    }
  }

  /** The user loaded in this window (null until loaded, and after a sign-out). */
  readonly user$: Observable<User | null> = this.user.stream;

  /**
   * The stored workspace list, changed through `setWorkspaces` (here or in
   * another window); a stored value of another shape (an earlier version's)
   * reads as none.
   */
  readonly workspaces = storedSignal<Workspace[]>(this.web, StorageKey.Workspaces, this.destroyRef, isWorkspaceList);
  /** The stored workspace, changed through `setWorkspaceId` and the workspace rule of `init`. */
  readonly workspaceId = storedSignal<number>(this.web, StorageKey.WorkspaceId, this.destroyRef);
  /** The stored folder, changed through `setFolder` and `setWorkspaceId`. */
  readonly folderId = storedSignal<number>(this.web, StorageKey.FolderId, this.destroyRef);

  // Tokens

  setAccessToken(token: string): Observable<void> {
    return defer(() => from(this.writeCredential(StorageKey.AccessToken, token))).pipe(
      map(() => accessTokenChanges.next(token)),
    );
  }

  getAccessToken(): Observable<string | null> {
    return defer(() => from(this.readCredential(StorageKey.AccessToken)));
  }

  /** The stored access token now, then each change made in this window. */
  getAccessToken$(): Observable<string | null> {
    return concat(this.getAccessToken(), accessTokenChanges);
  }

  clearAccessToken(): Observable<void> {
    return defer(() => from(this.deleteCredential(StorageKey.AccessToken))).pipe(
      map(() => accessTokenChanges.next(null)),
    );
  }

  setRefreshToken(token: string): Observable<void> {
    return defer(() => from(this.writeCredential(StorageKey.RefreshToken, token)));
  }

  getRefreshToken(): Observable<string | null> {
    return defer(() => from(this.readCredential(StorageKey.RefreshToken)));
  }

  clearRefreshToken(): Observable<void> {
    return defer(() => from(this.deleteCredential(StorageKey.RefreshToken)));
  }

  // User

  getUser(): User | null {
    return this.user.value();
  }

  setUser(user: User | null): void {
    this.user.set(user);
    this.web.store(StorageKey.User, user);
  }

  /**
   * Follows the service's last workspace whenever it changes (the first
   * sign-in included); otherwise the user's own pick from the menu stays.
   */
  init(user: User): void {
    const candidate = user.lastWorkspaceId ?? user.Member?.[0]?.workspace?.id ?? null;
    const previous = this.getLastWorkspaceId();
    this.web.store(StorageKey.LastWorkspaceId, candidate);
    if (candidate !== previous && typeof candidate === 'number') this.setWorkspaceId(candidate);
  }

  // Workspaces and folder

  getLastWorkspaceId(): number | null {
    return this.read<number>(StorageKey.LastWorkspaceId);
  }

  /** Selects a workspace; a new one brings its default folder along when it has one. */
  setWorkspaceId(id: number): void {
    if (this.getWorkspaceId() === id) return;
    this.web.store(StorageKey.WorkspaceId, id);
    const workspace = this.storedWorkspaces().find((candidate) => candidate.id === id);
    const folder = defaultFolder(workspace);
    if (folder) this.web.store(StorageKey.FolderId, folder.id);
  }

  getWorkspaceId(): number | null {
    return this.read<number>(StorageKey.WorkspaceId);
  }

  getWorkspaceId$(): Observable<number | null> {
    return this.observe<number>(StorageKey.WorkspaceId);
  }

  setWorkspaces(workspaces: Workspace[]): void {
    this.web.store(StorageKey.Workspaces, workspaces);
  }

  getWorkspaces$(): Observable<Workspace[] | null> {
    return this.observe<unknown>(StorageKey.Workspaces).pipe(map((value) => (isWorkspaceList(value) ? value : null)));
  }

  private storedWorkspaces(): Workspace[] {
    const stored = this.read<unknown>(StorageKey.Workspaces);
    return isWorkspaceList(stored) ? stored : [];
  }

  /** Takes the folder record or its id. */
  setFolder(folder: Pick<Folder, 'id'> | number): void {
    this.web.store(StorageKey.FolderId, typeof folder === 'number' ? folder : folder.id);
  }

  getFolderId(): number | null {
    return this.read<number>(StorageKey.FolderId);
  }

  getFolderId$(): Observable<number | null> {
    return this.observe<number>(StorageKey.FolderId);
  }

  /**
   * Signs the user out of this program: no user, no tokens. The workspace and
   * folder choice stay for the next sign-in.
   */
  async clearStorage(): Promise<void> {
    this.signInState.signedOut(this.signedInAccount());
    this.setUser(null);
    await Promise.all([
      this.deleteCredential(StorageKey.AccessToken).then(() => accessTokenChanges.next(null)),
      this.deleteCredential(StorageKey.RefreshToken),
    ]);
  }

  /** The id of the user signed in: this window's, else the one stored by the window that loaded it. */
  signedInAccount(): User['id'] | null {
    const stored = this.read<unknown>(StorageKey.User);
    const id = this.getUser()?.id ?? (typeof stored === 'object' && stored !== null ? (stored as User).id : undefined);
    return id ?? null;
  }

  // Web storage

  private read<T>(key: string): T | null {
    return (this.web.retrieve(key) as T | undefined) ?? null;
  }

  /** The stored value now, then each change, also those made by other windows. */
  private observe<T>(key: string): Observable<T | null> {
    const now = defer(() => of(this.read<T>(key)));
    const changes = this.web.observe(key).pipe(map((value) => (value as T | undefined) ?? null));
    return concat(now, changes);
  }

  // Credential store

  private async readCredential(name: CredentialName): Promise<string | null> {
    await this.moveOutOfWebStorage();
    return DesktopCommands.getCredential(name);
  }

  private async writeCredential(name: CredentialName, value: string): Promise<void> {
    await DesktopCommands.setCredential(name, value);
    this.web.clear(name);
  }

  private async deleteCredential(name: CredentialName): Promise<void> {
    await DesktopCommands.deleteCredential(name);
    this.web.clear(name);
  }

  /**
   * Earlier versions kept the tokens in web storage, which every window's
   * page can write. The main window hands what it finds there to the core,
   * which takes it only at the first start after such a version and never
   * again; either way the keys are cleared then. A failed hand-over leaves
   * them for the next read, so a failing store loses nothing.
   */
  private moveOutOfWebStorage(): Promise<void> {
    if (!isMainWindow()) return Promise.resolve();
    this.moved ??= this.handOverWebStorageTokens().catch((error: unknown) => {
      this.moved = null;
      throw error;
    });
    return this.moved;
  }

  private async handOverWebStorageTokens(): Promise<void> {
    // Read past the wrapper's cache: what is there now.
    const text = (value: unknown) => (typeof value === 'string' ? value : null);
    await DesktopCommands.takeWebStorageTokens(
      text(readWebStorage(StorageKey.AccessToken)),
      text(readWebStorage(StorageKey.RefreshToken)),
    );
    this.web.clear(StorageKey.AccessToken);
    this.web.clear(StorageKey.RefreshToken);
  }
}
