// Helpers for the stand-in's tests: the real server as a child process on a
// free port, plain HTTP requests with full control of headers and bodies,
// and the browser side of the sign-in.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const SERVER = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tools", "standin", "server.mjs");
export const PAGES_ORIGIN = "quorvel://localhost";

/**
 * Starts the stand-in with `args`; answers {baseUrl, dataDir, output(), stop()}.
 * A given `dataDir` is the caller's: it stays when the stand-in stops.
 */
export async function startStandin(args = [], { dataDir: given } = {}) {
  const dataDir = given ?? mkdtempSync(join(tmpdir(), "standin-test-"));
  const removeData = () => given || rmSync(dataDir, { recursive: true, force: true });
  const child = spawn(process.execPath, [SERVER, "--port", "0", "--data", dataDir, ...args], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));

  const listening = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "listening on" line in 30 s:\n${output}`)), 30000);
    const look = () => {
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)\n/.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout.on("data", look);
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`the stand-in ended (${code}) before listening:\n${output}`));
    });
  });
  let baseUrl;
  try {
    baseUrl = await listening;
  } catch (error) {
    child.kill("SIGTERM");
    removeData();
    throw error;
  }

  return {
    baseUrl,
    dataDir,
    pid: child.pid,
    output: () => output,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      removeData();
    },
  };
}

/**
 * One HTTP request. `json` sends a JSON body, `body` raw bytes. Answers
 * {status, headers, body (Buffer), text, json}.
 */
export function request(baseUrl, method, path, { token, workspace, json, body, headers = {} } = {}) {
  const all = { ...headers };
  if (token) all.authorization = `Bearer ${token}`;
  if (workspace !== undefined) all["x-workspaceid"] = String(workspace);
  let payload = body;
  if (json !== undefined) {
    payload = Buffer.from(JSON.stringify(json));
    all["content-type"] ??= "application/json";
  }
  if (payload !== undefined) all["content-length"] = Buffer.byteLength(payload);
  return new Promise((resolve, reject) => {
    const req = httpRequest(new URL(path, baseUrl), { method, headers: all }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => {
        const buffer = Buffer.concat(chunks);
        const text = buffer.toString("utf8");
        let parsed;
        try {
          parsed = text ? JSON.parse(text) : undefined;
        } catch {
          parsed = undefined;
        }
        resolve({ status: res.statusCode, headers: res.headers, body: buffer, text, json: parsed });
      });
      res.on("error", reject);
    });
    req.on("error", reject);
    req.end(payload);
  });
}

/** A client of one stand-in, with the token and workspace of its requests. */
export function client(baseUrl, { token, workspace } = {}) {
  return (method, path, options = {}) => request(baseUrl, method, path, { token, workspace, ...options });
}

/** What a browser does on the desktop sign-in page: submit its form. */
export async function releaseThroughPage(baseUrl, code) {
  const page = await request(baseUrl, "GET", `/oauth/desktop?code=${encodeURIComponent(code)}`);
  assert.equal(page.status, 200, page.text);
  assert.match(page.text, /Sign in to Quorvel/);
  const form = /<form method="post" action="([^"]+)">([\s\S]*?)<\/form>/.exec(page.text);
  assert.ok(form, "the sign-in page has a form");
  const fields = new URLSearchParams();
  for (const m of form[2].matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)">/g)) {
    fields.append(m[1], m[2].replace(/&amp;/g, "&").replace(/&quot;/g, '"'));
  }
  return request(baseUrl, "POST", form[1], {
    body: Buffer.from(fields.toString()),
    headers: { "content-type": "application/x-www-form-urlencoded", origin: baseUrl },
  });
}

/** Signs in through the whole hand-off; answers the token pair. */
export async function signIn(baseUrl) {
  const code = (await request(baseUrl, "POST", "/v1/oauth-codes", { json: {} })).text;
  const released = await releaseThroughPage(baseUrl, code);
  assert.equal(released.status, 200, released.text);
  const pair = await request(baseUrl, "GET", `/v1/oauth-codes/${code}`);
  assert.equal(pair.status, 200);
  return pair.json;
}

/**
 * A stand-in started with `args` and signed in: answers {standin, base, api},
 * `api` being the signed-in user's requests in workspace 12.
 */
export async function signedInStandin(args = []) {
  const standin = await startStandin(args);
  const base = standin.baseUrl;
  const api = client(base, { token: (await signIn(base)).accessToken, workspace: 12 });
  return { standin, base, api };
}

/** A new guide made through `api`; answers its record. */
export const newGuide = async (api, name) => (await api("POST", "/v1/zarn", { json: { name } })).json;

/** The stand-in's own record of guide `id`, from its state. */
export const guideInState = async (base, id) =>
  (await request(base, "GET", "/_standin/state")).json.guides.find((g) => g.id === id);

/** Polls `condition` until it answers something truthy. */
export async function waitFor(condition, { timeout = 30000, interval = 50, what = "the condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

/** A multipart/form-data body of `parts` [{name, filename?, type?, data}]. */
export function multipart(parts, boundary = "----standin-test-boundary-7MA4YWxkTrZu0gW") {
  const chunks = [];
  for (const p of parts) {
    const disposition = `form-data; name="${p.name}"${p.filename ? `; filename="${p.filename}"` : ""}`;
    chunks.push(Buffer.from(`--${boundary}\r\nContent-Disposition: ${disposition}\r\n` +
      (p.type ? `Content-Type: ${p.type}\r\n` : "") + "\r\n"));
    chunks.push(Buffer.from(p.data));
    chunks.push(Buffer.from("\r\n"));
  }
  chunks.push(Buffer.from(`--${boundary}--\r\n`));
  return { body: Buffer.concat(chunks), contentType: `multipart/form-data; boundary=${boundary}` };
}

/** Bytes that start like a lossless WebP file, with `tag` inside to tell them apart. */
export function webp(tag) {
  const payload = Buffer.from(`VP8L${tag}`);
  const header = Buffer.from("RIFF\0\0\0\0WEBP");
  header.writeUInt32LE(payload.length + 4, 4);
  return Buffer.concat([header, payload]);
}
