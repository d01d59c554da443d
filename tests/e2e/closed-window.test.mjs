// A recorded window whose program is killed mid-capture: the recording panel
// says the window was closed (and still fits its window), the core's log
// says it once, a press makes no step, and the panel's Complete finishes the
// guide with the steps made before and opens it.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/closed-window.test.mjs

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { test } from "node:test";

import { clickText, imageOrders, pageText, press, SERVICE, sleep, xdotool } from "./capture.mjs";
import { waitFor } from "./inspector.mjs";
import { main, session, signedInForTheseTests } from "./signed-in.mjs";

signedInForTheseTests();

const TITLE = "Quorvel closed window test";

test("a recorded window that is closed is told on the panel, and Complete finishes the guide", { timeout: 180000 },
     async () => {
  const recorded = spawn("xmessage", ["-geometry", "600x400+300+200", "-title", TITLE, "recorded"], { stdio: "ignore" });
  try {
    const id = await waitFor(() => {
      try {
        return xdotool("search", "--name", TITLE).toString().trim().split("\n")[0];
      } catch {
        return null; // not mapped yet
      }
    }, { what: "the window to record" });
    // Xt programs do not say whose their window is; the window list wants to know.
    execFileSync("xprop", ["-id", id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", String(recorded.pid)]);

    await waitFor(() => clickText(main, "button", "Start capture"), { what: "the Start capture button" });
    const picker = await session.program.inspector.pageOfWindow("qv_target_picker");
    const card = `[...document.querySelectorAll("app-preview-card")].find((c) => c.textContent.includes(${JSON.stringify(TITLE)}))`;
    await waitFor(() => picker.evaluate(`!!${card}`), { timeout: 30000, what: "the window's card" });
    await picker.evaluate(`${card}.click(), true`);
    await waitFor(() => clickText(picker, "button", "Select"), { what: "the Select button" });
    await waitFor(async () => (await pageText(main)).includes("recorded on your Quorvel"),
                  { timeout: 30000, what: "the recording to start" });
    const guide = await waitFor(async () => (await session.state()).guides.find((g) => g.status !== "finished"),
                                { what: "the guide to be created" });
    const panel = await session.program.inspector.pageOfWindow("qv_recording_panel");

    await sleep(1000); // the first image of the window
    const at = xdotool("getwindowgeometry", "--shell", id).toString();
    const [x, y] = ["X", "Y"].map((k) => Number(new RegExp(`^${k}=(\\d+)`, "m").exec(at)[1]) + 150);
    await press(x, y);
    await waitFor(async () => /\b1 Steps/.test(await pageText(main)), { timeout: 20000, what: "the first step" });

    recorded.kill("SIGKILL");
    await waitFor(async () => (await pageText(panel)).includes("Window closed"), { what: "the panel's note" });
    const fits = await panel.evaluate(`(() => {
      const inside = (e) => { const r = e.getBoundingClientRect(); return r.left >= 0 && r.top >= 0 &&
        r.right <= document.documentElement.clientWidth + 1 && r.bottom <= document.documentElement.clientHeight + 1; };
      return [...document.querySelectorAll("[data-target-gone], kelvane-panel-button button")].every(inside);
    })()`);
    assert.equal(fits, true, "the note or a button leaves the panel");

    await press(x, y); // where the window was: no step
    await sleep(1000);
    assert.match(await pageText(main), /\b1 Steps/);

    const guideUrl = `${SERVICE}/${guide.workspaceId}/zarn/${guide.id}`;
    await panel.evaluate(`setTimeout(() => document.querySelector("kelvane-panel-button.complete button").click(), 100), true`);
    await waitFor(() => session.opened().includes(guideUrl), { timeout: 60000, what: "the finished guide to be opened" });
    const finished = (await session.state()).guides.find((g) => g.id === guide.id);
    assert.equal(finished.status, "finished");
    assert.deepEqual(imageOrders(finished), [0], "the step made before the window went, and none after");
    const missing = session.program.output().match(/Window \d+ not found/g) ?? [];
    assert.equal(missing.length, 1, "the missing window is logged once");
  } finally {
    recorded.kill("SIGKILL");
  }
});
