#!/usr/bin/env node
// Local stand-in of the maker's guide web service, for running and testing
// the desktop program without the real one:
//
//   node tools/standin/server.mjs [--port 8787] [--data <dir>] [--token-lifetime <s>]
//                                 [--max-upload <bytes>] [--allow-origin <origin>]...
//                                 [--whole-uploads]
//
// API under /v1, the web application's pages at /, and under /_standin/ the
// stand-in's own controls for tests. With --data the state is kept in that
// folder and read again at the next start; without it everything goes into
// a temporary folder, removed at exit. The update endpoints of the default
// build are served too (updates.mjs).
// Besides the pages' origin, CORS answers the origins named by --allow-origin.
// --max-upload (4 GB) bounds a video upload, which goes to disk as it comes,
// whole or in the pieces of a resumable upload (api.mjs); an image form is
// read whole and held to 200 MB at most. The upload addresses act as a
// resumable store (pieces with "Content-Range", 308 with the bytes that
// arrived); with --whole-uploads (or POST /_standin/uploads {"whole": true})
// as a store that takes whole PUTs only: each PUT replaces the object.
// Only processes of the user the stand-in runs as are answered (own-user.mjs).

import { chmodSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { apiRoutes, authenticate } from "./api.mjs";
import { Faults } from "./faults.mjs";
import { HttpError, readJson, sendJson } from "./http-util.mjs";
import { ownUserOnly } from "./own-user.mjs";
import { Store } from "./store.mjs";
import { Releases, releaseControl, updateRoutes } from "./updates.mjs";
import { webRoutes } from "./web.mjs";

const PAGES_ORIGIN = "quorvel://localhost";
// The pages' error-reporting client may add its tracing headers.
const ALLOWED_HEADERS = "authorization, content-type, content-range, x-workspaceid, idempotency-key, sentry-trace, baggage";
const ALLOWED_METHODS = "GET, POST, PUT, DELETE, OPTIONS";

const USAGE =
  "usage: server.mjs [--port <p>] [--data <dir>] [--token-lifetime <s>] [--max-upload <bytes>] [--allow-origin <origin>]... [--whole-uploads]";

function parseArgs(argv) {
  const options = { port: 8787, data: null, tokenLifetime: 3600, maxUpload: 4 * 1024 * 1024 * 1024, allowOrigins: [], wholeUploads: false };
  const number = (flag, text, min) => {
    const value = /^\d+(\.\d+)?$/.test(text ?? "") ? Number(text) : NaN;
    if (!(value >= min)) throw new Error(`${flag} needs a number of at least ${min}, got ${JSON.stringify(text ?? "")}`);
    return value;
  };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i];
    const value = argv[i + 1];
    if (flag === "--whole-uploads") {
      options.wholeUploads = true;
      continue;
    }
    switch (flag) {
      case "--port":
        options.port = number(flag, value, 0);
        if (!Number.isInteger(options.port) || options.port > 65535) throw new Error(`--port needs 0 to 65535, got ${value}`);
        break;
      case "--data":
        if (!value) throw new Error("--data needs a folder");
        options.data = resolve(value);
        break;
      case "--token-lifetime":
        options.tokenLifetime = number(flag, value, 0.001);
        break;
      case "--max-upload":
        options.maxUpload = Math.floor(number(flag, value, 1));
        break;
      case "--allow-origin":
        if (!value) throw new Error("--allow-origin needs an origin");
        options.allowOrigins.push(value);
        break;
      default:
        throw new Error(`unknown argument ${JSON.stringify(flag)}`);
    }
    i++;
  }
  return options;
}

function compile(routes) {
  return routes.map(([method, pattern, names, handler, needsToken]) => ({
    method,
    pattern: new RegExp(`^${pattern}$`),
    names,
    handler,
    needsToken,
  }));
}

const routes = [...compile(apiRoutes), ...compile(webRoutes), ...compile(updateRoutes)];

function match(method, pathname) {
  const wanted = method === "HEAD" ? "GET" : method;
  for (const route of routes) {
    if (route.method !== wanted) continue;
    const m = route.pattern.exec(pathname);
    if (!m) continue;
    const params = Object.create(null);
    try {
      route.names.forEach((name, i) => (params[name] = decodeURIComponent(m[i + 1])));
    } catch {
      return null; // a malformed %-escape names nothing here
    }
    return { route, params };
  }
  return null;
}

// Sign-in codes and upload addresses work as secrets: the log shows neither.
function loggedPath(pathname) {
  return pathname.replace(/^(\/v1\/oauth-codes\/|\/uploads\/)[^/]+/, "$1*");
}

/**
 * GET /_standin/state: everything but secrets. POST /_standin/clock
 * {advanceSeconds}: moves the stand-in's clock on, so expiry can be tried
 * without waiting. POST /_standin/uploads {whole?, wrongSecret?}: the upload addresses take
 * whole PUTs only (true) or act as a resumable store (false); new ones are
 * signed with a secret the store does not know (true), so it refuses them
 * with 403, or with its own (false).
 */
