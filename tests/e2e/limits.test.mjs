// Failures the user is told of when they happen, end to end: a sign-in the
// web service never answers ends with a sentence, a finish that fails (refused
// or never answered) says what the service holds, keeps the capture from a new
// start and lands it with Finish it, a step that cannot be saved shows on the
// recording panel during the capture.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/limits.test.mjs

import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { clickText, finishCapture, imageOrders, makeSteps, pageText, press, pressPoint, shortWaits, signIn,
         startCapture, startSession } from "./capture.mjs";
import { waitFor } from "./inspector.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");

// A finish under a service that never answers waits out the stall limit
// and then the outage allowance: a fifth of each here, the same two tries.
const waits = { stallMs: 12000, outageMs: 15000 };

let session;
before(async () => {
  session = await startSession(executable, { env: shortWaits(waits) });
});
after(() => session?.stop(process.exitCode));

let main;

test("a sign-in poll the web service never answers ends with a sentence under Login", { timeout: 120000 }, async () => {
  const page = await session.program.inspector.pageOfWindow("main");
  await waitFor(async () => (await page.evaluate("location.pathname")) === "/login", { what: "the sign-in page" });
  await session.fault({ path: "/oauth-codes/", method: "GET", kind: "hang", count: 0 });
  await waitFor(() => clickText(page, "button", "Login"), { what: "the Login button" });
  // Each poll waits out its limit; two of them use up the silence the poll allows.
  const said = await waitFor(() => page.evaluate(`document.querySelector("[data-sign-in-error]")?.textContent.trim()`),
                             { timeout: 90000, what: "the sign-in to end with its message" });
  assert.equal(said, "The web service does not answer. Check your connection, then press Login to try again.");
  const [rule] = await session.faults();
  assert.equal(rule.acted, 2, "two unanswered polls, then the sign-in ended");
  assert.equal(await page.evaluate(`!!document.querySelector("[data-login].zv-button--loading")`), false);
  await session.clearFaults();

  // The same button works again; the sign-in is made with the new code the browser gets.
  writeFileSync(session.home.opened, "");
  main = await signIn(session);
});

test("a step that cannot be saved shows on the recording panel while the capture runs", { timeout: 120000 }, async () => {
  const guide = await startCapture(session, main);
  const panel = await session.program.inspector.pageOfWindow("qv_recording_panel");
  await makeSteps(main, 1);
  // Step 0 is on the web service: nothing of it is read from the disk again.
  await waitFor(async () => imageOrders((await session.state()).guides.find((g) => g.id === guide.id)).includes(0),
                { timeout: 30000, what: "step 0 uploaded" });
  // A folder where the next step's image goes: it has nowhere to go.
  const zarn = join(session.home.cache, "quorvel", "zarn");
  mkdirSync(join(zarn, "1.webp"));
  await press(...pressPoint(1));
  const lost = await waitFor(() => panel.evaluate(`document.querySelector("[data-unsaved]")?.textContent.trim()`),
                             { timeout: 20000, what: "the panel to tell of the lost step" });
  // Only that step's image had nowhere to go (no step has a video: nothing scrolled).
  assert.equal(lost, "1 lost");
  assert.match(await panel.evaluate(`document.querySelector("[data-unsaved]").title`),
               /^1 of the 2 steps could not be saved on this computer/);
  rmSync(join(zarn, "1.webp"), { recursive: true, force: true });

  const { finished } = await finishCapture(session, main, guide);
  assert.equal(finished.status, "finished");
  await waitFor(async () => /\d steps? (is|are) missing/.test(await pageText(main)), { what: "the missing steps at the end" });
});

/** With the service back, Finish it of the offered capture: the guide is finished with the steps `orders`, and opened. */
async function finishAgain(guide, orders) {
  await session.clearFaults();
  assert.equal(await clickText(main, "button", "Finish it"), true);
  await waitFor(() => session.opened().some((u) => u.endsWith(`/${guide.workspaceId}/zarn/${guide.id}`)),
                { timeout: 120000, what: "the finished guide to be opened" });
  const finished = (await session.state()).guides.find((g) => g.id === guide.id);
  assert.equal(finished.status, "finished");
  assert.deepEqual(finished.steps.filter((s) => s.image).map((s) => s.orderId), orders, JSON.stringify(finished.steps));
  await waitFor(async () => (await pageText(main)).includes("Capture a new Quorvel"), { what: "the ready main page" });
}

test("a finish that fails says what failed and what the service holds, keeps the capture from a new Start, and Finish it lands it",
     { timeout: 180000 }, async () => {
  const guide = await startCapture(session, main);
  await makeSteps(main, 1);
  await session.fault({ path: "/finish$", kind: "status", status: 502, count: 0 });
  assert.equal(await clickText(main, "button", "Finish capture"), true);
  await waitFor(async () => (await pageText(main)).includes("Your guide could not be finished"),
                { timeout: 60000, what: "the message of the failed finish" });
  const text = await pageText(main);
  assert.match(text, /Your guide could not be finished: the web service had an error \(502\)\. The web service holds 2 of its 2 steps and 0 wait/);
  assert.doesNotMatch(text, /\{"/, "no JSON for the user");
  // The capture is offered again, and Start begins nothing meanwhile.
  await waitFor(async () => (await pageText(main)).includes("Your last guide was not finished"), { what: "the offer" });
  assert.match(await pageText(main), /holds 2 of its 2 steps, 0 wait/);
  assert.equal(await main.evaluate(`document.querySelector(".capture-button").disabled`), true);
  assert.equal(await clickText(main, "button", "Start capture"), false);
  assert.ok(!session.opened().some((url) => url.endsWith(`/${guide.workspaceId}/zarn/${guide.id}`)), "the draft was opened");
  assert.notEqual((await session.state()).guides.find((g) => g.id === guide.id).status, "finished");

  await finishAgain(guide, [0, 1]);
  assert.equal(await main.evaluate(`!!document.querySelector(".capture-button.zv-button--loading")`), false);
});

// Every request hangs from the Finish click on: nothing lands, the last step
// included; once the service answers again, Finish it delivers every step.
test("a finish under a service that never answers is told truly; Finish it later delivers every step", { timeout: 420000 }, async () => {
  const guide = await startCapture(session, main);
  await makeSteps(main, 2);
  await waitFor(async () => (await session.state()).guides.find((g) => g.id === guide.id).steps.filter((s) => s.image).length === 2,
                { timeout: 30000, what: "the first two steps to land" });
  await session.fault({ path: "^/(v1/zarn|uploads)/", kind: "hang", count: 0 });
  assert.equal(await clickText(main, "button", "Finish capture"), true);
  // The messages of the earlier tests stay until closed: this one is told by its own words.
  await waitFor(async () => /could not be finished: the web service did not answer in time\. The web service holds 2 of its 3 steps; not sent yet, and kept on this computer: step 3\. Nothing is lost/
    .test(await pageText(main)), { timeout: 300000, interval: 1000, what: "the message of the unanswered finish" });
  await waitFor(async () => /Your last guide was not finished: the web service holds 2 of its 3 steps, 1 wait/.test(await pageText(main)),
                { what: "the offer" });
  assert.notEqual((await session.state()).guides.find((g) => g.id === guide.id).status, "finished");

  await finishAgain(guide, [0, 1, 2]);
});
