import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { BridgeUnavailableError, channel, invoke, windowLabel } from './bridge';
import { CaptureTargetType, DesktopCommands } from './desktop-commands';
import { permissionsPrecheck } from './permissions-precheck';

describe('DesktopCommands', () => {
  let core: FakeBridge;
  beforeEach(() => (core = installFakeBridge()));
  afterEach(() => removeFakeBridge());

  // Every wrapper with the exact argument object the core reads.
  const cases: { name: string; call: () => Promise<unknown>; cmd: string; args: unknown }[] = [
    { name: 'showWindow', call: () => DesktopCommands.showWindow('About'), cmd: 'show_window', args: { window: 'About' } },
    {
      name: 'showWindow (panel)',
      call: () => DesktopCommands.showWindow({ RecordingPanel: { always_on_top: true } }),
      cmd: 'show_window',
      args: { window: { RecordingPanel: { always_on_top: true } } },
    },
    {
      name: 'closeWindow',
      call: () => DesktopCommands.closeWindow({ CaptureTargetPicker: {} }),
      cmd: 'close_window',
      args: { window: { CaptureTargetPicker: {} } },
    },
    {
      name: 'hideWindow',
      call: () => DesktopCommands.hideWindow('PermissionsSettings'),
      cmd: 'hide_window',
      args: { window: 'PermissionsSettings' },
    },
    { name: 'checkPermissions', call: () => DesktopCommands.checkPermissions(), cmd: 'check_permissions', args: undefined },
    {
      name: 'requestPermission',
      call: () => DesktopCommands.requestPermission('screenCapture'),
      cmd: 'request_permission',
      args: { permission: 'screenCapture' },
    },
    {
      name: 'openPermissionsSettings',
      call: () => DesktopCommands.openPermissionsSettings('accessibility'),
      cmd: 'open_permission_settings',
      args: { permission: 'accessibility' },
    },
    { name: 'listWindows', call: () => DesktopCommands.listWindows(true), cmd: 'list_windows', args: { withPreview: true } },
    { name: 'listScreens', call: () => DesktopCommands.listScreens(false), cmd: 'list_screens', args: { withPreview: false } },
    {
      name: 'startRecording',
      call: () => DesktopCommands.startRecording(CaptureTargetType.Window, 4711),
      cmd: 'start_recording',
      args: { capture_target_type: 1, target_id: 4711 },
    },
    { name: 'stopRecording', call: () => DesktopCommands.stopRecording(), cmd: 'stop_recording', args: undefined },
    { name: 'pauseRecording', call: () => DesktopCommands.pauseRecording(true), cmd: 'pause_recording', args: { paused: true } },
    {
      name: 'openUrl',
      call: () => DesktopCommands.openUrl('http://127.0.0.1:8787/auth/sign-up'),
      cmd: 'open_url',
      args: { url: 'http://127.0.0.1:8787/auth/sign-up' },
    },
    {
      name: 'openUrlPrivately',
      call: () => DesktopCommands.openUrlPrivately('http://127.0.0.1:8787/oauth/desktop?code=c0de'),
      cmd: 'open_url_privately',
      args: { url: 'http://127.0.0.1:8787/oauth/desktop?code=c0de' },
    },
  ];

  it.each(cases)('$name sends $cmd with its argument object', async ({ call, cmd, args }) => {
    await call();
    expect(core.calls).toEqual([{ cmd, args }]);
  });

  it('hands back the answers of the commands that have one', async () => {
    core.on('check_permissions', () => ({ screenCapture: 'granted', accessibility: 'denied' }));
    core.on('list_windows', () => '[{"id":3}]');
    core.on('request_permission', () => true);
    core.on('show_window', () => 'ignored');
    expect(await DesktopCommands.checkPermissions()).toEqual({ screenCapture: 'granted', accessibility: 'denied' });
    expect(await DesktopCommands.listWindows(true)).toBe('[{"id":3}]');
    expect(await DesktopCommands.requestPermission('accessibility')).toBe(true);
    expect(await DesktopCommands.showWindow('About')).toBeUndefined();
  });

  it('fails with the core error text, and does not retry', async () => {
    const text = 'invalid args `paused` for command `pause_recording`: invalid type';
    core.on('pause_recording', () => {
      throw text;
    });
    await expect(DesktopCommands.pauseRecording(true)).rejects.toBe(text);
    expect(core.callsOf('pause_recording')).toHaveLength(1);
  });
});

describe('permissionsPrecheck', () => {
  let core: FakeBridge;
  beforeEach(() => (core = installFakeBridge()));
  afterEach(() => removeFakeBridge());

  it.each([
    ['granted', 'granted', true],
    ['notNeeded', 'notNeeded', true],
    ['granted', 'notNeeded', true],
    ['denied', 'granted', false],
    ['granted', 'denied', false],
    ['notNeeded', 'denied', false],
    ['denied', 'denied', false],
  ])('screen capture %s, accessibility %s -> %s', async (screenCapture, accessibility, passes) => {
    core.on('check_permissions', () => ({ screenCapture, accessibility }));
    expect(await permissionsPrecheck()).toBe(passes);
  });
});

describe('bridge', () => {
  afterEach(() => removeFakeBridge());

  it('says clearly that the bridge is missing outside the program', async () => {
    removeFakeBridge();
    await expect(invoke('stop_recording')).rejects.toBeInstanceOf(BridgeUnavailableError);
    await expect(DesktopCommands.stopRecording()).rejects.toThrow(/window\.__QUORVEL__\) is missing/);
    expect(() => channel(() => undefined)).toThrow(BridgeUnavailableError);
    expect(windowLabel()).toBeNull();
  });

  it('gives the window label and channels that serialise to their id', () => {
    installFakeBridge('qv_about');
    expect(windowLabel()).toBe('qv_about');
    expect(JSON.stringify({ onEvent: channel(() => undefined) })).toBe('{"onEvent":{"__channel__":1}}');
  });
});
