// Drives the real program's pages through WebKitGTK's remote inspector.
//
// The program is started with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>
// in its own environment only. The inspector's HTTP page lists one target
// per webview with a WebSocket path; on that socket every protocol command
// travels inside Target.sendMessageToTarget and every answer comes back in
// Target.dispatchMessageFromTarget. Runtime.evaluate does not wait for
// promises, so each evaluation is followed by Runtime.awaitPromise.
//
// Needs Node 20 with --experimental-websocket (or Node 22 and later).

import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, chmodSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { privateSessionBus } from "./private-bus.mjs";

if (typeof WebSocket === "undefined") throw new Error("run node with --experimental-websocket");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls `condition` until it answers something truthy; answers that value.
export async function waitFor(condition, { timeout = 15000, interval = 200, what = "condition" } = {}) {
  const until = Date.now() + timeout;
  let last;
  while (Date.now() < until) {
    try {
      const value = await condition();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

// A private home with the XDG folders, removed by `remove`.
export function temporaryHome() {
  const root = mkdtempSync(join(tmpdir(), "quorvel-e2e-"));
  const dirs = { root, home: join(root, "home") };
  for (const [key, name] of [["config", "XDG_CONFIG_HOME"], ["cache", "XDG_CACHE_HOME"], ["data", "XDG_DATA_HOME"],
                             ["state", "XDG_STATE_HOME"], ["runtime", "XDG_RUNTIME_DIR"]]) {
    dirs[key] = join(root, name);
    mkdirSync(dirs[key], { recursive: true });
  }
  mkdirSync(dirs.home);
  chmodSync(dirs.runtime, 0o700);
  dirs.env = { HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_CACHE_HOME: dirs.cache, XDG_DATA_HOME: dirs.data,
               XDG_STATE_HOME: dirs.state, XDG_RUNTIME_DIR: dirs.runtime };
  // Web processes of a program that replaced itself (an update's restart)
  // may still be writing their caches while they end: removal retries.
  dirs.remove = () => rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  return dirs;
}

// The guide service the programs started from here are told about
// (QUORVEL_SERVICE_URL): the test's stand-in once it runs (standin.mjs sets
// it), before that an address where nothing listens, so that no program
// reaches a service of the developer's.
let serviceAddress = null;
export const setServiceAddress = (url) => (serviceAddress = url);

// Starts the program with the inspector server on a free port, on a private
// session bus of its own with a keyring of its own (`keyring: false`: no
// Secret Service at all) in the folders of `env` (temporaryHome's). The
// inspector variable goes into the child's environment only.
export async function startProgram(executable, { env = {}, args = [], keyring = true } = {}) {
  const port = await freePort();
  const service = serviceAddress ?? `http://127.0.0.1:${await freePort()}`;
  const bus = await privateSessionBus({ ...process.env, ...env }, { keyring });
  const child = spawn(executable, args, {
    env: { ...process.env, NO_AT_BRIDGE: "1", QUORVEL_SERVICE_URL: service, ...env,
           DBUS_SESSION_BUS_ADDRESS: bus.address, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const program = {
    port,
    bus,
    child,
    exited,
    output: () => output,
    inspector: new Inspector(port),
    async stop() {
      program.inspector.closeAll();
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const ended = await exited;
      try {
        // Its web and network processes end after it; until then they may still write into its home.
        await waitFor(() => !helpersRunning(port, child.pid), { timeout: 20000, what: "the program's web processes to end" });
      } finally {
        await bus.stop();
      }
      return ended;
    },
  };
  await waitFor(() => program.inspector.listPages().then((pages) => pages.length > 0), { what: "the first page" });
  return program;
}

// The live processes (not zombies) other than the program's own that run
// with the program's inspector address: its web and network processes
// inherit the variable, whoever their parent is by now.
export function helperProcesses(port, pid) {
  const mark = `WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:${port}\0`;
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === pid) continue;
    try {
      if (!readFileSync(`/proc/${entry}/environ`, "latin1").includes(mark)) continue;
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      if (stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z") found.push(Number(entry));
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

const helpersRunning = (port, pid) => helperProcesses(port, pid).length > 0;

function withTimeout(promise, ms, what) {
  let timer;
  const expired = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms); });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

function decodeHtml(text) {
  return text.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&#39;/g, "'")
    .replace(/&amp;/g, "&");
}

export class Inspector {
  constructor(port) {
    this.port = port;
    this.sessions = new Map();  // by socket URL: a page takes one inspector connection at a time
  }

  // The inspectable pages: [{title, url, socket}], `socket` the WebSocket URL.
  async listPages() {
    const response = await fetch(`http://127.0.0.1:${this.port}/`);
    const html = await response.text();
    const pages = [];
    const row = /<div class="targetname">([\s\S]*?)<\/div><div class="targeturl">([\s\S]*?)<\/div>[\s\S]*?'\/socket\/([^']+)'/g;
    for (let m; (m = row.exec(html));)
      pages.push({ title: decodeHtml(m[1]), url: decodeHtml(m[2]), socket: `ws://127.0.0.1:${this.port}/socket/${m[3]}` });
    return pages;
  }

  // The session of a listed page, connected once and kept.
  async session(page) {
    let session = this.sessions.get(page.socket);
    if (!session) {
      session = await PageSession.connect(page);
      this.sessions.set(page.socket, session);
      session.socket.addEventListener("close", () => this.sessions.delete(page.socket));
    }
    return session;
  }

  // A session on the first page whose {title, url} satisfies `match`.
  async openPage(match, options) {
    const page = await waitFor(async () => (await this.listPages()).find(match), { what: "a matching page", ...options });
    return this.session(page);
  }

  // A session on the page of the window labelled `label` (asked in each page,
  // so it holds whatever route the page is on).
  async pageOfWindow(label, options) {
    return waitFor(async () => {
      for (const page of await this.listPages()) {
        try {
          const session = await this.session(page);
          if ((await session.evaluate("window.__QUORVEL__ && window.__QUORVEL__.label")) === label) return session;
        } catch {
          // a page still loading
        }
      }
      return null;
    }, { what: `the page of window ${label}`, ...options });
  }

  closeAll() {
    for (const session of this.sessions.values()) session.close();
    this.sessions.clear();
  }
}

export class PageSession {
  static async connect(page, timeout = 5000) {
    const session = new PageSession(page);
    await withTimeout(session.opened, timeout, `connecting to ${page.url}`).catch((error) => {
      session.close();
      throw error;
    });
    return session;
  }

  constructor(page) {
    this.page = page;
    this.nextOuter = 1;
    this.nextInner = 1;
    this.pending = new Map();
    this.socket = new WebSocket(page.socket);
    this.socket.addEventListener("close", () => {
      for (const call of this.pending.values()) call.reject(new Error(`the page ${page.url} went away`));
      this.pending.clear();
    });
    this.opened = new Promise((resolve, reject) => {
      this.socket.onerror = () => reject(new Error(`cannot connect to ${page.socket}`));
      this.socket.onmessage = (m) => {
        const data = JSON.parse(m.data);
        if (data.method === "Target.targetCreated" && !this.targetId) {
          this.targetId = data.params.targetInfo.targetId;
          resolve();
        } else if (data.method === "Target.dispatchMessageFromTarget") {
          const inner = JSON.parse(data.params.message);
          const call = this.pending.get(inner.id);
          if (!call) return;
          this.pending.delete(inner.id);
          if (inner.error) call.reject(new Error(inner.error.message));
          else call.resolve(inner.result);
        }
      };
    });
  }

  // One protocol command inside the page target.
  send(method, params = {}, timeout = 20000) {
    const id = this.nextInner++;
    const answer = withTimeout(new Promise((resolve, reject) => this.pending.set(id, { resolve, reject })), timeout,
                               `${method} in ${this.page.url}`);
    this.socket.send(JSON.stringify({
      id: this.nextOuter++,
      method: "Target.sendMessageToTarget",
      params: { targetId: this.targetId, message: JSON.stringify({ id, method, params }) },
    }));
    return answer;
  }

  // Evaluates an expression in the page and answers its value; a promise is
  // awaited. A thrown error or a rejection becomes an Error with its text.
  async evaluate(expression) {
    const wrapped = `Promise.resolve().then(async () => (${expression}))`;
    const evaluated = await this.send("Runtime.evaluate", { expression: wrapped });
    if (evaluated.wasThrown) throw new Error(evaluated.result.description);
    const settled = await this.send("Runtime.awaitPromise",
                                    { promiseObjectId: evaluated.result.objectId, returnByValue: true });
    if (settled.wasThrown) {
      const r = settled.result;
      throw new Error(r.value !== undefined ? String(r.value) : r.description);
    }
    return settled.result.value;
  }

  // Evaluates a plain expression in one exchange and answers its value (no
  // promise awaited): the answer leaves the page before anything the
  // expression schedules runs, so a click from a timer that closes the
  // page's window cannot take the answer with it, however busy the machine.
  async evaluateNow(expression) {
    const evaluated = await this.send("Runtime.evaluate", { expression, returnByValue: true });
    if (evaluated.wasThrown) throw new Error(evaluated.result.description ?? String(evaluated.result.value));
    return evaluated.result.value;
  }

  // Calls a command through the page's bridge; answers {ok, value} or {ok: false, error}.
  invoke(command, args = {}) {
    return this.evaluate(`window.__QUORVEL__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }))`);
  }

  close() {
    this.socket.close();
  }
}
