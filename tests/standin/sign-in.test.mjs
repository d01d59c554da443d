// Sign-in by code hand-off, tokens, refresh and expiry, against the real
// stand-in over HTTP.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { releaseThroughPage, request, signIn, startStandin, waitFor } from "./support.mjs";

describe("the stand-in with its default token lifetime", () => {
  let standin;
  let base;
  before(async () => {
    standin = await startStandin();
    base = standin.baseUrl;
  });
  after(() => standin?.stop());

  const advance = (seconds) => request(base, "POST", "/_standin/clock", { json: { advanceSeconds: seconds } });

  test("the code hand-off: empty polls until the browser releases it, then the pair once, then 404", async () => {
    const created = await request(base, "POST", "/v1/oauth-codes", { json: {} });
    assert.equal(created.status, 200);
    assert.match(created.headers["content-type"], /^text\/plain/);
    const code = created.text;
    assert.match(code, /^[\w-]{20,}$/);
    const another = (await request(base, "POST", "/v1/oauth-codes", { json: {} })).text;
    assert.notEqual(another, code);

    for (let i = 0; i < 2; i++) {
      const pending = await request(base, "GET", `/v1/oauth-codes/${code}`);
      assert.equal(pending.status, 200);
      assert.equal(pending.body.length, 0);
    }

    const released = await releaseThroughPage(base, code);
    assert.equal(released.status, 200);
    assert.match(released.text, /You can return to the desktop program/);

    const pair = await request(base, "GET", `/v1/oauth-codes/${code}`);
    assert.equal(pair.status, 200);
    assert.equal(typeof pair.json.accessToken, "string");
    assert.equal(typeof pair.json.refreshToken, "string");
    assert.notEqual(pair.json.accessToken, pair.json.refreshToken);

    const spent = await request(base, "GET", `/v1/oauth-codes/${code}`);
    assert.equal(spent.status, 404);
    assert.equal(typeof spent.json.error, "string");
    assert.equal((await releaseThroughPage(base, another)).status, 200, "other codes are unaffected");

    const user = await request(base, "GET", "/v1/user", { token: pair.json.accessToken });
    assert.equal(user.status, 200);
    assert.equal(user.json.lastWorkspaceId, 12);
    assert.deepEqual(user.json.Member.map((m) => m.workspace.id), [12, 27]);
    assert.equal(typeof user.json.email, "string");
  });

  test("unknown codes: poll 404, the sign-in page and its form say the link is no longer valid", async () => {
    assert.equal((await request(base, "GET", "/v1/oauth-codes/no-such-code")).status, 404);
    const page = await request(base, "GET", "/oauth/desktop?code=no-such-code");
    assert.equal(page.status, 404);
    assert.match(page.text, /no longer valid/);
    const form = await request(base, "POST", "/oauth/desktop/release", {
      body: Buffer.from("code=no-such-code"),
      headers: { "content-type": "application/x-www-form-urlencoded", origin: base },
    });
    assert.equal(form.status, 404);
    assert.match(form.text, /no longer valid/);
  });

  test("another site cannot release a code: its form post is refused and the code stays pending", async () => {
    const code = (await request(base, "POST", "/v1/oauth-codes", { json: {} })).text;
    const refused = await request(base, "POST", "/oauth/desktop/release", {
      body: Buffer.from(`code=${code}`),
      headers: { "content-type": "application/x-www-form-urlencoded", origin: "https://elsewhere.example" },
    });
    assert.equal(refused.status, 403);
    const poll = await request(base, "GET", `/v1/oauth-codes/${code}`);
    assert.equal(poll.status, 200);
    assert.equal(poll.body.length, 0);
  });

  test("codes expire after 10 minutes, released or not", async () => {
    const pending = (await request(base, "POST", "/v1/oauth-codes", { json: {} })).text;
    const released = (await request(base, "POST", "/v1/oauth-codes", { json: {} })).text;
    assert.equal((await releaseThroughPage(base, released)).status, 200);
    await advance(9 * 60);
    assert.equal((await request(base, "GET", `/v1/oauth-codes/${pending}`)).status, 200);
    await advance(61);
    assert.equal((await request(base, "GET", `/v1/oauth-codes/${pending}`)).status, 404);
    assert.equal((await request(base, "GET", `/v1/oauth-codes/${released}`)).status, 404);
    assert.equal((await request(base, "GET", `/oauth/desktop?code=${pending}`)).status, 404);
  });

  test("refresh: a new pair, the old refresh token spent; an expired access token gets 401 until refreshed", async () => {
    const first = await signIn(base);
    await advance(3601);
    const expired = await request(base, "GET", "/v1/workspaces", { token: first.accessToken });
    assert.equal(expired.status, 401);
    assert.equal(expired.json.error, "access token expired");

    const renewed = await request(base, "POST", "/v1/auth/refresh", { json: { token: first.refreshToken } });
    assert.equal(renewed.status, 200);
    assert.notEqual(renewed.json.accessToken, first.accessToken);
    assert.notEqual(renewed.json.refreshToken, first.refreshToken);
    const workspaces = await request(base, "GET", "/v1/workspaces", { token: renewed.json.accessToken });
    assert.equal(workspaces.status, 200);
    assert.deepEqual(workspaces.json.map((w) => w.id), [12, 27]);

    const again = await request(base, "POST", "/v1/auth/refresh", { json: { token: first.refreshToken } });
    assert.equal(again.status, 401, "a refresh token works once");
    // The pair from the second refresh still works: spending one token spends nothing else.
    const next = await request(base, "POST", "/v1/auth/refresh", { json: { token: renewed.json.refreshToken } });
    assert.equal(next.status, 200);
  });

  test("refresh with a bad body", async () => {
    const cases = [
      { what: "unknown token", json: { token: "nope" }, status: 401 },
      { what: "no token", json: {}, status: 401 },
      { what: "a number", json: { token: 5 }, status: 401 },
      { what: "not JSON", body: Buffer.from("{token"), status: 400 },
      { what: "an array", json: ["x"], status: 400 },
    ];
    for (const c of cases) {
      const answer = await request(base, "POST", "/v1/auth/refresh", { json: c.json, body: c.body, headers: { "content-type": "application/json" } });
      assert.equal(answer.status, c.status, c.what);
      assert.equal(typeof answer.json.error, "string", c.what);
    }
  });

  test("protected requests without a valid bearer token are 401", async () => {
    const cases = [
      ["GET", "/v1/user", {}],
      ["GET", "/v1/workspaces", { headers: { authorization: "Bearer " } }],
      ["GET", "/v1/user", { headers: { authorization: "Basic dXNlcjpwYXNz" } }],
      ["POST", "/v1/zarn", { token: "made-up", workspace: 12, json: { name: "x" } }],
      ["POST", "/v1/zarn/0123456789abcdef/finish", { json: {} }],
      ["DELETE", "/v1/zarn/0123456789abcdef", {}],
    ];
    for (const [method, path, options] of cases) {
      const answer = await request(base, method, path, options);
      assert.equal(answer.status, 401, `${method} ${path}`);
      assert.equal(answer.json.status, 401);
    }
  });

  test("the request log names method, path and status, and no token or code", async () => {
    const code = (await request(base, "POST", "/v1/oauth-codes", { json: {} })).text;
    await releaseThroughPage(base, code);
    const pair = (await request(base, "GET", `/v1/oauth-codes/${code}`)).json;
    await request(base, "GET", "/v1/user", { token: pair.accessToken });
    await request(base, "POST", "/v1/auth/refresh", { json: { token: pair.refreshToken } });
    const log = await waitFor(() => /POST \/v1\/auth\/refresh 200/.test(standin.output()) && standin.output(), { what: "the log line" });
    assert.match(log, /GET \/v1\/user 200/);
    assert.match(log, /GET \/v1\/oauth-codes\/\* 200/);
    for (const secret of [code, pair.accessToken, pair.refreshToken]) assert.ok(!log.includes(secret), "a secret in the log");
  });
});

test("with --token-lifetime 1 an access token stops working by itself", async (t) => {
  const standin = await startStandin(["--token-lifetime", "1"]);
  t.after(() => standin.stop());
  const pair = await signIn(standin.baseUrl);
  const answer = await waitFor(async () => {
    const a = await request(standin.baseUrl, "GET", "/v1/user", { token: pair.accessToken });
    return a.status === 401 && a;
  }, { what: "the token to expire" });
  assert.equal(answer.json.error, "access token expired");
  const renewed = await request(standin.baseUrl, "POST", "/v1/auth/refresh", { json: { token: pair.refreshToken } });
  assert.equal(renewed.status, 200);
});

test("bad command lines end with a clear message and exit code 2", async () => {
  for (const args of [["--port", "x"], ["--token-lifetime", "0"], ["--bogus"], ["--data"]]) {
    await assert.rejects(startStandin(args), (error) => {
      assert.match(error.message, /ended \(2\) before listening/);
      assert.match(error.message, /usage: server\.mjs/);
      return true;
    }, args.join(" "));
  }
});
