import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { serveStore } from '../../testing/fake-store';
import { SettingsStoreService } from './settings-store.service';

function create(): SettingsStoreService {
  TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
  return TestBed.inject(SettingsStoreService);
}

afterEach(() => {
  TestBed.resetTestingModule();
  removeFakeBridge();
});

describe('SettingsStoreService over the store file', () => {
  let core: FakeBridge;
  let file: Map<string, unknown>;
  beforeEach(() => {
    core = installFakeBridge('qv_permissions_settings');
    file = serveStore(core);
  });

  it('opens ".settings-1.dat" with automatic saving, once', async () => {
    const store = create();
    await store.setValue('screenCaptureRequested', true);
    await store.getValue('screenCaptureRequested');
    expect(core.callsOf('plugin:store|load')).toEqual([
      { cmd: 'plugin:store|load', args: { path: '.settings-1.dat', options: { autoSave: true } } },
    ]);
    expect(core.callsOf('plugin:store|set')).toEqual([
      { cmd: 'plugin:store|set', args: { rid: 3, key: 'screenCaptureRequested', value: true } },
    ]);
    expect(file.get('screenCaptureRequested')).toBe(true);
  });

  it('a file that opens is not unreadable', async () => {
    const store = create();
    await store.getValue('a');
    expect(store.unreadable()).toBe(false);
  });

  it('reads the file for keys the in-memory copy lacks, and nothing for keys the file lacks', async () => {
    file.set('accessibilityRequested', true);
    const store = create();
    expect(await store.getValue('accessibilityRequested')).toBe(true);
    expect(await store.getValue('screenCaptureRequested')).toBeUndefined();
  });

  it('sees a value at once, before the file write has landed', async () => {
    let land!: () => void;
    core.on('plugin:store|set', () => new Promise((resolve) => (land = () => resolve(null))));
    const store = create();
    const writing = store.setValue('screenCaptureRequested', true);
    expect(await store.getValue('screenCaptureRequested')).toBe(true);
    land();
    await writing;
  });

  it('keeps the in-memory value when the file write fails', async () => {
    core.on('plugin:store|set', () => {
      throw 'failed to save the store';
    });
    const store = create();
    await expect(store.setValue('accessibilityRequested', true)).rejects.toBe('failed to save the store');
    expect(await store.getValue('accessibilityRequested')).toBe(true);
  });

  it('deletes, lists and clears the file together with the in-memory copy', async () => {
    const store = create();
    await store.setValue('a', 1);
    await store.setValue('b', 'two');
    expect(await store.getKeys()).toEqual(['a', 'b']);
    expect(await store.getValues()).toEqual([1, 'two']);
    await store.deleteValue('a');
    expect(await store.getValue('a')).toBeUndefined();
    await store.clear();
    expect(core.calls.map((call) => call.cmd).slice(-2)).toEqual(['plugin:store|clear', 'plugin:store|save']);
    expect(await store.getValue('b')).toBeUndefined();
    expect(store.inMemoryStore().size).toBe(0);
  });

  it('getPipe gives the current value, then every change of that key', async () => {
    file.set('theme', 'light');
    const store = create();
    const seen: unknown[] = [];
    const subscription = store.getPipe('theme').subscribe((value) => seen.push(value));
    await vi.waitFor(() => expect(core.listenerCount('store://change')).toBe(1));
    await store.setValue('other', 1);
    await store.setValue('theme', 'dark');
    await store.deleteValue('theme');
    core.emit('store://change', { path: 'elsewhere.json', resourceId: 9, key: 'theme', value: 'x', exists: true });
    expect(seen).toEqual(['light', 'dark', undefined]);
    subscription.unsubscribe();
    expect(core.listenerCount('store://change')).toBe(0);
  });

  it('fails every operation when the file cannot be opened', async () => {
    core.on('plugin:store|load', () => {
      throw 'the store .settings-1.dat is not a JSON object';
    });
    const store = create();
    await expect(store.getValue('a')).rejects.toBe('the store .settings-1.dat is not a JSON object');
    await expect(store.getKeys()).rejects.toBe('the store .settings-1.dat is not a JSON object');
    expect(store.unreadable()).toBe(true);
  });
});

describe('SettingsStoreService outside the program', () => {
  it('keeps everything in memory with the same operations', async () => {
    const store = create();
    const seen: unknown[] = [];
    store.getPipe('k').subscribe((value) => seen.push(value));
    await vi.waitFor(() => expect(seen).toEqual([undefined]));
    await store.setValue('k', 'v');
    await store.setValue('j', false);
    expect(await store.getValue('k')).toBe('v');
    expect(await store.getKeys()).toEqual(['k', 'j']);
    expect(await store.getValues()).toEqual(['v', false]);
    await store.deleteValue('k');
    await store.clear();
    expect(await store.getKeys()).toEqual([]);
    expect(seen).toEqual([undefined, 'v', undefined]);
  });
});
