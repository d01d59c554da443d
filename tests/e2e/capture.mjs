// One signed-in program against the local stand-in of the guide web service,
// and whole captures made through its pages as a user makes them. Used by the
// end-to-end tests and by the stop-time figure (bench/stop_to_open.mjs).

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";

import { startProgram, temporaryHome, waitFor } from "./inspector.mjs";
import { browserStandIn, clickText, openedUrls, pageText, SERVICE, signIn as signInAs, startService,
         tearDown } from "./standin.mjs";

export { clickText, pageText, SERVICE };

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const xdotool = (...args) => execFileSync("xdotool", args.map(String));

// A press held as long as a hand holds it: the input poller looks every 50 ms.
export async function press(x, y) {
  xdotool("mousemove", x, y);
  xdotool("mousedown", "1");
  await sleep(200);
  xdotool("mouseup", "1");
}

/**
 * The program's environment with the waits a test would sit through
 * shortened (QUORVEL_TEST_LIMITS): `stallMs` in place of the stall limit of
 * a minute, `outageMs` in place of the outage allowance of 75 s. A test of
 * both keeps their ratio, so that the same tries are made.
 */
export const shortWaits = ({ stallMs, outageMs }) => ({
  QUORVEL_TEST_LIMITS: [["stall", stallMs], ["outage", outageMs]].filter(([, ms]) => ms).map((pair) => pair.join("="))
    .join(","),
});

/**
 * The stand-in on a free port and the program, with a private home (handed
 * to `beforeStart` before the program starts) and `env` besides; `stop()`
 * ends both.
 */
export async function startSession(executable, { beforeStart, env = {} } = {}) {
  const home = temporaryHome();
  beforeStart?.(home);
  const service = await startService(home);
  const program = await startProgram(executable, { env: { ...browserStandIn(home), ...env } });

  const call = async (method, path, body) => {
    const answer = await fetch(`${SERVICE}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.equal(answer.status, 200, `${method} ${path}: ${await answer.clone().text()}`);
    return answer.json();
  };
  return {
    home,
    program,
    opened: () => openedUrls(home),
    state: () => call("GET", "/_standin/state"),
    fault: (rule) => call("POST", "/_standin/faults", rule),
    faults: () => call("GET", "/_standin/faults"),
    clearFaults: () => call("DELETE", "/_standin/faults"),
    serviceOutput: () => service.output(),
    stop: (failed) => tearDown({ program, service, home }, failed),
  };
}

/** Signs in through the browser hand-off; answers the main page's session. */
export async function signIn(session) {
  const main = await session.program.inspector.pageOfWindow("main");
  await signInAs(main, session.home);
  return main;
}

/** Picks the first screen and waits until it records; answers the new guide. */
export async function startCapture(session, main) {
  await waitFor(() => clickText(main, "button", "Start capture"), { what: "the Start capture button" });
  const picker = await session.program.inspector.pageOfWindow("qv_target_picker");
  await waitFor(() => picker.evaluate(`document.querySelectorAll("app-preview-card").length > 0`),
                { timeout: 30000, what: "the picker's cards" });
  await picker.evaluate(`document.querySelector("app-preview-card").click(), true`);
  await waitFor(() => clickText(picker, "button", "Select"), { what: "the Select button" });
  await waitFor(async () => (await pageText(main)).includes("recorded on your Quorvel"),
                { timeout: 30000, what: "the recording to start" });
  const guide = await waitFor(async () => (await session.state()).guides.find((g) => g.status !== "finished"),
                              { what: "the guide to be created" });
  await session.program.inspector.pageOfWindow("qv_recording_panel");
  return guide;
}

/** Where the n-th press of a capture goes: spread over the middle of the screen, away from the panel. */
export const pressPoint = (n) => [500 + (n % 5) * 180, 350 + (Math.floor(n / 5) % 4) * 120];

/**
 * Makes `presses` steps (waiting for each to be counted), with wheel turns
 * after the presses listed in `scrollAfter`, so those steps get a video;
 * `counted` steps of the capture are there already.
 */
export async function makeSteps(main, presses, { scrollAfter = [], counted = 0 } = {}) {
  await sleep(1000);
  for (let n = 0; n < presses; n++) {
    await press(...pressPoint(counted + n));
    await waitFor(async () => new RegExp(`\\b${counted + n + 1} Steps`).test(await pageText(main)),
                  { timeout: 20000, interval: 50, what: `step ${n + 1}` });
    if (scrollAfter.includes(n)) {
      for (let i = 0; i < 12; ++i) {
        xdotool("click", "5");
        await sleep(150);
      }
    }
  }
}

/** The order numbers of a guide's steps that have their image, in the guide's order. */
export const imageOrders = (guide) => guide.steps.filter((s) => s.image).map((s) => s.orderId);

/** "Finish capture", then the wait until the finished guide is opened; answers the time it took and the guide. */
export async function finishCapture(session, main, guide, { timeout = 90000 } = {}) {
  const guideUrl = `${SERVICE}/${guide.workspaceId}/zarn/${guide.id}`;
  const openedBefore = session.opened().filter((u) => u === guideUrl).length;
  assert.equal(await clickText(main, "button", "Finish capture"), true);
  await waitFor(() => session.opened().filter((u) => u === guideUrl).length > openedBefore,
                { timeout, interval: 20, what: "the finished guide to be opened" });
  // From the click as the page made it: timers of a minimised window may fire late.
  const stopMs = Date.now() - (await main.evaluate("window.__clickedAt"));
  const finished = (await session.state()).guides.find((g) => g.id === guide.id);
  return { stopMs, guideUrl, finished };
}
