import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { TrayClick, TrayService } from './tray.service';
import { UpdateService } from './update.service';

const ICON = { width: 2, height: 1, rgba: 'AAAAAAAAAAA=' };

interface Sent<T> {
  onmessage: (message: T) => void;
}

describe('TrayService', () => {
  let core: FakeBridge;

  async function start(label = 'main', platform = 'linux'): Promise<TrayService> {
    core = installFakeBridge(label);
    Object.defineProperty(window, '__QUORVEL_OS__', { value: { platform }, configurable: true });
    core.on('plugin:menu|new', () => ({ rid: 11, id: 'menu-1' }));
    core.on('plugin:app|default_window_icon', () => ICON);
    core.on('plugin:tray|new', () => ({ rid: 12, id: 'main' }));
    TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
    const tray = TestBed.inject(TrayService);
    await tray.ready;
    await vi.advanceTimersByTimeAsync(0);
    return tray;
  }

  const menuHandler = () => core.callsOf('plugin:menu|new')[0].args!['handler'] as Sent<{ id: string }>;
  const clickHandler = () => core.callsOf('plugin:tray|new')[0].args!['handler'] as Sent<TrayClick>;
  const windowCalls = () => core.calls.filter((call) => call.cmd.startsWith('plugin:window|'));
  const showAndFocus = [
    { cmd: 'plugin:window|show', args: { label: 'main' } },
    { cmd: 'plugin:window|set_focus', args: { label: 'main' } },
  ];

  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    TestBed.resetTestingModule();
    removeFakeBridge();
    delete (window as { __QUORVEL_OS__?: unknown }).__QUORVEL_OS__;
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  describe('building the tray', () => {
    it('makes the menu with its three entries, then the icon "main" with it, and shows and focuses the main window', async () => {
      const tray = await start();
      expect(core.callsOf('plugin:menu|new')[0].args).toEqual({
        items: [
          { id: 'about', text: 'About Quorvel' },
          { id: 'update', text: 'Check for update' },
          { id: 'quit', text: 'Quit' },
        ],
        handler: expect.objectContaining({ toJSON: expect.any(Function) }),
      });
      expect(core.callsOf('plugin:tray|get_by_id')[0].args).toEqual({ id: 'main' });
      expect(core.callsOf('plugin:tray|new')[0].args).toEqual({
        options: { id: 'main', icon: ICON, menu: 11, menuOnLeftClick: false },
        handler: expect.objectContaining({ toJSON: expect.any(Function) }),
      });
      expect(tray.trayRid).toBe(12);
      expect(windowCalls()).toEqual(showAndFocus);
    });

    it('leaves the main window minimised when its page loads again during a capture', async () => {
      core = installFakeBridge('main');
      core.on('plugin:menu|new', () => ({ rid: 11, id: 'menu-1' }));
      core.on('plugin:app|default_window_icon', () => ICON);
      core.on('plugin:tray|new', () => ({ rid: 12, id: 'main' }));
      core.on('get_capture_state', () => ({ recording: true, paused: false, capture: null }));
      TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
      await TestBed.inject(TrayService).ready;
      await vi.advanceTimersByTimeAsync(0);
      expect(windowCalls()).toEqual([]);
    });

    it('opens the menu on a left click exactly on macOS', async () => {
      await start('main', 'macOS');
      expect(core.callsOf('plugin:tray|new')[0].args!['options']).toMatchObject({ menuOnLeftClick: true });
    });

    it('makes the icon of an earlier load of the main page anew, so that its menu answers this page', async () => {
      core = installFakeBridge('main');
      core.on('plugin:menu|new', () => ({ rid: 11, id: 'menu-1' }));
      core.on('plugin:app|default_window_icon', () => ICON);
      core.on('plugin:tray|get_by_id', () => 4);
      core.on('plugin:tray|new', () => ({ rid: 12, id: 'main' }));
      TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
      const tray = TestBed.inject(TrayService);
      await tray.ready;
      expect(core.callsOf('plugin:tray|remove_by_id')[0].args).toEqual({ id: 'main' });
      expect(core.callsOf('plugin:tray|new')[0].args?.['options']).toMatchObject({ id: 'main', menu: 11 });
      expect(tray.trayRid).toBe(12);
    });

    it('makes no tray without a default window icon, and still shows the main window', async () => {
      core = installFakeBridge('main');
      core.on('plugin:app|default_window_icon', () => null);
      TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
      const tray = TestBed.inject(TrayService);
      await tray.ready;
      await vi.advanceTimersByTimeAsync(0);
      expect(core.callsOf('plugin:tray|get_by_id')).toEqual([]);
      expect(core.callsOf('plugin:tray|new')).toEqual([]);
      expect(tray.trayRid).toBeNull();
      expect(windowCalls()).toEqual(showAndFocus);
    });

    it.each(['qv_about', 'qv_target_picker', 'qv_recording_panel', 'qv_permissions_settings'])(
      'the window %s builds nothing and shows nothing',
      async (label) => {
        const tray = await start(label);
        expect(tray.active).toBe(false);
        expect(core.calls).toEqual([]);
      },
    );
  });

  describe('menu entries', () => {
    it('"Quit" ends the program with exit code 1', async () => {
      await start();
      menuHandler().onmessage({ id: 'quit' });
      expect(core.callsOf('plugin:process|exit')).toEqual([{ cmd: 'plugin:process|exit', args: { code: 1 } }]);
    });

    it('"About Quorvel" shows the About window', async () => {
      await start();
      menuHandler().onmessage({ id: 'about' });
      expect(core.callsOf('show_window')).toEqual([{ cmd: 'show_window', args: { window: 'About' } }]);
    });

    it('"Check for update" runs a manual check', async () => {
      await start();
      const check = vi.spyOn(TestBed.inject(UpdateService), 'checkUpdate').mockResolvedValue();
      menuHandler().onmessage({ id: 'update' });
      expect(check).toHaveBeenCalledExactlyOnceWith(true);
    });
  });

  describe('clicks on the icon', () => {
    const clicks: [string, string, TrayClick, boolean][] = [
      ['a left click on Linux', 'linux', { type: 'Click', id: 'main', button: 'Left', buttonState: 'Up' }, true],
      ['a right click on Linux', 'linux', { type: 'Click', id: 'main', button: 'Right', buttonState: 'Up' }, false],
      ['a middle click on Linux', 'linux', { type: 'Click', id: 'main', button: 'Middle', buttonState: 'Up' }, false],
      ['a pointer entering on Linux', 'linux', { type: 'Enter', id: 'main' }, false],
      ['a left click on macOS', 'macos', { type: 'Click', id: 'main', button: 'Left', buttonState: 'Up' }, false],
    ];
    it.each(clicks)('%s', async (_, platform, click, shows) => {
      await start('main', platform);
      const before = windowCalls().length;
      clickHandler().onmessage(click);
      await vi.advanceTimersByTimeAsync(0);
      expect(windowCalls().slice(before)).toEqual(shows ? showAndFocus : []);
    });
  });
});
