import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { DesktopEvent, listenDesktopEvent } from './desktop-event';

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('listenDesktopEvent', () => {
  let core: FakeBridge;
  beforeEach(() => (core = installFakeBridge()));
  afterEach(() => removeFakeBridge());

  it('registers on first subscription, delivers payloads, and unregisters when the subscriber leaves', async () => {
    const stream = listenDesktopEvent(DesktopEvent.StepAdded);
    expect(core.listenerCount('step_added')).toBe(0);

    const payloads: string[] = [];
    const subscription = stream.subscribe((payload) => payloads.push(payload));
    await settle();
    expect(core.listenerCount('step_added')).toBe(1);

    core.emit('step_added', '{"step_num":0}');
    core.emit('step_updated', '{"step_num":0}');
    core.emit('step_added', '{"step_num":1}');
    expect(payloads).toEqual(['{"step_num":0}', '{"step_num":1}']);

    subscription.unsubscribe();
    await settle();
    expect(core.listenerCount('step_added')).toBe(0);
    core.emit('step_added', '{"step_num":2}');
    expect(payloads).toHaveLength(2);
  });

  it('a subscriber leaving before the registration completed is unregistered once it completes', async () => {
    let complete!: () => void;
    core.listenGate = new Promise<void>((resolve) => (complete = resolve));
    const payloads: boolean[] = [];
    const subscription = listenDesktopEvent(DesktopEvent.Recording).subscribe((payload) => payloads.push(payload));
    subscription.unsubscribe();

    complete();
    await settle();
    core.emit('recording', true);
    expect(core.listenerCount('recording')).toBe(0);
    expect(payloads).toEqual([]);
  });

  it('each subscription holds its own registration', async () => {
    const stream = listenDesktopEvent(DesktopEvent.Recording);
    const first = stream.subscribe();
    const second = stream.subscribe();
    await settle();
    expect(core.listenerCount('recording')).toBe(2);
    first.unsubscribe();
    await settle();
    expect(core.listenerCount('recording')).toBe(1);
    second.unsubscribe();
    await settle();
    expect(core.listenerCount('recording')).toBe(0);
  });

  it('fails the stream when there is no bridge', async () => {
    removeFakeBridge();
    const failure = vi.fn();
    listenDesktopEvent(DesktopEvent.Recording).subscribe({ error: failure });
    await settle();
    expect(failure).toHaveBeenCalledOnce();
  });
});
