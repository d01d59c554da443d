import * as Sentry from '@sentry/angular';

import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { CORE_LOG_EVENT, startConsoleBridge } from './console-bridge';
import {
  BREADCRUMB_GATHER_MS,
  errorReportingOptions,
  flushBreadcrumbs,
  forwardBreadcrumb,
  makeBridgeTransport,
} from './error-reporting';
import { LogLevel } from './page-log';

const transportOptions = { url: 'https://errors.quorvel.invalid/api/0/envelope/', recordDroppedEvent: () => undefined };

/** The item headers' types of one envelope text. */
function itemTypes(envelope: string): string[] {
  return envelope
    .split('\n')
    .slice(1)
    .filter((line) => line.startsWith('{"type"'))
    .map((line) => JSON.parse(line).type);
}

describe('page error reporting', () => {
  let core: FakeBridge;
  beforeEach(() => (core = installFakeBridge()));
  afterEach(() => removeFakeBridge());

  describe('transport', () => {
    it('hands the envelope text to the core and answers 200 without waiting for it', async () => {
      core.on('plugin:sentry|envelope', () => new Promise(() => undefined)); // the core never answers
      const transport = makeBridgeTransport(transportOptions);
      const envelope: Parameters<typeof transport.send>[0] = [
        { event_id: 'a'.repeat(32), sent_at: '2026-01-01T00:00:00Z' },
        [[{ type: 'event' }, { message: 'boom' }]],
      ];
      await expect(transport.send(envelope)).resolves.toMatchObject({ statusCode: 200 });
      const [call] = core.callsOf('plugin:sentry|envelope');
      const text = call.args!['envelope'] as string;
      expect(typeof text).toBe('string');
      expect(text.split('\n')[0]).toContain('"event_id"');
      expect(itemTypes(text)).toEqual(['event']);
    });

    it('hands binary envelopes over as an array of byte numbers, and a core failure changes nothing', async () => {
      core.on('plugin:sentry|envelope', () => {
        throw 'sentry bridge closed';
      });
      const transport = makeBridgeTransport(transportOptions);
      const attachment = new Uint8Array([0, 255, 10]);
      const envelope: Parameters<typeof transport.send>[0] = [
        { event_id: 'b'.repeat(32), sent_at: '2026-01-01T00:00:00Z' },
        [[{ type: 'attachment', length: 3, filename: 'a.bin' }, attachment]],
      ];
      await expect(transport.send(envelope)).resolves.toMatchObject({ statusCode: 200 });
      const bytes = core.callsOf('plugin:sentry|envelope')[0].args!['envelope'] as number[];
      expect(Array.isArray(bytes)).toBe(true);
      expect(bytes.slice(-3)).toEqual([0, 255, 10]);
      expect(bytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)).toBe(true);
    });
  });

  describe('breadcrumbs', () => {
    it.each([
      ['a navigation', { category: 'navigation', data: { from: '/', to: '/login' } }, true],
      ['a web service request', { category: 'xhr', data: { url: 'http://127.0.0.1:8787/v1/user', method: 'GET' } }, true],
      ['a console line', { category: 'console', message: 'Steps state', level: 'debug' }, true],
      ['a call of the command channel', { category: 'fetch', data: { url: 'ipc://localhost/plugin%3Alog%7Clog' } }, false],
    ] as const)('%s: forwarded %s, and the page keeps none', (_, breadcrumb, forwarded) => {
      expect(forwardBreadcrumb({ ...breadcrumb } as Sentry.Breadcrumb)).toBeNull();
      flushBreadcrumbs();
      const calls = core.callsOf('plugin:sentry|breadcrumb');
      expect(calls.length).toBe(forwarded ? 1 : 0);
      if (forwarded) expect(calls[0].args).toEqual({ breadcrumbs: [breadcrumb] });
    });

    it('gathers the breadcrumbs of a moment into one call, and a report takes those made before it first', async () => {
      vi.useFakeTimers();
      try {
        for (const message of ['a', 'b', 'c']) forwardBreadcrumb({ category: 'console', message });
        expect(core.callsOf('plugin:sentry|breadcrumb')).toEqual([]);
        vi.advanceTimersByTime(BREADCRUMB_GATHER_MS);
        expect(core.callsOf('plugin:sentry|breadcrumb').map((call) => call.args)).toEqual([
          { breadcrumbs: ['a', 'b', 'c'].map((message) => ({ category: 'console', message })) },
        ]);

        forwardBreadcrumb({ category: 'ui.click', message: 'Complete' });
        const transport = makeBridgeTransport(transportOptions);
        await transport.send([{ event_id: 'c'.repeat(32), sent_at: '2026-01-01T00:00:00Z' }, [[{ type: 'event' }, { message: 'boom' }]]]);
        expect(core.calls.map((call) => call.cmd)).toEqual([
          'plugin:sentry|breadcrumb',
          'plugin:sentry|breadcrumb',
          'plugin:sentry|envelope',
        ]);
      } finally {
        vi.useRealTimers();
      }
    });

    it("forwards the page's own console lines, and none of the core records it prints", async () => {
      // As the client's console instrumentation does: the breadcrumb is made within the console call.
      vi.spyOn(console, 'info').mockImplementation((message: string) => forwardBreadcrumb({ category: 'console', message }));
      await startConsoleBridge();

      core.emit(CORE_LOG_EVENT, { level: LogLevel.Info, message: 'core record' });
      console.info('page line');

      flushBreadcrumbs();
      const messages = core
        .callsOf('plugin:sentry|breadcrumb')
        .flatMap((call) => (call.args!['breadcrumbs'] as Sentry.Breadcrumb[]).map((breadcrumb) => breadcrumb.message));
      expect(messages).toEqual(['page line']);
      vi.restoreAllMocks();
    });
  });

  describe('the client', () => {
    afterEach(async () => {
      await Sentry.close(0);
    });

    it('reports through the core with no sessions, no debug output and no breadcrumbs of its own', async () => {
      const options = errorReportingOptions();
      expect(options.debug).toBe(false);
      Sentry.init(options);

      Sentry.addBreadcrumb({ category: 'ui.click', message: 'Start capture' });
      Sentry.captureException(new Error('upload failed'));
      await Sentry.flush(1000);

      expect(core.callsOf('plugin:sentry|breadcrumb').flatMap((c) => c.args!['breadcrumbs'] as Sentry.Breadcrumb[])).toContainEqual(
        expect.objectContaining({ category: 'ui.click', message: 'Start capture' }),
      );
      const envelopes = core.callsOf('plugin:sentry|envelope').map((c) => c.args!['envelope'] as string);
      const types = envelopes.flatMap(itemTypes);
      expect(types).toContain('event');
      expect(types).not.toContain('session');
      const event = envelopes.find((e) => itemTypes(e).includes('event'))!;
      expect(event).toContain('upload failed');
      expect(event).not.toContain('"breadcrumbs"');
      expect(Sentry.getClient()!.getIntegrationByName('BrowserSession')).toBeUndefined();
    });
  });
});
