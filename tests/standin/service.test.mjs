// What the pages' webview and a browser see of the stand-in as a whole:
// CORS for the pages' origin, unknown routes, the web pages and avatars.

import assert from "node:assert/strict";
import { inflateSync } from "node:zlib";
import { after, before, test } from "node:test";

import { PAGES_ORIGIN, request, signIn, startStandin } from "./support.mjs";

let standin;
let base;

before(async () => {
  standin = await startStandin();
  base = standin.baseUrl;
});
after(() => standin?.stop());

test("preflights from the pages' origin allow what the pages send", async () => {
  const cases = [
    ["/v1/zarn", "POST", "authorization,content-type,x-workspaceid"],
    ["/v1/zarn/0123456789abcdef", "DELETE", "authorization,x-workspaceid"],
    ["/uploads/0123456789abcdef", "PUT", "content-type"],
    ["/v1/oauth-codes", "POST", "content-type"],
  ];
  for (const [path, method, headers] of cases) {
    const answer = await request(base, "OPTIONS", path, {
      headers: { origin: PAGES_ORIGIN, "access-control-request-method": method, "access-control-request-headers": headers },
    });
    assert.equal(answer.status, 204, path);
    assert.equal(answer.headers["access-control-allow-origin"], PAGES_ORIGIN, path);
    const methods = answer.headers["access-control-allow-methods"].split(/,\s*/);
    for (const m of ["GET", "POST", "PUT", "DELETE", "OPTIONS"]) assert.ok(methods.includes(m), `${path}: ${m}`);
    const allowed = answer.headers["access-control-allow-headers"].split(/,\s*/);
    for (const h of headers.split(",")) assert.ok(allowed.includes(h), `${path}: ${h}`);
  }
});

test("answers to the pages' origin carry it, error answers included; other origins get none", async () => {
  const { accessToken } = await signIn(base);
  const ok = await request(base, "GET", "/v1/user", { token: accessToken, headers: { origin: PAGES_ORIGIN } });
  assert.equal(ok.status, 200);
  assert.equal(ok.headers["access-control-allow-origin"], PAGES_ORIGIN);
  // The pages must read a 401 to start their refresh.
  const denied = await request(base, "GET", "/v1/user", { headers: { origin: PAGES_ORIGIN } });
  assert.equal(denied.status, 401);
  assert.equal(denied.headers["access-control-allow-origin"], PAGES_ORIGIN);

  const foreign = "https://elsewhere.example";
  const preflight = await request(base, "OPTIONS", "/v1/user", { headers: { origin: foreign, "access-control-request-method": "GET" } });
  assert.equal(preflight.status, 403);
  assert.equal(preflight.headers["access-control-allow-origin"], undefined);
  const code = await request(base, "POST", "/v1/oauth-codes", { headers: { origin: foreign, "content-type": "text/plain" }, body: Buffer.from("{}") });
  assert.equal(code.headers["access-control-allow-origin"], undefined, "another site cannot read a sign-in code");
});

test("unknown routes are 404 JSON, with or without a token", async () => {
  const { accessToken } = await signIn(base);
  const cases = [
    ["GET", "/nope"],
    ["GET", "/v1/nope"],
    ["PATCH", "/v1/user"],
    ["GET", "/v1/zarn/%E0%A4%A/finish"],
    ["GET", "/12/zarn"],
    ["POST", "/_standin/nothing"],
  ];
  for (const [method, path] of cases) {
    for (const token of [undefined, accessToken]) {
      const answer = await request(base, method, path, { token });
      assert.equal(answer.status, 404, `${method} ${path}`);
      assert.match(answer.headers["content-type"], /^application\/json/);
      assert.equal(answer.json.status, 404);
    }
  }
});

test("the workspaces carry avatars and folders the pages can show", async () => {
  const { accessToken } = await signIn(base);
  const workspaces = (await request(base, "GET", "/v1/workspaces", { token: accessToken })).json;
  for (const w of workspaces) {
    assert.match(w.avatarEmoji, /^[1-8]\.png$/);
    assert.match(w.avatarBackground, /^#[0-9a-f]{6}$/);
    const ids = new Set(w.Folders.map((f) => f.id));
    const fixed = w.Folders.find((f) => f.locked && f.parentId);
    assert.ok(fixed && ids.has(fixed.parentId), `${w.name}: a locked folder under another`);
    assert.ok(w.Folders.some((f) => f.kind === "Section"), `${w.name}: a section`);
    assert.ok(w.Folders.some((f) => f.kind === "Folder" && !f.locked), `${w.name}: a normal folder`);
  }
});

/** Width, height and pixel bytes of an RGBA PNG without interlacing. */
function readPng(bytes) {
  assert.deepEqual(bytes.subarray(0, 8), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  let pos = 8;
  let width, height;
  const data = [];
  while (pos < bytes.length) {
    const length = bytes.readUInt32BE(pos);
    const type = bytes.toString("ascii", pos + 4, pos + 8);
    const body = bytes.subarray(pos + 8, pos + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.deepEqual([body[8], body[9]], [8, 6], "8-bit RGBA");
    }
    if (type === "IDAT") data.push(body);
    pos += 12 + length;
  }
  return { width, height, rows: inflateSync(Buffer.concat(data)) };
}

test("the workspace avatars 1 to 8 are PNG pictures of their own; others are 404", async () => {
  const seen = new Set();
  for (let n = 1; n <= 8; n++) {
    const answer = await request(base, "GET", `/assets/images/avatars-workspace/${n}.png`);
    assert.equal(answer.status, 200, `${n}.png`);
    assert.equal(answer.headers["content-type"], "image/png");
    const png = readPng(answer.body);
    assert.equal(png.rows.length, (png.width * 4 + 1) * png.height);
    seen.add(answer.body.toString("base64"));
  }
  assert.equal(seen.size, 8);
  for (const name of ["0.png", "9.png", "x.png", "01.png", "1.gif"]) {
    assert.equal((await request(base, "GET", `/assets/images/avatars-workspace/${name}`)).status, 404, name);
  }
});

test("the web application's pages", async () => {
  const cases = [
    ["/", 200, /Local workspace[\s\S]*Team space/],
    ["/auth/sign-up", 200, /Create your Quorvel account/],
    ["/oauth/desktop", 404, /no longer valid/],
    ["/12/zarn/0123456789abcdef", 404, /no such guide/],
  ];
  for (const [path, status, text] of cases) {
    const answer = await request(base, "GET", path);
    assert.equal(answer.status, status, path);
    assert.match(answer.headers["content-type"], /^text\/html/, path);
    assert.match(answer.text, text, path);
  }
});
