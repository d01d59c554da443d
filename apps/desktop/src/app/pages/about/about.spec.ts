import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../../testing/fake-bridge';
import { About } from './about';

const LINUX = { platform: 'linux', os_type: 'linux', arch: 'x86_64', version: '12' };

function setOs(values: Record<string, string> | undefined): void {
  if (values) Object.defineProperty(window, '__QUORVEL_OS__', { value: values, configurable: true });
  else delete (window as { __QUORVEL_OS__?: unknown }).__QUORVEL_OS__;
}

describe('about page', () => {
  let core: FakeBridge;
  beforeEach(() => {
    core = installFakeBridge('qv_about');
    core.on('plugin:app|version', () => '0.5.5');
    setOs(LINUX);
    TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => {
    TestBed.resetTestingModule();
    removeFakeBridge();
    setOs(undefined);
    vi.restoreAllMocks();
  });

  const versionText = (element: HTMLElement) => element.querySelector('.version')!.textContent!.trim();

  it('shows the version line and the logo', async () => {
    const fixture = TestBed.createComponent(About);
    await fixture.whenStable();
    expect(versionText(fixture.nativeElement)).toBe('v0.5.5 Linux 64-bit');
    expect(fixture.nativeElement.querySelector('img').getAttribute('src')).toBe('assets/images/Groupe 1006.svg');
  });

  it('keeps the line empty when the version cannot be had', async () => {
    core.on('plugin:app|version', () => {
      throw 'no app service';
    });
    const fixture = TestBed.createComponent(About);
    await fixture.whenStable();
    expect(versionText(fixture.nativeElement)).toBe('');
  });

  it.each([
    ['a working clipboard', false],
    ['a failing clipboard', true],
  ])('"Copy debug data" copies and then closes the window, with %s', async (_, fails) => {
    if (fails)
      core.on('plugin:clipboard-manager|write_text', () => {
        throw 'no clipboard';
      });
    const fixture = TestBed.createComponent(About);
    await fixture.whenStable();
    await (fixture.componentInstance as About).copy();
    const cmds = core.calls.map((call) => call.cmd);
    expect(cmds.slice(-2)).toEqual(['plugin:clipboard-manager|write_text', 'close_window']);
    expect(core.callsOf('close_window')[0].args).toEqual({ window: 'About' });
  });
});
