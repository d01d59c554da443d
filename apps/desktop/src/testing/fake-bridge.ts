import type { BridgeEvent, QuorvelBridge, Unlisten } from '../app/core/bridge';

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

type Handler = (args: Record<string, unknown> | undefined) => unknown;

/**
 * An in-memory stand-in for the object the core injects: records every
 * command, answers from per-command handlers and delivers events to listeners.
 */
export class FakeBridge implements QuorvelBridge {
  readonly calls: FakeCall[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Set<(event: BridgeEvent) => void>>();
  private nextChannel = 1;
  /** When set, `listen` answers through this promise instead of at once. */
  listenGate: Promise<void> | null = null;

  constructor(public label = 'main') {}

  /** Answers `cmd` with the handler's value; a thrown value becomes the rejection (the core's error text). */
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    try {
      return Promise.resolve(handler ? handler(args) : null);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(event: string, callback: (event: BridgeEvent) => void): Unlisten | Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const register = () => {
      set!.add(callback);
      return () => {
        set!.delete(callback);
      };
    };
    const gate = this.listenGate;
    return gate ? gate.then(register) : register();
  }

  channel(onmessage: (message: unknown) => void) {
    const id = this.nextChannel++;
    return { onmessage, toJSON: () => ({ __channel__: id }) };
  }

  emit(event: string, payload: unknown): void {
    for (const callback of [...(this.listeners.get(event) ?? [])]) callback({ event, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  callsOf(cmd: string): FakeCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }
}

export function installFakeBridge(label = 'main'): FakeBridge {
  const fake = new FakeBridge(label);
  window.__QUORVEL__ = fake;
  return fake;
}

export function removeFakeBridge(): void {
  delete window.__QUORVEL__;
}
