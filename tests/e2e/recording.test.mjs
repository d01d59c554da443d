// One whole capture, end to end: the real program signs in at the local
// stand-in of the guide web service through the browser hand-off, records
// the screen while real presses and wheel turns are made on it, and the
// finished guide on the service holds every step; its address is opened.
//
// The browser is a stand-in too (standin.mjs).
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/recording.test.mjs

import assert from "node:assert/strict";
import { readdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { press, sleep, startCapture, xdotool } from "./capture.mjs";
import { startProgram, temporaryHome, waitFor } from "./inspector.mjs";
import { browserStandIn, clickText, openedUrls, pageText, SERVICE, signIn, startService, tearDown } from "./standin.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");

let home, service, program;
const opened = () => openedUrls(home);
const state = () => service.state();

before(async () => {
  process.umask(0o022);  // the program inherits it: its own files must still be private
  home = temporaryHome();
  service = await startService(home);
  program = await startProgram(executable, { env: browserStandIn(home) });
});

after(() => tearDown({ program, service, home }));

test("sign in, record the screen with presses and scrolling, and get the finished guide", { timeout: 240000 }, async () => {
  const main = await program.inspector.pageOfWindow("main");
  await signIn(main, home);
  // The tokens are not left in web storage.
  assert.equal(await main.evaluate(`Object.keys(localStorage).some((k) => k.endsWith("_token"))`), false);

  // The picker: the first screen; after the countdown the recording runs and the panel is up.
  const guide = await startCapture({ program, state }, main);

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

  // The recording's files and the log are the user's alone (the program runs
  // under umask 022); looked at before the finish, which removes the files.
  const steps = join(home.cache, "quorvel", "zarn");
  const files = await waitFor(() => {
    const names = readdirSync(steps);
    return names.some((f) => f.endsWith(".webp")) && names.some((f) => f.endsWith(".mp4")) && names;
  }, { what: "a step image and a step video on disk" });
  const mode = (path) => statSync(path).mode & 0o777;
  assert.equal(mode(steps), 0o700);
  for (const file of files) assert.equal(mode(join(steps, file)), 0o600, file);
  const log = join(home.state, "quorvel", "quorvel.log");
  assert.equal(mode(log), 0o600);
  assert.equal(mode(dirname(log)), 0o700);

  // Finish: the last step is made, every upload lands, the guide opens.
  assert.equal(await clickText(main, "button", "Finish capture"), true);
  const guideUrl = `${SERVICE}/${guide.workspaceId}/zarn/${guide.id}`;
  await waitFor(() => opened().includes(guideUrl), { timeout: 90000, what: "the finished guide to be opened" });

  const finished = (await state()).guides.find((g) => g.id === guide.id);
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
