import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { UpdateStatus } from './update-status/update-status';
import { CORE_LOG_EVENT } from '../core/console-bridge';
import { DownloadEvent, UPDATE_CHECK_INTERVAL_MS, UpdateService, UpdateState } from './update.service';

const OFFER = { rid: 7, available: true, currentVersion: '0.5.5', version: '0.6.0', date: null, body: 'notes', rawJson: {} };

interface Sent {
  onmessage: (message: DownloadEvent) => void;
}

describe('UpdateService', () => {
  let core: FakeBridge;
  let seen: UpdateState[];

  function create(label = 'main'): UpdateService {
    core = installFakeBridge(label);
    TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
    const service = TestBed.inject(UpdateService);
    seen = [];
    // Every status the checks pass through, also those replaced at once (only the service can set it).
    const state = service['state'];
    const set = state.set.bind(state);
    vi.spyOn(state, 'set').mockImplementation((value) => {
      seen.push(value);
      set(value);
    });
    return service;
  }

  const logLines = () =>
    core.callsOf('plugin:log|log').map(({ args }) => ({ level: args!['level'], message: args!['message'], keyValues: args!['keyValues'] }));

  /** The updater installs, streaming the given progress first. */
  function installing(progress: DownloadEvent[]) {
    core.on('plugin:updater|check', () => OFFER);
    core.on('plugin:dialog|ask', () => true);
    core.on('plugin:updater|download_and_install', (args) => {
      for (const event of progress) (args!['onEvent'] as Sent).onmessage(event);
      return null;
    });
  }

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
  });
  afterEach(() => {
    TestBed.resetTestingModule();
    removeFakeBridge();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  describe('outcomes of one check', () => {
    it.each([
      ['a manual check without a newer release', true, null, false, 'updated', 'All up to date'],
      ['an automatic check without a newer release', false, null, false, 'checking', 'Checking for updates...'],
      ['a manual check the user declined', true, OFFER, false, 'updated', 'All up to date'],
      ['an automatic check the user declined', false, OFFER, false, 'checking', 'Checking for updates...'],
      ['an offer that is not available', true, { ...OFFER, available: false }, true, 'updated', 'All up to date'],
    ] as const)('%s', async (_, manual, offer, answer, status, text) => {
      const updates = create();
      core.on('plugin:updater|check', () => offer);
      core.on('plugin:dialog|ask', () => answer);
      await updates.checkUpdate(manual);
      expect(updates.status()).toBe(status);
      expect(updates.statusText()).toBe(text);
      expect(core.callsOf('plugin:updater|check')).toEqual([{ cmd: 'plugin:updater|check', args: {} }]);
      expect(core.callsOf('plugin:updater|download_and_install')).toEqual([]);
      expect(core.callsOf('plugin:process|restart')).toEqual([]);
    });

    it('a copy that cannot install the release asks nothing and says where it is, once for the automatic checks', async () => {
      const updates = create();
      const url = 'https://updates.test/Quorvel-0.6.0-linux-x86_64.tar.gz';
      let offer: object = { ...OFFER, installable: false, downloadUrl: url };
      core.on('plugin:updater|check', () => offer);
      const where = 'Version 0.6.0 is available at https://updates.test/Quorvel-0.6.0-linux-x86_64.tar.gz';

      await updates.checkUpdate(false);
      expect([updates.status(), updates.statusText()]).toEqual(['elsewhere', where]);
      await updates.checkUpdate(false); // ten hours later: said already
      expect(updates.status()).toBe('checking');
      await updates.checkUpdate(true); // the user asks: said again
      expect([updates.status(), updates.statusText()]).toEqual(['elsewhere', where]);
      offer = { ...offer, version: '0.6.1' };
      await updates.checkUpdate(false); // a newer release is told once more
      expect(updates.statusText()).toBe(`Version 0.6.1 is available at ${url}`);

      expect(core.callsOf('plugin:dialog|ask')).toEqual([]);
      expect(core.callsOf('plugin:updater|download_and_install')).toEqual([]);
      expect(seen).not.toContain('error');
      expect(logLines().filter((line) => line.level === 5)).toEqual([]);
    });

    it('the status component shows where the release is', async () => {
      const updates = create();
      core.on('plugin:updater|check', () => ({ ...OFFER, installable: false, downloadUrl: 'https://u.test/p.tar.gz' }));
      const fixture = TestBed.createComponent(UpdateStatus);
      await updates.checkUpdate(true);
      fixture.detectChanges();
      expect((fixture.nativeElement as HTMLElement).textContent?.trim()).toBe(
        'Version 0.6.0 is available at https://u.test/p.tar.gz',
      );
    });

    it('asks the user with the offered version', async () => {
      const updates = create();
      core.on('plugin:updater|check', () => OFFER);
      await updates.checkUpdate(true);
      expect(core.callsOf('plugin:dialog|ask')).toEqual([
        { cmd: 'plugin:dialog|ask', args: { message: 'New version 0.6.0 is available. Do you want to update now?' } },
      ]);
    });

    it('downloads with a progress channel, logs the progress, and restarts after the install', async () => {
      const updates = create();
      installing([
        { event: 'Started', data: { contentLength: 300 } },
        { event: 'Progress', data: { chunkLength: 100 } },
        { event: 'Progress', data: { chunkLength: 200 } },
        { event: 'Finished' },
      ]);
      await updates.checkUpdate(false);
      const [download] = core.callsOf('plugin:updater|download_and_install');
      expect(download.args).toEqual({ rid: 7, onEvent: expect.objectContaining({ toJSON: expect.any(Function) }) });
      expect(logLines()).toEqual([
        { level: 3, message: 'started downloading 300 bytes', keyValues: undefined },
        { level: 3, message: 'downloaded 100 from 300', keyValues: undefined },
        { level: 3, message: 'downloaded 300 from 300', keyValues: undefined },
        { level: 3, message: 'download finished', keyValues: undefined },
        { level: 3, message: 'update installed', keyValues: undefined },
      ]);
      const order = core.calls.map((call) => call.cmd).filter((cmd) => cmd !== 'plugin:log|log' && !cmd.startsWith('plugin:event'));
      expect(order).toEqual(['plugin:updater|check', 'plugin:dialog|ask', 'plugin:updater|download_and_install', 'plugin:process|restart']);
      expect(updates.status()).toBe('updated');
    });

    it('never leaves "Installing..." standing: "Finished" moves on to "updated" at once', async () => {
      const updates = create();
      let afterFinished: UpdateState | undefined;
      core.on('plugin:updater|check', () => OFFER);
      core.on('plugin:dialog|ask', () => true);
      core.on('plugin:updater|download_and_install', (args) => {
        (args!['onEvent'] as Sent).onmessage({ event: 'Finished' });
        afterFinished = updates.status();
        return null;
      });
      await updates.checkUpdate(false);
      expect(afterFinished).toBe('updated');
      expect(seen).toEqual(['checking', 'updating', 'installing', 'updated']);
    });

    it('writes an unknown length as null and counts against a total of 0', async () => {
      const updates = create();
      installing([
        { event: 'Started', data: { contentLength: null } },
        { event: 'Progress', data: { chunkLength: 512 } },
        { event: 'Progress', data: { chunkLength: 512 } },
      ]);
      await updates.checkUpdate(true);
      expect(logLines().map((line) => line.message)).toEqual([
        'started downloading null bytes',
        'downloaded 512 from 0',
        'downloaded 1024 from 0',
        'update installed',
      ]);
    });

    it.each([
      ['the check', 'plugin:updater|check', 'Could not fetch a valid release JSON from the remote'],
      ['the question', 'plugin:dialog|ask', 'dialog gone'],
      ['the download', 'plugin:updater|download_and_install', 'Download request failed with status: 404'],
      ['the restart', 'plugin:process|restart', 'cannot restart'],
    ])('a failure of %s gives "error" and the error line with its message', async (_, cmd, text) => {
      const updates = create();
      installing([]);
      core.on(cmd, () => {
        throw text;
      });
      await updates.checkUpdate(true);
      expect(updates.status()).toBe('error');
      expect(updates.statusText()).toBe('Error. Please try again.');
      expect(logLines().filter((line) => line.level === 5)).toEqual([
        { level: 5, message: 'Error updating Quorvel app', keyValues: { message: text } },
      ]);
    });

    it('takes the message of a thrown Error', async () => {
      const updates = create();
      core.on('plugin:updater|check', () => {
        throw new Error('invalid value for `pub_date`: yesterday');
      });
      await updates.checkUpdate(false);
      expect(logLines()).toEqual([
        { level: 5, message: 'Error updating Quorvel app', keyValues: { message: 'invalid value for `pub_date`: yesterday' } },
      ]);
    });

    it('a log service that is gone does not stop the install or the restart', async () => {
      const updates = create();
      installing([{ event: 'Started', data: { contentLength: 1 } }, { event: 'Finished' }]);
      core.on('plugin:log|log', () => {
        throw 'log service gone';
      });
      await updates.checkUpdate(true);
      expect(core.callsOf('plugin:process|restart')).toHaveLength(1);
      expect(updates.status()).toBe('updated');
    });

    it('copies the core log to the console during the check only', async () => {
      const updates = create();
      let listening = -1;
      core.on('plugin:updater|check', () => {
        listening = core.listenerCount(CORE_LOG_EVENT);
        core.emit(CORE_LOG_EVENT, { level: 3, message: 'checking https://updates.example/latest.json' });
        return null;
      });
      await updates.checkUpdate(true);
      expect(listening).toBe(1);
      expect(console.info).toHaveBeenCalledWith('checking https://updates.example/latest.json');
      expect(core.listenerCount(CORE_LOG_EVENT)).toBe(0);
    });

    it('stops copying after a failed check too', async () => {
      const updates = create();
      core.on('plugin:updater|check', () => {
        throw 'offline';
      });
      await updates.checkUpdate(false);
      expect(core.listenerCount(CORE_LOG_EVENT)).toBe(0);
    });
  });

  describe('timer and window', () => {
    it('checks at once and then every ten hours, automatically', async () => {
      const updates = create();
      core.on('plugin:updater|check', () => null);
      await vi.advanceTimersByTimeAsync(0);
      expect(core.callsOf('plugin:updater|check')).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS - 1);
      expect(core.callsOf('plugin:updater|check')).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(core.callsOf('plugin:updater|check')).toHaveLength(2);
      expect(updates.status()).toBe('checking');
    });

    it('a new tick lets the previous check run on', async () => {
      const updates = create();
      let answerFirst!: (offer: null) => void;
      core.on('plugin:updater|check', () => new Promise((resolve) => (answerFirst = resolve)));
      await vi.advanceTimersByTimeAsync(0);
      core.on('plugin:updater|check', () => null);
      await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
      answerFirst(null);
      await vi.advanceTimersByTimeAsync(0);
      expect(core.callsOf('plugin:updater|check')).toHaveLength(2);
      expect(core.listenerCount(CORE_LOG_EVENT)).toBe(0);
      expect(updates.status()).toBe('checking');
    });

    it.each(['qv_about', 'qv_target_picker', 'qv_recording_panel', 'qv_permissions_settings'])(
      'the window %s never checks',
      async (label) => {
        const updates = create(label);
        await vi.advanceTimersByTimeAsync(3 * UPDATE_CHECK_INTERVAL_MS);
        expect(updates.active).toBe(false);
        expect(core.calls).toEqual([]);
        expect(updates.status()).toBe('unknown');
      },
    );
  });
});

describe('app-update-status', () => {
  afterEach(() => {
    TestBed.resetTestingModule();
    removeFakeBridge();
  });

  it.each([
    ['unknown', null],
    ['checking', null],
    ['installing', null],
    ['updating', 'Updating...'],
    ['updated', 'All up to date'],
    ['error', 'Error. Please try again.'],
  ] as const)('with the status %s shows %s', async (status, text) => {
    installFakeBridge('qv_about'); // no timer in the way
    TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
    const fixture = TestBed.createComponent(UpdateStatus);
    TestBed.inject(UpdateService)['state'].set(status); // "installing" stands only for an instant in a real check
    await fixture.whenStable();
    const line = fixture.nativeElement.querySelector('span');
    if (text === null) {
      expect(line).toBeNull();
    } else {
      expect(line.textContent.trim()).toBe(text);
      expect(line.className).toBe('text-sm text-basic-500 leading-5');
    }
  });
});
