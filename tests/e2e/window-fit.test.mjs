// Every window's page fits its window with the fonts this machine has: the
// main window signed out and signed in, the target picker, the recording
// panel, the permissions window and About. Nothing is clipped: no visible
// element's box leaves the window's content area (inside a scrolling part
// of a page, the scrolling part itself must fit).
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/window-fit.test.mjs

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startProgram, temporaryHome, waitFor } from "./inspector.mjs";
import { browserStandIn, pageText, signIn, startService, tearDown } from "./standin.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");

let home, service, program, main;

before(async () => {
  home = temporaryHome();
  service = await startService(home);
  program = await startProgram(executable, { env: browserStandIn(home) });
  main = await program.inspector.pageOfWindow("main");
});

after(() => tearDown({ program, service, home }));

// Measured in the page once its fonts are in: the elements whose box leaves
// the viewport, and the viewport's size.
const MEASURE = `(async () => {
  await document.fonts.ready;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const width = document.documentElement.clientWidth;
  const height = document.documentElement.clientHeight;
  const scrolls = (e) => e !== document.documentElement && e !== document.body &&
    /(auto|scroll)/.test(getComputedStyle(e).overflowX + getComputedStyle(e).overflowY);
  const insideScrolling = (e) => {
    for (let p = e.parentElement; p; p = p.parentElement) if (scrolls(p)) return true;
    return false;
  };
  const describe = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === "string" ? "." +
    e.className.trim().split(/\\s+/).slice(0, 3).join(".") : "") + " " + JSON.stringify((e.innerText || "").slice(0, 40));
  const clipped = [];
  for (const e of document.body.querySelectorAll("*")) {
    const style = getComputedStyle(e);
    if (style.visibility === "hidden" || e.getClientRects().length === 0 || insideScrolling(e)) continue;
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    if (r.left < -1 || r.top < -1 || r.right > width + 1 || r.bottom > height + 1)
      clipped.push(describe(e) + " at " + [r.left, r.top, r.right, r.bottom].map(Math.round).join(","));
  }
  return { width, height, clipped, fonts: [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family) };
})()`;

async function assertFits(session, what) {
  const { width, height, clipped, fonts } = await session.evaluate(MEASURE);
  assert.ok(width > 0 && height > 0, `${what}: no viewport`);
  assert.ok(fonts.includes("Inter Variable"), `${what}: the pages' own font is not in use (${fonts})`);
  assert.deepEqual(clipped, [], `${what} (${width}x${height}) clips`);
}

test("the main window fits signed out and signed in", async () => {
  await waitFor(async () => (await pageText(main)).includes("Create an account"), { what: "the sign-in page" });
  await assertFits(main, "the sign-in page");
  // The automatic update check asked the stand-in, which has no release: no error in the header.
  await waitFor(() => service.output().includes("GET /desktop/update 204"), { what: "the update check" });
  assert.ok(!(await pageText(main)).includes("Error. Please try again."), await pageText(main));
  await signIn(main, home);
  await waitFor(async () => (await pageText(main)).includes("Unsorted"), { what: "the folder choice" });
  await assertFits(main, "the main page");
});

test("every secondary window fits", async () => {
  const windows = [
    { window: { CaptureTargetPicker: {} }, label: "qv_target_picker", ready: `document.querySelectorAll("app-preview-card").length > 0` },
    { window: { RecordingPanel: {} }, label: "qv_recording_panel", ready: `document.body.innerText.trim().length > 0` },
    { window: "PermissionsSettings", label: "qv_permissions_settings", ready: `document.body.innerText.trim().length > 0` },
    { window: "About", label: "qv_about", ready: `document.body.innerText.includes("0.5.5")` },
  ];
  for (const { window, label, ready } of windows) {
    assert.deepEqual(await main.invoke("show_window", { window }), { ok: true, value: null }, label);
    const page = await program.inspector.pageOfWindow(label);
    await waitFor(() => page.evaluate(ready), { timeout: 30000, what: `the content of ${label}` });
    await assertFits(page, label);
  }
});
