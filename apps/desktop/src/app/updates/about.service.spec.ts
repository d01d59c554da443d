import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { resetAccountStorage } from '../../testing/account-storage';
import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { AboutService, FRAMEWORK_NAME } from './about.service';

function setOs(values: Record<string, string> | undefined): void {
  if (values) Object.defineProperty(window, '__QUORVEL_OS__', { value: values, configurable: true });
  else delete (window as { __QUORVEL_OS__?: unknown }).__QUORVEL_OS__;
}

const LINUX = { platform: 'linux', os_type: 'linux', arch: 'x86_64', version: '12' };

describe('AboutService', () => {
  let core: FakeBridge;
  let about: AboutService;

  beforeEach(() => {
    core = installFakeBridge('qv_about');
    core.on('plugin:app|version', () => '0.5.5').on('plugin:app|framework_version', () => '1.0.0');
    setOs(LINUX);
    TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
    about = TestBed.inject(AboutService);
    resetAccountStorage();
  });
  afterEach(() => {
    TestBed.resetTestingModule();
    removeFakeBridge();
    setOs(undefined);
    resetAccountStorage();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('shows and closes the About window', async () => {
    await about.showAbout();
    await about.closeAbout();
    expect(core.calls).toEqual([
      { cmd: 'show_window', args: { window: 'About' } },
      { cmd: 'close_window', args: { window: 'About' } },
    ]);
  });

  describe('version line', () => {
    it.each([
      ['x86', 'v0.5.5 Linux 32-bit'],
      ['x86_64', 'v0.5.5 Linux 64-bit'],
      ['arm', 'v0.5.5 Linux ARM 32-bit'],
      ['aarch64', 'v0.5.5 Linux ARM 64-bit'],
      ['mips', 'v0.5.5 Linux MIPS 32-bit'],
      ['mips64', 'v0.5.5 Linux MIPS 64-bit'],
      ['powerpc', 'v0.5.5 Linux PowerPC 32-bit'],
      ['powerpc64', 'v0.5.5 Linux PowerPC 64-bit'],
      ['riscv64', 'v0.5.5 Linux RISC-V 64-bit'],
      ['s390x', 'v0.5.5 Linux IBM S/390 64-bit'],
      ['sparc64', 'v0.5.5 Linux SPARC 64-bit'],
      ['loongarch64', 'v0.5.5 Linux Unknown Architecture'],
      ['toString', 'v0.5.5 Linux Unknown Architecture'],
      ['', 'v0.5.5 Linux Unknown Architecture'],
    ])('architecture %j gives %s', async (arch, line) => {
      setOs({ ...LINUX, arch });
      expect(await about.getVersion()).toBe(line);
    });

    it('upper-cases only the first letter of the system type', async () => {
      setOs({ ...LINUX, os_type: 'macos' });
      expect(await about.getVersion()).toBe('v0.5.5 Macos 64-bit');
    });

    it('asks the operating-system service when the page carries no values', async () => {
      setOs(undefined);
      core.on('plugin:os|os_type', () => 'linux').on('plugin:os|arch', () => 'aarch64');
      expect(await about.getVersion()).toBe('v0.5.5 Linux ARM 64-bit');
    });
  });

  describe('debug text', () => {
    beforeEach(() => {
      vi.useFakeTimers();
      vi.setSystemTime(new Date(2026, 11, 15, 10, 30, 0));
    });

    it('has eleven labelled lines and no line feed at the end', async () => {
      localStorage.setItem('quorvel|last_workspace_id', '"ws-1"');
      localStorage.setItem('quorvel|workspace_id', '"ws-2"');
      localStorage.setItem('quorvel|folder_id', '42');
      localStorage.setItem('quorvel|user', JSON.stringify({ id: 'u-7', email: 'ada@example.com' }));
      const text = await about.debugText();
      expect(text.endsWith('\n')).toBe(false);
      expect(text.split('\n')).toEqual([
        'App Version: 0.5.5',
        `${FRAMEWORK_NAME} Version: 1.0.0`,
        'OS Platform: linux',
        'OS Version: 12',
        'OS Architecture: x86_64',
        'OS Type: linux',
        'Last Workspace ID: ws-1',
        'Current Workspace ID: ws-2',
        'Current Folder ID: 42',
        'UserId: u-7',
        `Date: ${new Date(2026, 11, 15, 10, 30, 0).toString()}`,
      ]);
    });

    it.each([
      ['nothing stored', {}, ['undefined', 'undefined', 'undefined', 'undefined']],
      ['stored nulls', { last_workspace_id: 'null', workspace_id: 'null', folder_id: 'null', user: 'null' }, ['null', 'null', 'null', 'undefined']],
      ['text that is not JSON', { folder_id: 'f-1', user: '{' }, ['undefined', 'undefined', 'undefined', 'undefined']],
      ['a user without an id', { user: '{"email":"a@b.c"}' }, ['undefined', 'undefined', 'undefined', 'undefined']],
    ])('with %s', async (_, stored: Record<string, string>, values) => {
      for (const [key, text] of Object.entries(stored)) localStorage.setItem(`quorvel|${key}`, text);
      const lines = (await about.debugText()).split('\n');
      expect(lines).toHaveLength(11);
      expect(lines.slice(6, 10)).toEqual([
        `Last Workspace ID: ${values[0]}`,
        `Current Workspace ID: ${values[1]}`,
        `Current Folder ID: ${values[2]}`,
        `UserId: ${values[3]}`,
      ]);
    });

    it('copies the text to the clipboard and says so in the console', async () => {
      const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
      await about.debugOutput();
      const [write] = core.callsOf('plugin:clipboard-manager|write_text');
      expect(write.args).toEqual({ text: await about.debugText() });
      expect(log).toHaveBeenCalledExactlyOnceWith('Debug information copied to clipboard.');
    });

    it('a failed copy writes the failure to the console and throws nothing', async () => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      core.on('plugin:clipboard-manager|write_text', () => {
        throw 'no clipboard';
      });
      await expect(about.debugOutput()).resolves.toBeUndefined();
      expect(error).toHaveBeenCalledExactlyOnceWith('Failed to copy debug information:', 'no clipboard');
    });
  });
});
