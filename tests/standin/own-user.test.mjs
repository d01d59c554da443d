// The stand-in answers only processes of the user it runs as: another local
// account's requests are refused before any route runs, whatever they ask
// for, while the same requests from the user go through.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { after, before, test } from "node:test";

import { addressBytes, ownUserOnly } from "../../tools/standin/own-user.mjs";
import { client, multipart, request, signIn, startStandin, webp } from "./support.mjs";

const OTHER_UID = 65534;

// Running a client as another user needs root and setpriv (util-linux).
function whyNoOtherUser() {
  if (process.geteuid() !== 0) return "needs root to run a client as another user";
  if (spawnSync("setpriv", ["--version"]).status !== 0) return "needs setpriv to run a client as another user";
  return null;
}
const noOtherUser = whyNoOtherUser();

// A client in a process of its own: sends each request in turn and prints
// [{status, text}], one connection per request.
const CLIENT = `
import { request } from "node:http";
const [base, list] = process.argv.slice(1);
const answers = [];
for (const r of JSON.parse(list)) {
  answers.push(await new Promise((resolve) => {
    const headers = { ...r.headers, connection: "close" };
    if (r.body !== undefined) headers["content-length"] = Buffer.byteLength(r.body);
    const req = request(new URL(r.path, base), { method: r.method, headers, agent: false }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, text }));
    });
    req.on("error", (e) => resolve({ status: 0, text: e.message }));
    req.end(r.body ?? undefined);
  }));
}
console.log(JSON.stringify(answers));
`;

/** The answers to `requests` sent by a process of `uid` (this process's user when null). */
function requestsAs(uid, base, requests) {
  const node = [process.execPath, "--input-type=module", "-e", CLIENT, base, JSON.stringify(requests)];
  const [command, ...args] =
    uid === null ? node : ["setpriv", `--reuid=${uid}`, `--regid=${uid}`, "--clear-groups", ...node];
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("exit", (code) => {
      try {
        resolve(JSON.parse(out));
      } catch {
        reject(new Error(`the client ended with ${code}: ${err}${out}`));
      }
    });
  });
}

let standin;
let base;
let requests;

before(async () => {
  standin = await startStandin();
  base = standin.baseUrl;
  const { accessToken } = await signIn(base);
  const api = client(base, { token: accessToken, workspace: 12 });
  const guide = (await api("POST", "/v1/zarn", { json: { name: "Private", folderId: "fld-12-onboarding" } })).json;
  const form = multipart([{ name: "file", filename: "0.webp", type: "image/webp", data: webp("screen") }]);
  const step = (await api("POST", `/v1/zarn/${guide.id}/upload-image?orderId=0&title=0`, {
    body: form.body,
    headers: { "content-type": form.contentType },
  })).json;
  const link = (await api("POST", `/v1/zarn/${guide.id}/${step.id}/create-upload-video-link`, { json: {} })).json;
  const code = (await request(base, "POST", "/v1/oauth-codes", { json: {} })).text;
  const json = (value) => ({ headers: { "content-type": "application/json" }, body: JSON.stringify(value) });
  const bearer = { authorization: `Bearer ${accessToken}`, "x-workspaceid": "12" };
  // Reading, signing in, changing and deleting, each with the user's own answer;
  // the ones that change something come last.
  requests = [
    { method: "GET", path: "/_standin/state", own: 200 },
    { method: "GET", path: "/", own: 200 },
    { method: "GET", path: `/12/zarn/${guide.id}`, own: 200 },
    { method: "GET", path: `/12/zarn/${guide.id}/steps/${step.id}/image`, own: 200 },
    { method: "GET", path: "/releases/latest.json", own: 404 },
    { method: "OPTIONS", path: "/v1/user", headers: { origin: base, "access-control-request-method": "GET" }, own: 204 },
    { method: "POST", path: "/v1/oauth-codes", ...json({}), own: 200 },
    {
      method: "POST",
      path: "/oauth/desktop/release",
      headers: { "content-type": "application/x-www-form-urlencoded", origin: base },
      body: new URLSearchParams({ code }).toString(),
      own: 200,
    },
    { method: "GET", path: `/v1/oauth-codes/${code}`, own: 200 },
    { method: "GET", path: "/v1/user", headers: bearer, own: 200 },
    { method: "PUT", path: new URL(link.url).pathname + new URL(link.url).search, headers: { "content-type": "video/mp4" }, body: "not the user's video", own: 200 },
    { method: "POST", path: "/_standin/faults", ...json({ path: "/v1/user", kind: "status", status: 500 }), own: 200 },
    { method: "DELETE", path: `/v1/zarn/${guide.id}`, headers: bearer, own: 200 },
    { method: "POST", path: "/_standin/clock", ...json({ advanceSeconds: 100000 }), own: 200 },
  ];
});
after(() => standin?.stop());

