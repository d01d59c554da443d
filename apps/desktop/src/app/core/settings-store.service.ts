import { Injectable, Signal, signal } from '@angular/core';
import { Observable, Subject, concat, defer, filter, from, map, switchMap } from 'rxjs';

import { hasBridge, invoke } from './bridge';
import { listenCoreEvent } from './desktop-event';
import { StreamedSignal } from './streamed-signal';

/** The key-value store file of the pages, under the program's configuration folder. */
export const SETTINGS_FILE = '.settings-1.dat';

export type StoredValue = unknown;

/** What the framework announces for every change of a store ("store://change"). */
interface StoreChange {
  path: string;
  resourceId: number;
  key: string;
  value: StoredValue;
  exists: boolean;
}

/** Where the values live: the framework's store file, or memory outside the program. */
interface Backend {
  /** Settles once the file is open. */
  ready(): Promise<void>;
  get(key: string): Promise<StoredValue | undefined>;
  set(key: string, value: StoredValue): Promise<void>;
  delete(key: string): Promise<void>;
  keys(): Promise<string[]>;
  values(): Promise<StoredValue[]>;
  clear(): Promise<void>;
  /** Later values of a key; undefined once it is gone. */
  changes(key: string): Observable<StoredValue | undefined>;
}

class FileBackend implements Backend {
  // Saved by the store service on every change.
  private readonly rid = invoke<number>('plugin:store|load', { path: SETTINGS_FILE, options: { autoSave: true } });

  async ready(): Promise<void> {
    await this.rid;
  }

  private async call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:store|${cmd}`, { rid: await this.rid, ...args });
  }

  async get(key: string): Promise<StoredValue | undefined> {
    const [value, exists] = await this.call<[StoredValue, boolean]>('get', { key });
    return exists ? value : undefined;
  }
  async set(key: string, value: StoredValue): Promise<void> {
    await this.call('set', { key, value });
  }
  async delete(key: string): Promise<void> {
    await this.call('delete', { key });
  }
  keys(): Promise<string[]> {
    return this.call('keys');
  }
  values(): Promise<StoredValue[]> {
    return this.call('values');
  }
  async clear(): Promise<void> {
    await this.call('clear');
    await this.call('save');
  }
  changes(key: string): Observable<StoredValue | undefined> {
    return from(this.rid).pipe(
      switchMap((rid) =>
        listenCoreEvent<StoreChange>('store://change').pipe(
          filter((change) => change.resourceId === rid && change.key === key),
        ),
      ),
      map((change) => (change.exists ? change.value : undefined)),
    );
  }
}

class MemoryBackend implements Backend {
  private readonly entries = new Map<string, StoredValue>();
  private readonly changed = new Subject<{ key: string; value: StoredValue | undefined }>();

  async ready() {
    // Nothing to load: the map starts empty.
  }

  async get(key: string) {
    return this.entries.get(key);
  }
  async set(key: string, value: StoredValue) {
    this.entries.set(key, value);
    this.changed.next({ key, value });
  }
  async delete(key: string) {
    if (this.entries.delete(key)) this.changed.next({ key, value: undefined });
  }
  async keys() {
    return [...this.entries.keys()];
  }
  async values() {
    return [...this.entries.values()];
  }
  async clear() {
    const keys = [...this.entries.keys()];
    this.entries.clear();
    for (const key of keys) this.changed.next({ key, value: undefined });
  }
  changes(key: string) {
    return this.changed.pipe(
      filter((change) => change.key === key),
      map((change) => change.value),
    );
  }
}

/**
 * The pages' settings in ".settings-1.dat", with an in-memory copy in front
 * so a value set is seen at once, before the file has it. Every operation
 * waits until the file is open.
 */
@Injectable({ providedIn: 'root' })
export class SettingsStoreService {
  private readonly memory = new StreamedSignal<ReadonlyMap<string, StoredValue>>(new Map());
  /** The in-memory copy. */
  readonly inMemoryStore: Signal<ReadonlyMap<string, StoredValue>> = this.memory.value;
  /** The in-memory copy now, then each change. */
  readonly inMemoryStore$: Observable<ReadonlyMap<string, StoredValue>> = this.memory.stream;
  private readonly backend: Backend = hasBridge() ? new FileBackend() : new MemoryBackend();
  private readonly _unreadable = signal(false);
  /** The settings file could not be read (the core's log says why); every operation fails then. */
  readonly unreadable: Signal<boolean> = this._unreadable.asReadonly();

  constructor() {
    this.backend.ready().catch(() => this._unreadable.set(true));
  }

  /** Into the in-memory copy at once, then into the file. */
  setValue(key: string, value: StoredValue): Promise<void> {
    this.updateMemory((copy) => copy.set(key, value));
    return this.backend.set(key, value);
  }

  /** The in-memory value when truthy, else the file's; undefined when neither has one. */
  async getValue<T = StoredValue>(key: string): Promise<T | undefined> {
    await this.backend.ready();
    const held = this.memory.value().get(key);
    return (held ? held : await this.backend.get(key)) as T | undefined;
  }

  deleteValue(key: string): Promise<void> {
    this.updateMemory((copy) => copy.delete(key));
    return this.backend.delete(key);
  }

  getKeys(): Promise<string[]> {
    return this.backend.keys();
  }

  getValues(): Promise<StoredValue[]> {
    return this.backend.values();
  }

  /** The key's current value, then each later value the store reports for it. */
  getPipe<T = StoredValue>(key: string): Observable<T | undefined> {
    return concat(
      defer(() => from(this.getValue<T>(key))),
      this.backend.changes(key) as Observable<T | undefined>,
    );
  }

  async clear(): Promise<void> {
    this.memory.set(new Map());
    await this.backend.clear();
  }

  private updateMemory(change: (copy: Map<string, StoredValue>) => void): void {
    const copy = new Map(this.memory.value());
    change(copy);
    this.memory.set(copy);
  }
}
