// The fault switches tests turn on to try the pages on a bad network: the
// next requests to a path answer an error, hang, lose their connection or
// come slowly, and then the service answers as usual.

import assert from "node:assert/strict";
import { request as httpRequest } from "node:http";
import { after, before, beforeEach, test } from "node:test";

import { request, signedInStandin, waitFor } from "./support.mjs";

let standin;
let base;
let api;

before(async () => ({ standin, base, api } = await signedInStandin()));
after(() => standin?.stop());
beforeEach(async () => assert.equal((await request(base, "DELETE", "/_standin/faults")).status, 200));

const fault = async (rule) => {
  const answer = await request(base, "POST", "/_standin/faults", { json: rule });
  assert.equal(answer.status, 200, answer.text);
  return answer.json;
};
const guidesCount = async () => (await request(base, "GET", "/_standin/state")).json.guides.length;

test("the next N requests to a path answer the switched status, then the service answers again", async () => {
  for (const [status, retryAfter] of [[500, undefined], [429, 2], [401, undefined]]) {
    await request(base, "DELETE", "/_standin/faults");
    await fault({ path: "^/v1/zarn$", method: "POST", kind: "status", status, retryAfter, count: 2 });
    const before = await guidesCount();
    for (let i = 0; i < 2; i++) {
      const answer = await api("POST", "/v1/zarn", { json: { name: "x" } });
      assert.equal(answer.status, status);
      assert.equal(answer.headers["retry-after"], retryAfter === undefined ? undefined : String(retryAfter));
    }
    // The faulty answers changed nothing; the third request is the service's.
    assert.equal(await guidesCount(), before);
    assert.equal((await api("POST", "/v1/zarn", { json: { name: "x" } })).status, 200);
    assert.equal(await guidesCount(), before + 1);
  }
  // Other paths and methods were never touched.
  await fault({ path: "^/v1/zarn$", method: "POST", kind: "status", status: 503 });
  assert.equal((await api("GET", "/v1/workspaces")).status, 200);
  const listed = (await request(base, "GET", "/_standin/faults")).json.at(-1);
  assert.deepEqual([listed.seen, listed.acted], [0, 0]);
});

test("a body switch answers 200 with the body given, in place of the service's answer, then the service answers again", async () => {
  for (const body of [{ id: 1 }, [null], ["a", "b"], 42, null]) {
    await fault({ path: "^/v1/workspaces$", method: "GET", kind: "body", body });
    const answer = await api("GET", "/v1/workspaces");
    assert.equal(answer.status, 200);
    assert.deepEqual(answer.json, body);
    assert.deepEqual((await api("GET", "/v1/workspaces")).json.map((w) => w.id), [12, 27]);
  }
  const refused = await request(base, "POST", "/_standin/faults", { json: { path: "/v1/user", kind: "body" } });
  assert.equal(refused.status, 400);
  assert.match(refused.json.error, /needs the `body`/);
});

test("a ratio spreads the faults evenly over the matching requests", async () => {
  await fault({ path: "^/v1/user$", kind: "status", status: 502, count: 0, ratio: 0.3 });
  const statuses = [];
  for (let i = 0; i < 10; i++) statuses.push((await api("GET", "/v1/user")).status);
  assert.equal(statuses.filter((s) => s === 502).length, 3);
  assert.deepEqual(statuses.slice(0, 4), [200, 200, 200, 502]);
});

test("a dropped connection gets no answer, a hanging request none until the switches go off", async () => {
  await fault({ path: "^/v1/workspaces$", kind: "drop" });
  await assert.rejects(api("GET", "/v1/workspaces"), /socket hang up|ECONNRESET/);
  assert.equal((await api("GET", "/v1/workspaces")).status, 200);

  await fault({ path: "^/v1/workspaces$", kind: "hang" });
  let settled = false;
  const hanging = api("GET", "/v1/workspaces").then(
    () => (settled = "answered"),
    () => (settled = "failed"),
  );
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(settled, false);
  await request(base, "DELETE", "/_standin/faults");
  await hanging;
  assert.equal(settled, "failed");
});

test("a switch can pick requests by their query", async () => {
  await fault({ path: "^/v1/user\\?step=2(&|$)", kind: "status", status: 503, count: 0 });
  assert.equal((await api("GET", "/v1/user?step=1")).status, 200);
  assert.equal((await api("GET", "/v1/user?step=2")).status, 503);
  assert.equal((await api("GET", "/v1/user?step=2&x=1")).status, 503);
  assert.equal((await api("GET", "/v1/user?step=22")).status, 200);
});

test("a slow switch delays the request, which the service then handles", async () => {
  await fault({ path: "^/v1/user$", kind: "slow", delayMs: 400 });
  const started = Date.now();
  assert.equal((await api("GET", "/v1/user")).status, 200);
  assert.ok(Date.now() - started >= 380, `answered after ${Date.now() - started} ms`);
});

// A service that took the request and then stalls, or whose answer is lost:
// the work is done either way, which is what a client sending again must reckon with.
test("a late switch holds the answer of work done at once; a lost one does the work and answers nothing", async () => {
  await fault({ path: "^/v1/zarn$", method: "POST", kind: "late", delayMs: 400 });
  const before = await guidesCount();
  const started = Date.now();
  const late = api("POST", "/v1/zarn", { json: { name: "late" } });
  await waitFor(async () => (await guidesCount()) === before + 1, { what: "the guide of the late answer" });
  assert.ok(Date.now() - started < 380, "the work was done before the answer");
  assert.equal((await late).status, 200);
  assert.ok(Date.now() - started >= 380, `answered after ${Date.now() - started} ms`);

  await fault({ path: "^/v1/zarn$", method: "POST", kind: "lost" });
  await assert.rejects(api("POST", "/v1/zarn", { json: { name: "lost" } }), /socket hang up|ECONNRESET/);
  assert.equal(await guidesCount(), before + 2);
});

test("bad switches are 400 with what is wrong", async () => {
  const cases = [
    [{ kind: "hang" }, /path must be/],
    [{ path: "(", kind: "hang" }, /no regular expression/],
    [{ path: "x", kind: "explode" }, /kind must be one of/],
    [{ path: "x", kind: "status", status: 200 }, /error status/],
    [{ path: "x", kind: "hang", count: -1 }, /count must be/],
    [{ path: "x", kind: "hang", ratio: 0 }, /ratio must be/],
  ];
  for (const [rule, error] of cases) {
    const answer = await request(base, "POST", "/_standin/faults", { json: rule });
    assert.equal(answer.status, 400, JSON.stringify(rule));
    assert.match(answer.json.error, error);
  }
  assert.deepEqual((await request(base, "GET", "/_standin/faults")).json, []);
});
