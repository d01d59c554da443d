/**
 * The one module that touches the object the core injects into every page
 * before its scripts run. Everything else in the pages goes through here, so
 * tests only have to put an in-memory stand-in on `window.__QUORVEL__`.
 */

/** What the core delivers to an event listener. */
export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

/** A callback the core can stream messages to; serialises to {"__channel__": id}. */
export interface BridgeChannel {
  toJSON(): { __channel__: number };
  close?(): void;
}

/** The injected object's shape. */
export interface QuorvelBridge {
  /** Resolves with the command's answer or rejects with the core's error text. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Registers at once and hands back the function that removes the registration. */
  listen(event: string, callback: (event: BridgeEvent) => void): Unlisten | Promise<Unlisten>;
  channel(onmessage: (message: unknown) => void): BridgeChannel;
  /** Label of the window this page runs in. */
  label: string;
}

declare global {
  interface Window {
    __QUORVEL__?: QuorvelBridge;
  }
}

export class BridgeUnavailableError extends Error {
  constructor() {
    super('The desktop bridge (window.__QUORVEL__) is missing: this page is not running inside the Quorvel program');
    this.name = 'BridgeUnavailableError';
  }
}

/** The injected bridge; throws `BridgeUnavailableError` outside the program. */
export function bridge(): QuorvelBridge {
  const injected = typeof window === 'undefined' ? undefined : window.__QUORVEL__;
  if (!injected) throw new BridgeUnavailableError();
  return injected;
}

export function hasBridge(): boolean {
  return typeof window !== 'undefined' && !!window.__QUORVEL__;
}

/** Sends one command; fails (never throws synchronously) when the bridge is absent. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Listens to one core event. The answer settles once the registration has
 * been made; its value removes the registration again.
 */
export function listen<T = unknown>(event: string, callback: (event: BridgeEvent<T>) => void): Promise<Unlisten> {
  try {
    return Promise.resolve(bridge().listen(event, callback as (event: BridgeEvent) => void));
  } catch (error) {
    return Promise.reject(error);
  }
}

/** A progress channel for commands that stream messages back (the updater's download). */
export function channel<T = unknown>(onmessage: (message: T) => void): BridgeChannel {
  return bridge().channel(onmessage as (message: unknown) => void);
}

/** Label of this page's window, or null outside the program. */
export function windowLabel(): string | null {
  return hasBridge() ? bridge().label : null;
}

export function isMainWindow(): boolean {
  return windowLabel() === 'main';
}

/**
 * Whether a URL belongs to the bridge's own command channel. Commands travel
 * through the webview's script message handler today, so no request of the
 * pages carries such a URL; if the transport ever moves to a URL scheme, it
 * is this one.
 */
export function isCommandChannelUrl(url: string): boolean {
  return /^ipc:/i.test(url.trim());
}
