// Crash reports carry no secret and say what led up to them: with reporting
// pointed at a receiver on a free port, a sign-in, a capture, a page error
// and a native crash (SIGSEGV, then the next start) send envelopes that the
// service's own Python client reads, none holding the sign-in code or a
// token, each event with the release and environment, and the crash with the
// breadcrumbs before it.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/crash-reports.test.mjs

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, test } from "node:test";

import { finishCapture, makeSteps, sleep, startCapture } from "./capture.mjs";
import { startProgram, temporaryHome, waitFor } from "./inspector.mjs";
import { browserStandIn, followed, openedUrls, SERVICE, signIn, startService, tearDown } from "./standin.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");
const here = dirname(fileURLToPath(import.meta.url));

/** The error-reporting service: takes every envelope posted to it and answers 200. */
async function startReceiver() {
  const received = [];
  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      received.push({ method: request.method, url: request.url, headers: request.headers, body: Buffer.concat(chunks) });
      response.writeHead(200, { "content-type": "application/json" });
      response.end('{"id":"0"}');
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { received, port: server.address().port, stop: () => server.close() };
}

/**
 * One envelope read strictly: a header line, then items, each a header line
 * and exactly `length` bytes of payload (or one line without a length), then
 * a newline.
 */
function readStrictly(body) {
  const lineEnd = (from) => (body.indexOf(10, from) === -1 ? body.length : body.indexOf(10, from));
  let at = lineEnd(0);
  const header = JSON.parse(body.subarray(0, at).toString());
  const items = [];
  for (at += 1; at < body.length;) {
    const end = lineEnd(at);
    const itemHeader = JSON.parse(body.subarray(at, end).toString());
    at = end + 1;
    const length = itemHeader.length ?? lineEnd(at) - at;
    assert.ok(at + length <= body.length, `an item is shorter than its length: ${JSON.stringify(itemHeader)}`);
    items.push({ header: itemHeader, payload: body.subarray(at, at + length) });
    at += length;
    assert.ok(at === body.length || body[at] === 10, `an item is longer than its length: ${JSON.stringify(itemHeader)}`);
    at += 1;
  }
  return { header, items };
}

