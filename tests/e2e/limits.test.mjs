// Failures the user is told of when they happen, end to end: a sign-in the
// web service never answers ends with a sentence, a finish that fails leaves
// the main page ready with a readable message and opens nothing, a step that
// cannot be saved shows on the recording panel during the capture.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/limits.test.mjs

import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { clickText, finishCapture, imageOrders, makeSteps, pageText, press, pressPoint, signIn, startCapture,
         startSession } from "./capture.mjs";
import { waitFor } from "./inspector.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");

let session;
before(async () => {
  session = await startSession(executable);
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
  // The step folder gone, a file in its place: the next step has nowhere to go.
  const zarn = join(session.home.cache, "quorvel", "zarn");
  rmSync(zarn, { recursive: true, force: true });
  writeFileSync(zarn, "");
  await press(...pressPoint(1));
  const lost = await waitFor(() => panel.evaluate(`document.querySelector("[data-unsaved]")?.textContent.trim()`),
                             { timeout: 20000, what: "the panel to tell of the lost step" });
  // Only that step's image had nowhere to go (no step has a video: nothing scrolled).
  assert.equal(lost, "1 lost");
  assert.match(await panel.evaluate(`document.querySelector("[data-unsaved]").title`),
               /^1 of the 2 steps could not be saved on this computer/);
  rmSync(zarn, { force: true });
  mkdirSync(zarn);

  const { finished } = await finishCapture(session, main, guide);
  assert.equal(finished.status, "finished");
  await waitFor(async () => /\d steps? (is|are) missing/.test(await pageText(main)), { what: "the missing steps at the end" });
});

// Last: its guide stays a draft, which a later capture's helper would take for its own.
test("a finish that fails leaves the main page ready, says what failed, and opens nothing", { timeout: 120000 }, async () => {
  const guide = await startCapture(session, main);
  await makeSteps(main, 1);
  await session.fault({ path: "/finish$", kind: "status", status: 502, count: 0 });
  const guideUrl = `/${guide.workspaceId}/zarn/${guide.id}`;
  assert.equal(await clickText(main, "button", "Finish capture"), true);
  await waitFor(async () => (await pageText(main)).includes("Your guide could not be finished"),
                { timeout: 60000, what: "the message of the failed finish" });
  const text = await pageText(main);
  assert.match(text, /Your guide could not be finished: the web service had an error \(502\)\. Its steps are saved as a draft/);
  assert.doesNotMatch(text, /\{"/, "no JSON for the user");
  await waitFor(async () => (await pageText(main)).includes("Capture a new Quorvel"), { what: "the ready main page" });
  assert.equal(await main.evaluate(`!!document.querySelector(".capture-button.zv-button--loading")`), false);
  assert.ok(!session.opened().some((url) => url.endsWith(guideUrl)), "the unfinished guide was opened");
  const kept = (await session.state()).guides.find((g) => g.id === guide.id);
  assert.notEqual(kept.status, "finished");
  await session.clearFaults();
});
