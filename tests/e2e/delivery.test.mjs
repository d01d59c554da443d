// Every step reaches the guide exactly once, whatever the video store and the
// service answer: a store that refuses a video keeps the capture until Finish
// it delivers it, and a service that took a step but answered late, or whose
// answer was lost, holds that step once.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/delivery.test.mjs

import assert from "node:assert/strict";
import { test } from "node:test";

import { SERVICE, clickText, finishCapture, imageOrders, makeSteps, pageText, startCapture } from "./capture.mjs";
import { waitFor } from "./inspector.mjs";
import { main, session, signedInForTheseTests } from "./signed-in.mjs";

signedInForTheseTests();

const uploadSettings = async (settings) => {
  const answer = await fetch(`${SERVICE}/_standin/uploads`, { method: "POST", headers: { "content-type": "application/json" },
                                                             body: JSON.stringify(settings) });
  assert.equal(answer.status, 200, await answer.text());
};
const guideOf = async (guide) => (await session.state()).guides.find((g) => g.id === guide.id);
const uploadsOf = async (guide) => (await session.state()).uploads.filter((u) => u.guideId === guide.id);
/** Each order id of the guide holds one step. */
const once = (finished) => Object.values(finished.stepsPerOrderId).every((count) => count === 1);

// Steps 0 to 2 pressed, with a scroll after the second press (the video of step 2), step 3 made at stop.
const refusals = [
  ["403: addresses signed with another secret", () => uploadSettings({ wrongSecret: true }), () => uploadSettings({ wrongSecret: false }), 403],
  ["400", () => session.fault({ path: "^/uploads/", method: "PUT", kind: "status", status: 400, count: 0 }), () => session.clearFaults(), 400],
  ["404", () => session.fault({ path: "^/uploads/", method: "PUT", kind: "status", status: 404, count: 0 }), () => session.clearFaults(), 404],
];
for (const [what, refuse, mend, status] of refusals) {
  test(`a store answering ${what} to the video: the capture is kept and told, and Finish it later sends the video`,
       { timeout: 180000 }, async () => {
    await refuse();
    let mended = false;
    try {
      const guide = await startCapture(session, main);
      await makeSteps(main, 3, { scrollAfter: [1] });
      assert.equal(await clickText(main, "button", "Finish capture"), true);
      // The messages of the earlier cases stay until closed: this one is told by its status.
      await waitFor(async () => (await pageText(main)).includes(`could not be finished: the video store refused a video (${status})`),
                    { timeout: 60000, what: "the message of the refused video" });
      const text = await pageText(main);
      assert.match(text, new RegExp(`refused a video \\(${status}\\)\\. The web service holds 3 of its 4 steps; ` +
                                    "not sent yet, and kept on this computer: the video of step 3\\."));
      assert.doesNotMatch(text, /saved/);
      await waitFor(async () => /Your last guide was not finished: the web service holds 3 of its 4 steps, 1 wait/.test(await pageText(main)),
                    { what: "the offer to finish it" });
      const draft = await guideOf(guide);
      assert.notEqual(draft.status, "finished");
      assert.equal(draft.steps.find((s) => s.orderId === 2)?.video, null, "no confirm for a refused video");
      // A new address was asked for once: two PUTs, refused by the store (or the switch in front of it).
      const refused = status === 403
        ? (await uploadsOf(guide)).flatMap((u) => u.puts ?? []).filter((p) => p.status === 403).length
        : (await session.faults())[0].acted;
      assert.equal(refused, 2);

      await mend();
      mended = true;
      assert.equal(await clickText(main, "button", "Finish it"), true);
      await waitFor(() => session.opened().some((u) => u.endsWith(`/${guide.workspaceId}/zarn/${guide.id}`)),
                    { timeout: 60000, what: "the finished guide to be opened" });
      const finished = await guideOf(guide);
      assert.equal(finished.status, "finished");
      assert.deepEqual(imageOrders(finished), [0, 1, 2, 3], JSON.stringify(finished.steps));
      assert.ok(once(finished), JSON.stringify(finished.stepsPerOrderId));
      const video = finished.steps.find((s) => s.orderId === 2).video;
      assert.equal(video?.status, "ready", JSON.stringify(finished.steps));
      // What reached the store was the whole file each time: no empty PUT, no part.
      const puts = (await uploadsOf(guide)).flatMap((u) => u.puts ?? []);
      assert.ok(puts.length > 0 && puts.every((p) => p.bytes === String(video.size) && p.contentRange === null), JSON.stringify(puts));
      await waitFor(async () => (await pageText(main)).includes("Capture a new Quorvel"), { what: "the idle main page" });
    } finally {
      if (!mended) await mend();
    }
  });
}

// The service takes step 1's image and answers only after 20 s, past the
// pages' 15 s limit of a try; it takes step 2's image and the link of step
// 2's video, and their answers are lost. Neither is added twice: the first is
// waited for, the others are sent again with the same Idempotency-Key.
test("a service that answers an upload late or loses its answer holds each step once", { timeout: 240000 }, async () => {
  const guide = await startCapture(session, main);
  await session.fault({ path: "/upload-image\\?orderId=1&", kind: "late", delayMs: 20000 });
  await session.fault({ path: "/upload-image\\?orderId=2&", kind: "lost" });
  await session.fault({ path: "/create-upload-video-link$", kind: "lost" });
  const linesBefore = session.serviceOutput().split("\n").length;
  await makeSteps(main, 4, { scrollAfter: [1] });

  const { stopMs, finished } = await finishCapture(session, main, guide, { timeout: 120000 });
  const faults = await session.faults();
  await session.clearFaults();
  console.log(`stop to guide opened with a late and lost answers: ${stopMs} ms`);
  assert.deepEqual(faults.map((f) => f.acted), [1, 1, 1]);
  assert.equal(finished.status, "finished");
  assert.deepEqual(imageOrders(finished), [0, 1, 2, 3, 4], JSON.stringify(finished.steps));
  assert.ok(once(finished), JSON.stringify(finished.stepsPerOrderId));
  assert.equal(finished.steps.find((s) => s.orderId === 2).video?.status, "ready", JSON.stringify(finished.steps));
  // The stand-in logs a request as its answer leaves, so a lost one goes unlogged: one line per
  // image and one for the link, each lost one's second try included; the late one was not sent again.
  const requests = session.serviceOutput().split("\n").slice(linesBefore - 1);
  const count = (pattern) => requests.filter((line) => pattern.test(line)).length;
  assert.equal(count(/^POST \/v1\/zarn\/[^/]+\/upload-image /), 5, requests.join("\n"));
  assert.equal(count(/^POST \/v1\/zarn\/[^/]+\/[^/]+\/create-upload-video-link /), 1, requests.join("\n"));
  assert.doesNotMatch(await pageText(main), /missing/);
});
