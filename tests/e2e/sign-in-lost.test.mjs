// A sign-in that runs out during a capture, end to end: the main window says
// so at once and signs in again from there, and the capture is finished with
// every step, no restart; account answers of the wrong shape leave the stored
// account and the menu as they were, and are told.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/sign-in-lost.test.mjs

import assert from "node:assert/strict";
import { test } from "node:test";

import { SERVICE, clickText, finishCapture, imageOrders, makeSteps, pageText, startCapture } from "./capture.mjs";
import { waitFor } from "./inspector.mjs";
import { main, session, signedInForTheseTests } from "./signed-in.mjs";
import { followed } from "./standin.mjs";

const SIGNED_OUT = "You were signed out; sign in again to finish your guide";
/** Past the refresh token's life too: the next request's refresh is refused with 401. */
const PAST_BOTH_TOKENS_S = 31 * 24 * 3600;

signedInForTheseTests();

const guideNow = async (guide) => (await session.state()).guides.find((g) => g.id === guide.id);
const moveClock = async (advanceSeconds) =>
  assert.equal((await fetch(`${SERVICE}/_standin/clock`, { method: "POST", body: JSON.stringify({ advanceSeconds }) })).status, 200);

/** "Sign in" in the main window's notice, then the user's part in the browser. */
async function signInAgain() {
  const before = session.opened().length;
  assert.equal(await clickText(main, "button", "Sign in"), true);
  const address = await waitFor(() => session.opened().slice(before).map(followed)
                                  .find((u) => u?.startsWith(`${SERVICE}/oauth/desktop?code=`)),
                                { what: "the sign-in page to be opened in the browser" });
  const released = await fetch(`${SERVICE}/oauth/desktop/release`, {
    method: "POST",
    headers: { "content-type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ code: new URL(address).searchParams.get("code") }),
  });
  assert.equal(released.status, 200);
  await waitFor(async () => !(await pageText(main)).includes(SIGNED_OUT), { timeout: 30000, what: "the notice to go" });
}

function assertNoInternalText(text) {
  assert.doesNotMatch(text, /Refresh token is empty|SignInLost|FinishFailure|HttpErrorResponse|\{"/, text);
}

test("the refresh refused mid-recording is told while recording; signing in again finishes the guide with every step",
     { timeout: 180000 }, async () => {
  const guide = await startCapture(session, main);
  await makeSteps(main, 2);
  await waitFor(async () => imageOrders(await guideNow(guide)).length === 2, { timeout: 30000, what: "steps 0 and 1 to land" });

  await moveClock(PAST_BOTH_TOKENS_S);
  await makeSteps(main, 2, { counted: 2 });
  await waitFor(async () => (await pageText(main)).includes(SIGNED_OUT), { timeout: 30000, what: "the signed-out notice" });
  const text = await pageText(main);
  assert.match(text, /4 Steps\s+kept on this computer/);
  assert.match(text, /Finish capture/, "the recording goes on");
  // The notice and its button fit the status area, over nothing else.
  assert.equal(await main.evaluate(`(() => { const s = document.querySelector(".status");
    return s.scrollHeight <= s.clientHeight && s.getBoundingClientRect().bottom <= s.nextElementSibling.getBoundingClientRect().top; })()`), true);
  assertNoInternalText(text);
  assert.deepEqual(imageOrders(await guideNow(guide)), [0, 1]);

  await signInAgain();
  await waitFor(async () => imageOrders(await guideNow(guide)).length === 4, { timeout: 30000, what: "steps 2 and 3 to land" });
  const { finished } = await finishCapture(session, main, guide);
  assert.equal(finished.status, "finished");
  // The last step is the one the stop makes.
  assert.deepEqual(imageOrders(finished), [0, 1, 2, 3, 4]);
  assertNoInternalText(await pageText(main));
});

test("signed out while the finish waits: signing in again finishes and opens the same guide", { timeout: 180000 }, async () => {
  await waitFor(async () => (await pageText(main)).includes("Capture a new Quorvel"), { what: "the ready main page" });
  const guide = await startCapture(session, main);
  await makeSteps(main, 1);
  await waitFor(async () => imageOrders(await guideNow(guide)).length === 1, { timeout: 30000, what: "step 0 to land" });

  // The last step's upload is the first request to find both tokens run out.
  await moveClock(PAST_BOTH_TOKENS_S);
  assert.equal(await clickText(main, "button", "Finish capture"), true);
  await waitFor(async () => (await pageText(main)).includes(SIGNED_OUT), { timeout: 60000, what: "the signed-out notice" });
  assertNoInternalText(await pageText(main));
  assert.notEqual((await guideNow(guide)).status, "finished");

  const guideUrl = `${SERVICE}/${guide.workspaceId}/zarn/${guide.id}`;
  await signInAgain();
  await waitFor(() => session.opened().includes(guideUrl), { timeout: 60000, what: "the finished guide to be opened" });
  const finished = await guideNow(guide);
  assert.equal(finished.status, "finished");
  assert.deepEqual(imageOrders(finished), [0, 1]);
  await waitFor(async () => (await pageText(main)).includes("Capture a new Quorvel"), { what: "the ready main page" });
});

test("account answers of the wrong shape change nothing stored, keep the menu whole and are told", { timeout: 180000 }, async () => {
  const stored = () => main.evaluate(`JSON.stringify(["user", "workspaces", "workspace_id", "last_workspace_id", "folder_id"]
    .map((key) => localStorage.getItem("quorvel|" + key)))`);
  const menuRows = () => main.evaluate(`[...document.querySelectorAll(".menu > *")]
    .map((row) => row.tagName === "ZV-DIVIDER" ? "---" : row.textContent.trim()).filter(Boolean)`);
  const before = await stored();
  const folder = await main.evaluate(`document.querySelector("app-folders-list .name")?.textContent.trim()`);
  assert.ok(folder, "a folder is shown");

  for (const [path, body] of [
    ["/workspaces", { 0: { id: 12 } }],
    ["/workspaces", [null]],
    ["/workspaces", ["a", "b"]],
    ["/workspaces", 42],
    ["/user", [{ id: 1 }]],
    ["/user", { lastWorkspaceId: 12 }],
  ]) {
    const what = `${path} answered ${JSON.stringify(body)}`;
    await session.clearFaults();
    // The page's own load at its start and the menu's reload both get it.
    await session.fault({ path: `^/v1${path}$`, method: "GET", kind: "body", body, count: 2 });
    await main.evaluate("window.__old = true, setTimeout(() => location.reload(), 50), true");
    await waitFor(() => main.evaluate(`!window.__old && !!document.querySelector("app-main")`).catch(() => false),
                  { timeout: 30000, what: "the page loaded again" });
    await waitFor(async () => (await pageText(main).catch(() => "")).includes("Your account could not be read"),
                  { timeout: 30000, what: `the notice for ${what}` });
    assert.equal(await stored(), before, what);
    assert.equal(await main.evaluate(`document.querySelector("app-folders-list .name")?.textContent.trim()`), folder, what);
    await main.evaluate(`document.querySelector("app-workspaces-list button.trigger").click(), true`);
    const rows = await waitFor(async () => {
      const shown = await menuRows();
      return shown.includes("Sign out") ? shown : null;
    }, { what: `the menu for ${what}` });
    assert.deepEqual(rows.slice(-4), ["About Quorvel", "Check for update", "---", "Sign out"], what);
    assert.ok(rows.includes("Local workspace"), `${what}: ${rows}`);
    assert.equal(await stored(), before, what);
  }
  await session.clearFaults();
});