test("every request from another user's process is refused with 403 and changes nothing; the user's own go through", { skip: noOtherUser ?? false }, async () => {
  const stateBefore = (await request(base, "GET", "/_standin/state")).json;
  const foreign = await requestsAs(OTHER_UID, base, requests);
  foreign.forEach((answer, i) => {
    const { method, path } = requests[i];
    assert.equal(answer.status, 403, `${method} ${path}: ${answer.text}`);
    assert.doesNotMatch(answer.text, /Private|accessToken|screen/, `${method} ${path} gave nothing away`);
  });
  assert.deepEqual((await request(base, "GET", "/_standin/state")).json, stateBefore, "nothing changed");
  assert.deepEqual((await request(base, "GET", "/_standin/faults")).json, [], "no fault switched on");
  assert.match(standin.output(), new RegExp(`refused a request from a process of user ${OTHER_UID}`));

  const own = await requestsAs(null, base, requests);
  own.forEach((answer, i) => {
    const { method, path } = requests[i];
    assert.equal(answer.status, requests[i].own, `${method} ${path} from the user: ${answer.text}`);
  });
  assert.equal((await request(base, "GET", "/_standin/state")).json.guides.find((g) => g.name === "Private"), undefined, "the user's own delete went through");
});

// The same check on a server of its own, over each loopback family.
async function guardedServer(host) {
  const server = createServer(ownUserOnly((req, res) => res.end("answered")));
  await new Promise((resolve, reject) => server.once("error", reject).listen(0, host, resolve));
  return server;
}

const families = [
  { what: "IPv4 loopback", host: "127.0.0.1", connect: "127.0.0.1" },
  { what: "IPv6 loopback", host: "::1", connect: "[::1]" },
  { what: "IPv4 client of a dual-stack server", host: "::", connect: "127.0.0.1" },
];

for (const family of families) {
  test(`${family.what}: the user is answered, another user refused`, async (t) => {
    let server;
    try {
      server = await guardedServer(family.host);
    } catch (error) {
      return t.skip(`no ${family.what} here: ${error.code}`);
    }
    try {
      const url = `http://${family.connect}:${server.address().port}`;
      const [own] = await requestsAs(null, url, [{ method: "GET", path: "/" }]);
      assert.deepEqual(own, { status: 200, text: "answered" });
      if (noOtherUser) return t.diagnostic(`another user not tried: ${noOtherUser}`);
      const [foreign] = await requestsAs(OTHER_UID, url, [{ method: "GET", path: "/" }]);
      assert.equal(foreign.status, 403, foreign.text);
    } finally {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  });
}

test("loopback addresses read the same whichever way they are written", () => {
  const cases = [
    ["127.0.0.1", "7f000001"],
    ["::ffff:127.0.0.1", "7f000001"],
    ["::ffff:7f00:1", "7f000001"],
    ["::1", "00000000000000000000000000000001"],
    ["0:0:0:0:0:0:0:1", "00000000000000000000000000000001"],
    ["fe80::1%lo", "fe800000000000000000000000000001"],
    ["2001:db8::8:800:200c:417a", "20010db80000000000080800200c417a"],
  ];
  for (const [text, hex] of cases) assert.equal(addressBytes(text)?.toString("hex"), hex, text);
  for (const bad of ["", "localhost", "1.2.3", undefined]) assert.equal(addressBytes(bad), null, String(bad));
});
