// One whole capture, end to end: the real program signs in at the local
// stand-in of the guide web service through the browser hand-off, records
// the screen while real presses and wheel turns are made on it, and the
// finished guide on the service holds every step; its address is opened.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/recording.test.mjs

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { finishCapture, pageText, press, signIn, sleep, startCapture, startSession, xdotool } from "./capture.mjs";
import { waitFor } from "./inspector.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");

let session;
before(async () => (session = await startSession(executable)));
after(() => session?.stop(process.exitCode));

test("sign in, record the screen with presses and scrolling, and get the finished guide", { timeout: 240000 }, async () => {
  const main = await signIn(session);
  // The tokens are not left in web storage.
  assert.equal(await main.evaluate(`Object.keys(localStorage).some((k) => k.endsWith("_token"))`), false);

  // The picker: choose the first screen. Countdown, then the recording runs and the panel is up.
  const guide = await startCapture(session, main);

  // Two presses, and wheel turns between them, on the recorded screen.
  await sleep(1000);
  await press(700, 500);
  await waitFor(async () => /1 Steps/.test(await pageText(main)), { timeout: 20000, what: "the first step" });
  for (let i = 0; i < 12; ++i) {
    xdotool("click", "5");
    await sleep(150);
  }
  await press(900, 600);
  await waitFor(async () => /2 Steps/.test(await pageText(main)), { timeout: 20000, what: "the second step" });
  await sleep(1500);

  // Finish: the last step is made, every upload lands, the guide opens.
  const { finished, guideUrl } = await finishCapture(session, main, guide);
  assert.equal(finished.status, "finished");
  assert.ok(finished.steps.length >= 3, `steps: ${JSON.stringify(finished.steps)}`);
  const orders = finished.steps.map((s) => s.orderId);
  assert.deepEqual(orders, [...orders].sort((a, b) => a - b));
  // Every step has its image; the scrolled step carries a video.
  assert.ok(finished.steps.every((s) => s.image || s.video), JSON.stringify(finished.steps));
  assert.ok(finished.steps.some((s) => s.video), `no step has a video: ${JSON.stringify(finished.steps)}`);
  assert.equal((await fetch(guideUrl)).status, 200);
  await waitFor(async () => (await pageText(main)).includes("Capture a new Quorvel"), { what: "the idle main page" });
});