/** The envelopes as the service's Python client reads them. */
function readWithSentrySdk(bodies) {
  const folder = mkdtempSync(join(tmpdir(), "quorvel-envelopes-"));
  try {
    const files = bodies.map((body, i) => {
      const file = join(folder, `${i}.envelope`);
      writeFileSync(file, body);
      return file;
    });
    return JSON.parse(execFileSync("/usr/bin/python3", [join(here, "read_envelopes.py"), ...files],
                                   { encoding: "utf8", maxBuffer: 256 * 1024 * 1024 }));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const receiver = await startReceiver();
// Read as the service's own clients read it: the public key need not be 32 hexadecimal digits.
const reporting = { SENTRY_DSN: `http://quorvel-e2e@127.0.0.1:${receiver.port}/42` };
const home = temporaryHome();
const service = await startService(home);
const start = () => startProgram(executable, { env: { ...browserStandIn(home), ...reporting } });
let program = await start();
after(async () => {
  await tearDown({ program, service, home });
  receiver.stop();
});

const events = (envelopes) => envelopes.flatMap((e) => e.items.filter((i) => ["event", "transaction"].includes(i.headers.type)));
const pageEventWith = (text) => (envelopes) =>
  events(envelopes).find((i) => JSON.stringify(i.json.exception ?? "").includes(text));

test("sign-in, capture, a page error and a native crash: every report parses, carries the release and no secret", { timeout: 280000 }, async (t) => {
  let main = await program.inspector.pageOfWindow("main", { timeout: 30000 });
  await signIn(main, home);
  const code = new URL(openedUrls(home).map(followed).find((u) => u?.startsWith(`${SERVICE}/oauth/desktop?code=`))).searchParams.get("code");
  const tokens = await Promise.all(["access_token", "refresh_token"].map(async (name) =>
    (await main.invoke("get_credential", { name })).value));
  for (const secret of [code, ...tokens]) assert.ok(typeof secret === "string" && secret.length >= 16, `a secret: ${secret}`);

  const session = { home, program, state: () => service.state(), opened: () => openedUrls(home) };
  const guide = await startCapture(session, main);
  await makeSteps(main, 2);
  await finishCapture(session, main, guide);

  // A page error, and a line of the page's just before the crash.
  await main.evaluate(`setTimeout(() => { throw new Error("page fault for the report"); }), true`);
  await waitFor(() => pageEventWith("page fault for the report")(readWithSentrySdk(receiver.received.map((r) => r.body))),
                { timeout: 20000, what: "the page error's report" });
  await main.evaluate(`console.info("the last thing the page did"), true`);
  await sleep(500);  // the page hands its breadcrumbs over within 100 ms

  const beforeCrash = receiver.received.length;
  program.child.kill("SIGSEGV");
  assert.equal((await program.exited).signal, "SIGSEGV");
  await program.stop();
  program = await start();
  main = await program.inspector.pageOfWindow("main", { timeout: 30000 });
  const crashOf = (envelopes) => events(envelopes).find((i) => i.json.level === "fatal");
  await waitFor(() => crashOf(readWithSentrySdk(receiver.received.slice(beforeCrash).map((r) => r.body))),
                { timeout: 30000, what: "the native crash's report after the next start" });

  // Every envelope: the service's address and key, a strict shape, read by the service's client.
  const bodies = receiver.received.map((r) => r.body);
  for (const request of receiver.received) {
    assert.equal(request.method, "POST");
    assert.equal(request.url, "/api/42/envelope/");
    assert.match(request.headers["x-sentry-auth"], /^Sentry sentry_version=7, sentry_key=quorvel-e2e, sentry_client=quorvel\/0\.5\.4$/);
    readStrictly(request.body);
  }
  const envelopes = readWithSentrySdk(bodies);
  assert.equal(envelopes.length, bodies.length);

  // No secret in any of them, in any form.
  bodies.forEach((body, i) => {
    const text = body.toString("latin1");
    for (const secret of [code, ...tokens]) {
      assert.ok(!text.includes(secret) && !text.includes(encodeURIComponent(secret)),
                `envelope ${i} holds a secret: ${text.slice(0, 2000)}`);
    }
  });
  const signInPolls = JSON.stringify(envelopes).match(/\/v1\/oauth-codes\/[^"?\\]*/g) ?? [];
  assert.ok(signInPolls.length > 0, "the sign-in's requests are in the reports");
  assert.deepEqual([...new Set(signInPolls)], ["/v1/oauth-codes/[Filtered]"]);

  // The release and environment on every event, the pages' ones included.
  const all = events(envelopes);
  assert.ok(all.some((i) => i.json.platform === "javascript"), "no page event arrived");
  for (const item of all) {
    assert.equal(item.json.release, "Quorvel@0.5.4", JSON.stringify(item.json).slice(0, 500));
    assert.equal(item.json.environment, "production");
  }
  // The pages' traces too: each span, and the trace header of every envelope that has one.
  const spans = envelopes.flatMap((e) => e.items.filter((i) => i.headers.type === "span").flatMap((i) => i.json.items ?? []));
  for (const span of spans) assert.equal(span.attributes?.["sentry.release"]?.value, "Quorvel@0.5.4", JSON.stringify(span).slice(0, 500));
  for (const envelope of envelopes.filter((e) => e.headers.trace)) assert.equal(envelope.headers.trace.release, "Quorvel@0.5.4");

  // The crash with what led up to it, the page's last line among it.
  const crash = crashOf(envelopes).json;
  assert.equal(crash.exception.values[0].type, "SIGSEGV");
  const crumbs = crash.breadcrumbs?.values ?? [];
  assert.ok(crumbs.length >= 1 && crumbs.length <= 100, `${crumbs.length} breadcrumbs`);
  assert.ok(crumbs.some((c) => c.message === "the last thing the page did"), JSON.stringify(crumbs.slice(-10)));
  assert.ok(crumbs.some((c) => c.category === "log"), "the core's own log lines are among them");
  t.diagnostic(`${bodies.length} envelopes, ${all.length} events, ${spans.length} spans, ${signInPolls.length} sign-in addresses scrubbed, ` +
               `${crumbs.length} breadcrumbs on the native crash`);
});
