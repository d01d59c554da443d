// Captures on a bad network, end to end: the stand-in's fault switches make
// uploads fail, hang, lose their connection or come slowly. Every step still
// lands once, the guide is finished and opened within a bound; a step whose
// upload never gets through is left out and the user is told how many are
// missing.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/faults.test.mjs

import assert from "node:assert/strict";
import { test } from "node:test";

import { finishCapture, imageOrders, makeSteps, pageText, startCapture } from "./capture.mjs";
import { waitFor } from "./inspector.mjs";
import { main, session, signedInForTheseTests } from "./signed-in.mjs";

signedInForTheseTests();

test("uploads that fail on the way are tried again: every step lands once and the guide opens", { timeout: 200000 }, async () => {
  // Switches act in this order on the matching requests.
  const switches = [
    { path: "/upload-image", kind: "status", status: 500, count: 2 },
    { path: "/upload-image", kind: "status", status: 429, retryAfter: 1 },
    { path: "/upload-image", kind: "drop" },
    { path: "/upload-image", kind: "status", status: 401 },
    { path: "/upload-image", kind: "hang" },
    { path: "/create-upload-video-link$", kind: "status", status: 503 },
    { path: "^/uploads/", method: "PUT", kind: "slow", delayMs: 1500 },
    { path: "/finish$", kind: "status", status: 502 },
  ];
  const guide = await startCapture(session, main);
  for (const rule of switches) await session.fault(rule);
  await makeSteps(main, 4, { scrollAfter: [1] });

  const { stopMs, finished } = await finishCapture(session, main, guide);
  await session.clearFaults().then(() => undefined);
  console.log(`stop to guide opened with faults: ${stopMs} ms`);
  // The hanging request, whose body the service took, is waited for a minute
  // before it is sent again (with the same Idempotency-Key); everything else is quick.
  assert.ok(stopMs < 100000, `the stop took ${stopMs} ms`);
  assert.equal(finished.status, "finished");
  // Steps 0 to 3 and the last step made at stop, each exactly once.
  assert.deepEqual(imageOrders(finished), [0, 1, 2, 3, 4], JSON.stringify(finished.steps));
  assert.ok(finished.steps.some((s) => s.video), `the scrolled step has no video: ${JSON.stringify(finished.steps)}`);
  const text = await pageText(main);
  assert.doesNotMatch(text, /missing/);
  await waitFor(async () => (await pageText(main)).includes("Capture a new Quorvel"), { what: "the idle main page" });
});

// A failing service, not one out of reach (a gateway's 502-504 and no answer
// are tried on through an outage: uploads.test.mjs).
test("a step whose upload never gets through is left out, and the user sees how many are missing", { timeout: 200000 }, async () => {
  const guide = await startCapture(session, main);
  await session.fault({ path: "/upload-image\\?orderId=1&", kind: "status", status: 500, count: 0 });
  await makeSteps(main, 3);

  const { stopMs, finished } = await finishCapture(session, main, guide);
  const [rule] = await session.faults();
  await session.clearFaults();
  assert.ok(stopMs < 40000, `the stop took ${stopMs} ms`);
  assert.equal(rule.acted, 6, "tried five times, given up, and tried once more by the finish");
  assert.equal(finished.status, "finished");
  assert.deepEqual(imageOrders(finished), [0, 2, 3], JSON.stringify(finished.steps));
  await waitFor(async () => (await pageText(main)).includes("1 step is missing"),
                { what: "the notification of the missing step" });
});
