// Quick presses while every core but one is busy, through the whole road
// (signed in, screen capture, recording panel, uploads to the stand-in):
// every press is one step of the finished guide, in order, and the stop adds
// its last step.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/busy.test.mjs

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { availableParallelism } from "node:os";
import { after, before, test } from "node:test";

import { finishCapture, imageOrders, pageText, pressPoint, signIn, sleep, startCapture, startSession, xdotool }
  from "./capture.mjs";
import { waitFor } from "./inspector.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");

let session;
before(async () => {
  session = await startSession(executable);
});
after(() => session?.stop(process.exitCode));

// A busy loop on every core but one, until `stop`.
function busyCores() {
  const loops = Array.from({ length: Math.max(1, availableParallelism() - 1) }, () =>
    spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
  return { stop: () => loops.forEach((loop) => loop.kill()) };
}

test("quick presses on a busy machine each make one step of the guide", { timeout: 240000 }, async () => {
  const main = await signIn(session);
  const guide = await startCapture(session, main);
  await sleep(1000); // the first image of the target

  const presses = 40;
  const busy = busyCores();
  try {
    for (let n = 0; n < presses; n++) {
      // Shorter than the poller's look, and no wait for the step to be counted.
      xdotool("mousemove", ...pressPoint(n), "mousedown", "1", "sleep", "0.02", "mouseup", "1");
      await sleep(30);
    }
    await waitFor(async () => new RegExp(`\\b${presses} Steps`).test(await pageText(main)),
                  { timeout: 120000, interval: 200, what: `${presses} steps on the main page` });
  } finally {
    busy.stop();
  }

  const { finished } = await finishCapture(session, main, guide, { timeout: 180000 });
  assert.deepEqual(imageOrders(finished), Array.from({ length: presses + 1 }, (_, n) => n),
                   "one step a press, and the last one at the stop");
  assert.doesNotMatch(session.program.output(), /Press given up/);
});
