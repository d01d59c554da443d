import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { CORE_LOG_EVENT, startConsoleBridge } from './console-bridge';
import { LogLevel, pageLog } from './page-log';

describe('console bridge', () => {
  let core: FakeBridge;
  const printed = {
    log: vi.fn(),
    debug: vi.fn(),
    info: vi.fn(),
    warn: vi.fn(),
    error: vi.fn(),
  };
  beforeEach(() => {
    core = installFakeBridge();
    for (const [name, spy] of Object.entries(printed)) {
      spy.mockReset();
      vi.spyOn(console, name as keyof typeof printed).mockImplementation(spy);
    }
  });
  afterEach(() => {
    vi.restoreAllMocks();
    removeFakeBridge();
  });

  it.each([
    [LogLevel.Trace, 'log'],
    [LogLevel.Debug, 'debug'],
    [LogLevel.Info, 'info'],
    [LogLevel.Warn, 'warn'],
    [LogLevel.Error, 'error'],
  ] as const)('prints a level %i record with console.%s', async (level, method) => {
    await startConsoleBridge();
    core.emit(CORE_LOG_EVENT, { level, message: 'tap created' });
    expect(printed[method]).toHaveBeenCalledExactlyOnceWith('tap created');
    const others = Object.entries(printed).filter(([name]) => name !== method);
    for (const [, spy] of others) expect(spy).not.toHaveBeenCalled();
  });

  it.each([
    ['colours', '\u001b[2m2026-01-02T03:04:05Z\u001b[0m \u001b[33mWARN\u001b[0m frame late', '2026-01-02T03:04:05Z WARN frame late'],
    ['the 8-bit control introducer', '\u009b31mred\u009b0m', 'red'],
    ['a window title sequence', '\u001b]0;quorvel\u0007started', 'started'],
    ['cursor moves and line clearing', 'a\u001b[2K\u001b[1Gb', 'ab'],
    ['nothing from plain text', 'plain [zembro_lib::services::windows] text', 'plain [zembro_lib::services::windows] text'],
  ])('strips %s', async (_, message, shown) => {
    await startConsoleBridge();
    core.emit(CORE_LOG_EVENT, { level: LogLevel.Warn, message });
    expect(printed.warn).toHaveBeenCalledExactlyOnceWith(shown);
  });
});

describe('page log', () => {
  let core: FakeBridge;
  beforeEach(() => (core = installFakeBridge()));
  afterEach(() => removeFakeBridge());

  it('writes info and error records into the core log', async () => {
    await pageLog.info('CREATE REQ to http://127.0.0.1:8787/v1/zarn} - {"name":"x"}');
    await pageLog.error('Error updating Quorvel app', { keyValues: { message: 'offline' } });
    const records = core.callsOf('plugin:log|log').map((call) => call.args!);
    expect(records).toHaveLength(2);
    expect(records[0]).toMatchObject({ level: 3, message: 'CREATE REQ to http://127.0.0.1:8787/v1/zarn} - {"name":"x"}' });
    expect(records[1]).toMatchObject({ level: 5, message: 'Error updating Quorvel app', keyValues: { message: 'offline' } });
    for (const record of records) expect(typeof record['location']).toBe('string');
  });

  it('fails when the record cannot be sent', async () => {
    core.on('plugin:log|log', () => {
      throw 'log service gone';
    });
    await expect(pageLog.error('ERROR - {}')).rejects.toBe('log service gone');
  });
});