async function standinControl(req, res, pathname, clock, store, releases, uploads) {
  try {
    if (await releaseControl(req, res, pathname, releases)) return;
    if (req.method === "GET" && pathname === "/_standin/state") return sendJson(res, 200, store.snapshot());
    if (req.method === "POST" && pathname === "/_standin/clock") {
      const { advanceSeconds } = await readJson(req);
      if (typeof advanceSeconds !== "number" || !(advanceSeconds >= 0)) throw new HttpError(400, "advanceSeconds must be a number of at least 0");
      clock.offsetMs += advanceSeconds * 1000;
      return sendJson(res, 200, { offsetSeconds: clock.offsetMs / 1000 });
    }
    if (req.method === "POST" && pathname === "/_standin/uploads") {
      const settings = await readJson(req);
      const names = Object.keys(settings);
      if (names.length === 0 || names.some((name) => !(name in uploads) || typeof settings[name] !== "boolean")) {
        throw new HttpError(400, `the upload settings are ${Object.keys(uploads).join(" and ")}, each true or false`);
      }
      Object.assign(uploads, settings);
      return sendJson(res, 200, uploads);
    }
    throw new HttpError(404, `no route for ${req.method} ${pathname}`);
  } catch (error) {
    sendJson(res, error.status ?? 500, { error: error.message, status: error.status ?? 500 });
  }
}

export function startStandin(options) {
  const dataDir = options.data ?? mkdtempSync(join(tmpdir(), "quorvel-standin-"));
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  chmodSync(dataDir, 0o700); // also one made by hand or an older run: the screenshots are the user's alone
  const clock = { offsetMs: 0 };
  const store = new Store({
    dataDir,
    tokenLifetimeMs: options.tokenLifetime * 1000,
    now: () => Date.now() + clock.offsetMs,
    persist: Boolean(options.data),
  });
  const releases = new Releases();
  let baseUrl = "";
  let allowedOrigins = new Set();
  const faults = new Faults();
  const uploads = { whole: Boolean(options.wholeUploads), wrongSecret: false };

  // Other local users reach nothing: not the pages, the API, the uploads or the controls.
  const server = createServer(ownUserOnly(async (req, res) => {
    const started = process.hrtime.bigint();
    let url;
    try {
      url = new URL(req.url, "http://127.0.0.1");
    } catch {
      url = new URL("http://127.0.0.1/");
    }
    res.on("finish", () => {
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      console.log(`${req.method} ${loggedPath(url.pathname)} ${res.statusCode} ${ms.toFixed(1)}ms`);
    });

    const origin = req.headers.origin;
    res.setHeader("vary", "Origin");
    if (origin && allowedOrigins.has(origin)) res.setHeader("access-control-allow-origin", origin);
    if (req.method === "OPTIONS") {
      if (!origin || !allowedOrigins.has(origin)) return sendJson(res, 403, { error: `origin ${JSON.stringify(origin ?? "none")} is not allowed`, status: 403 });
      res.writeHead(204, {
        "access-control-allow-methods": ALLOWED_METHODS,
        "access-control-allow-headers": ALLOWED_HEADERS,
        "access-control-max-age": "600",
      });
      return res.end();
    }

    // Fault switches for tests (faults.mjs): their controls, then the requests they act on.
    if (await faults.control(req, res, url.pathname)) return;
    if (!url.pathname.startsWith("/_standin/") && (await faults.intercept(req, res, url))) return;

    // The stand-in's own controls, for tests; no part of the service.
    if (url.pathname.startsWith("/_standin/")) return standinControl(req, res, url.pathname, clock, store, releases, uploads);

    const ctx = { req, res, url, store, releases, baseUrl, ownOrigins: [baseUrl, baseUrl.replace("127.0.0.1", "localhost")], maxUpload: options.maxUpload, uploads };
    try {
      const found = match(req.method, url.pathname);
      if (!found) throw new HttpError(404, `no route for ${req.method} ${url.pathname}`);
      ctx.params = found.params;
      if (found.route.needsToken) authenticate(ctx);
      await found.route.handler(ctx);
    } catch (error) {
      const status = error instanceof HttpError ? error.status : 500;
      if (status === 500) console.error(error);
      if (res.headersSent) return res.destroy();
      // An answer before the body was read: drop the rest and the connection.
      if (!req.complete) {
        res.setHeader("connection", "close");
        req.resume();
      }
      sendJson(res, status, { error: status === 500 ? "internal error of the stand-in" : error.message, status });
    } finally {
      // Whatever the request changed is kept before the next start.
      store.save().catch((error) => console.error(`the state could not be saved: ${error.message}`));
    }
  }));

  return new Promise((resolveStart, rejectStart) => {
    server.once("error", rejectStart);
    server.listen(options.port, "127.0.0.1", () => {
      const { port } = server.address();
      baseUrl = `http://127.0.0.1:${port}`;
      allowedOrigins = new Set([PAGES_ORIGIN, baseUrl, `http://localhost:${port}`, ...options.allowOrigins]);
      resolveStart({
        server,
        store,
        faults,
        baseUrl,
        dataDir,
        close: () =>
          new Promise((done) => {
            server.close(async () => {
              await store.save().catch(() => {});
              if (!options.data) rmSync(dataDir, { recursive: true, force: true });
              done();
            });
            server.closeAllConnections();
          }),
      });
    });
  });
}

async function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (error) {
    console.error(`${error.message}\n${USAGE}`);
    process.exit(2);
  }
  let standin;
  try {
    standin = await startStandin(options);
  } catch (error) {
    console.error(error.code === "EADDRINUSE" ? `port ${options.port} is already in use` : error.message);
    process.exit(1);
  }
  for (const signal of ["SIGINT", "SIGTERM"]) {
    process.on(signal, () => standin.close().then(() => process.exit(0)));
  }
  console.log(`listening on ${standin.baseUrl}`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  main();
}
