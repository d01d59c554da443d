// Step uploads end to end that the other captures do not reach: a step video
// far larger than any held in memory goes through with the program's memory
// about where a short one leaves it, and a network that drops out in the
// middle of a capture loses no step.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/uploads.test.mjs

import assert from "node:assert/strict";
import { test } from "node:test";

import { SERVICE, finishCapture, imageOrders, makeSteps, pageText, sleep, startCapture } from "./capture.mjs";
import { waitFor } from "./inspector.mjs";
import { main, session, signedInForTheseTests } from "./signed-in.mjs";
import { uploadStepVideo } from "./step-video.mjs";

const MB = 1024 * 1024;

signedInForTheseTests();

const landed = async (guide, orderId) =>
  (await session.state()).guides.find((g) => g.id === guide.id)?.steps.some((s) => s.orderId === orderId && s.image);

// 2 GB: a ten-minute video slide at the encoder's rate (the whole-file read
// of old took 1.5 GB of memory for 200 MB and aborted the program at 1.65 GB).
test("a step video of 2 GB uploads with the program's memory within 100 MB of a short one's", { timeout: 480000 }, async () => {
  const guide = await startCapture(session, main);
  await makeSteps(main, 2);
  await waitFor(() => landed(guide, 1), { timeout: 30000, what: "the image of step 1" });

  const short = await uploadStepVideo(session, main, guide, 0, 10 * MB);
  const large = await uploadStepVideo(session, main, guide, 1, 2048 * MB, { timeout: 400000 });
  console.log(`10 MB video: ${short.ms} ms, peak ${short.peak.total.toFixed(0)} MB ${JSON.stringify(short.peak.figures)}`);
  console.log(`2 GB video: ${large.ms} ms, peak ${large.peak.total.toFixed(0)} MB ${JSON.stringify(large.peak.figures)}`);
  assert.equal(large.size, 2048 * MB);
  assert.ok(large.peak.total - short.peak.total < 100,
            `peak ${large.peak.total.toFixed(0)} MB with the large video against ${short.peak.total.toFixed(0)} MB`);

  const { finished } = await finishCapture(session, main, guide);
  assert.equal(finished.status, "finished");
  const video = finished.steps.find((s) => s.orderId === 1 && s.video)?.video;
  assert.equal(video?.size, 2048 * MB, JSON.stringify(finished.steps));
});

// Both kinds of store behind the upload address, with a video past 8 MiB whose
// first PUT loses its connection: neither has shown that it resumes, so each
// gets the whole file again, and nothing less ever reaches it (to a store that
// takes whole PUTs only, an empty status request or a part would replace the
// video); either way the store ends up with the whole video.
for (const whole of [false, true]) {
  test(`a 20 MB step video reaches a store that ${whole ? "takes whole PUTs only" : "resumes"} whole, after a lost connection`,
       { timeout: 180000 }, async () => {
    const call = async (path, body) => {
      const answer = await fetch(`${SERVICE}${path}`, { method: "POST", headers: { "content-type": "application/json" },
                                                        body: JSON.stringify(body) });
      assert.equal(answer.status, 200, await answer.text());
    };
    await call("/_standin/uploads", { whole });
    try {
      const guide = await startCapture(session, main);
      await makeSteps(main, 1);
      await waitFor(() => landed(guide, 0), { timeout: 30000, what: "the image of step 0" });
      await session.fault({ path: "^/uploads/", method: "PUT", kind: "drop", count: 1 });
      const video = await uploadStepVideo(session, main, guide, 0, 20 * MB);
      assert.equal(video.size, 20 * MB);
      assert.equal((await session.faults())[0].acted, 1, "the first PUT lost its connection");
      const { finished } = await finishCapture(session, main, guide);
      assert.equal(finished.steps.find((s) => s.orderId === 0)?.video?.size, 20 * MB, JSON.stringify(finished.steps));
      // The dropped PUT never reached the store's route; every PUT that did was the whole file.
      const puts = (await session.state()).uploads.filter((u) => u.guideId === guide.id).flatMap((u) => u.puts ?? []);
      assert.ok(puts.length >= 1 && puts.every((p) => p.bytes === String(20 * MB) && p.contentRange === null), JSON.stringify(puts));
    } finally {
      await session.clearFaults();
      await call("/_standin/uploads", { whole: false });
    }
  });
}

// The drop lasts 15 s here (each step's tries wait out the same outage a
// minute long would); the recorder's unit tests take a 60 s one on a fake clock.
test("the service out of reach for a while in the middle of a capture: every step lands once, and the user sees the wait",
     { timeout: 300000 }, async () => {
  const guide = await startCapture(session, main);
  await makeSteps(main, 2);
  // Every request to the service and its upload address loses its connection.
  await session.fault({ path: "^/(v1/zarn|uploads)/", kind: "drop", count: 0 });
  const dropped = Date.now();
  await makeSteps(main, 3, { scrollAfter: [0], counted: 2 });
  await waitFor(async () => (await pageText(main)).includes("Uploads are waiting for the network"),
                { timeout: 30000, what: "the notice that uploads wait" });
  await sleep(Math.max(0, 15000 - (Date.now() - dropped)));
  await session.clearFaults();
  await waitFor(async () => !(await pageText(main)).includes("Uploads are waiting for the network"),
                { timeout: 30000, what: "the notice to go" });

  const { finished } = await finishCapture(session, main, guide);
  assert.equal(finished.status, "finished");
  // Steps 0 to 4 and the last step made at stop, each exactly once.
  assert.deepEqual(imageOrders(finished), [0, 1, 2, 3, 4, 5], JSON.stringify(finished.steps));
  assert.doesNotMatch(await pageText(main), /missing/);
});
