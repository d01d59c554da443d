import { provideZonelessChangeDetection } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';

import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../../testing/fake-bridge';
import { serveStore } from '../../../testing/fake-store';
import { PermissionCheckResult, PermissionState } from '../../core/desktop-commands';
import { PermissionsSettings } from './permissions-settings';

describe('permissions page', () => {
  let core: FakeBridge;
  let file: Map<string, unknown>;
  let states: PermissionCheckResult;
  let fixture: ComponentFixture<PermissionsSettings>;

  async function open(): Promise<ComponentFixture<PermissionsSettings>> {
    TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
    fixture = TestBed.createComponent(PermissionsSettings);
    await settle();
    return fixture;
  }

  /** Lets the answers in and renders. */
  async function settle(ms = 0): Promise<void> {
    await vi.advanceTimersByTimeAsync(ms);
    fixture.detectChanges();
  }

  const row = (permission: string) => {
    const button = fixture.nativeElement.querySelector(`[data-permission="${permission}"] button`) as HTMLButtonElement;
    return { text: button.textContent!.trim(), enabled: !button.disabled, button };
  };
  const done = () => fixture.nativeElement.querySelector('button.done') as HTMLButtonElement;
  const grantCalls = () =>
    core.calls.filter((call) => call.cmd === 'request_permission' || call.cmd === 'open_permission_settings');

  beforeEach(() => {
    vi.useFakeTimers();
    core = installFakeBridge('qv_permissions_settings');
    file = serveStore(core);
    states = { screenCapture: 'denied', accessibility: 'denied' };
    core.on('check_permissions', () => states);
  });
  afterEach(() => {
    TestBed.resetTestingModule();
    removeFakeBridge();
    vi.useRealTimers();
  });

  describe('rows and Done', () => {
    const table: [PermissionState, PermissionState, string, string, boolean][] = [
      ['denied', 'granted', 'Grant', 'Granted', false],
      ['granted', 'denied', 'Granted', 'Grant', false],
      ['denied', 'denied', 'Grant', 'Grant', false],
      ['notNeeded', 'granted', 'Granted', 'Granted', false],
      ['granted', 'notNeeded', 'Granted', 'Granted', false],
      ['granted', 'granted', 'Granted', 'Granted', true],
    ];
    it.each(table)('screen recording %s, accessibility %s', async (screen, access, screenText, accessText, doneEnabled) => {
      states = { screenCapture: screen, accessibility: access };
      await open();
      expect(row('screenCapture')).toMatchObject({ text: screenText, enabled: screenText === 'Grant' });
      expect(row('accessibility')).toMatchObject({ text: accessText, enabled: accessText === 'Grant' });
      expect(!done().disabled).toBe(doneEnabled);
    });

    it('shows the two rows in order with their texts', async () => {
      await open();
      const text = (selector: string) =>
        [...fixture.nativeElement.querySelectorAll(selector)].map((element: Element) => element.textContent!.trim());
      expect(text('h1')).toEqual(['Permissions required']);
      expect(text('p')).toEqual(['Quorvel needs permissions to run properly']);
      expect(text('.permission-row .font-semibold')).toEqual(['Screen recording permission', 'Accessibility permission']);
      expect(text('.permission-row .text-sm')).toEqual([
        'Required to record your screen',
        'During recording Quorvel collects mouse activity',
      ]);
      expect(fixture.nativeElement.querySelector('img').getAttribute('src')).toBe('assets/images/logo-min.svg');
    });

    it('before the first answer both rows read "Granted" disabled and Done is disabled', async () => {
      core.on('check_permissions', () => new Promise(() => undefined));
      await open();
      expect(row('screenCapture')).toMatchObject({ text: 'Granted', enabled: false });
      expect(row('accessibility')).toMatchObject({ text: 'Granted', enabled: false });
      expect(done().disabled).toBe(true);
    });

    it('Done closes the permissions window and nothing closes it by itself', async () => {
      states = { screenCapture: 'granted', accessibility: 'granted' };
      await open();
      await vi.advanceTimersByTimeAsync(5000);
      expect(core.callsOf('close_window')).toEqual([]);
      done().click();
      expect(core.callsOf('close_window')).toEqual([{ cmd: 'close_window', args: { window: 'PermissionsSettings' } }]);
    });
  });

  describe('polling', () => {
    it('checks twice at creation, then once a second, and follows each answer', async () => {
      await open();
      expect(core.callsOf('check_permissions')).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(999);
      expect(core.callsOf('check_permissions')).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(1);
      expect(core.callsOf('check_permissions')).toHaveLength(3);
      states = { screenCapture: 'granted', accessibility: 'granted' };
      await settle(1000);
      expect(done().disabled).toBe(false);
    });

    it('a failed check keeps the last answer and the next poll tries again', async () => {
      await open();
      core.on('check_permissions', () => {
        throw 'check failed';
      });
      await settle(1000);
      expect(row('screenCapture').text).toBe('Grant');
      core.on('check_permissions', () => ({ screenCapture: 'granted', accessibility: 'denied' }));
      await settle(1000);
      expect(row('screenCapture').text).toBe('Granted');
    });

    it('stops polling when the page goes', async () => {
      await open();
      fixture.destroy();
      const before = core.callsOf('check_permissions').length;
      await vi.advanceTimersByTimeAsync(5000);
      expect(core.callsOf('check_permissions')).toHaveLength(before);
    });
  });

  describe('Grant', () => {
    it('the first Grant asks the system and remembers it; the second opens the settings pane', async () => {
      await open();
      row('screenCapture').button.click();
      await settle();
      expect(grantCalls()).toEqual([{ cmd: 'request_permission', args: { permission: 'screenCapture' } }]);
      expect(file.get('screenCaptureRequested')).toBe(true);
      row('screenCapture').button.click();
      await settle();
      expect(grantCalls().slice(1)).toEqual([{ cmd: 'open_permission_settings', args: { permission: 'screenCapture' } }]);
      expect(file.has('accessibilityRequested')).toBe(false);
    });

    it('opens the settings pane after a restart once the file says the system was asked', async () => {
      file.set('accessibilityRequested', true);
      await open();
      row('accessibility').button.click();
      await settle();
      expect(grantCalls()).toEqual([{ cmd: 'open_permission_settings', args: { permission: 'accessibility' } }]);
    });

    it('a second click before the store write has landed already opens the settings pane', async () => {
      core.on('plugin:store|set', () => new Promise(() => undefined));
      await open();
      row('screenCapture').button.click();
      await settle();
      row('screenCapture').button.click();
      await settle();
      expect(grantCalls()).toEqual([
        { cmd: 'request_permission', args: { permission: 'screenCapture' } },
        { cmd: 'open_permission_settings', args: { permission: 'screenCapture' } },
      ]);
    });

    it('settings that cannot be read: the page says so once, and Grant asks the system without remembering', async () => {
      core.on('plugin:store|load', () => {
        throw 'the store .settings-1.dat is not a JSON object';
      });
      await open();
      const notes = fixture.nativeElement.querySelectorAll('[data-settings-unreadable]') as NodeListOf<HTMLElement>;
      expect([...notes].map((note) => note.textContent!.trim())).toEqual([
        'Your saved settings could not be read, so Quorvel cannot remember which permissions it asked for; the file is kept as it is (the log says where).',
      ]);
      row('accessibility').button.click();
      await settle();
      expect(grantCalls()).toEqual([{ cmd: 'request_permission', args: { permission: 'accessibility' } }]);
      expect(core.callsOf('plugin:store|set')).toEqual([]);
    });

    it('a readable store shows no note', async () => {
      await open();
      expect(fixture.nativeElement.querySelector('[data-settings-unreadable]')).toBeNull();
    });

    it('does not wait for the system prompt', async () => {
      core.on('request_permission', () => new Promise(() => undefined));
      await open();
      row('screenCapture').button.click();
      await settle();
      expect(file.get('screenCaptureRequested')).toBe(true);
    });
  });
});
