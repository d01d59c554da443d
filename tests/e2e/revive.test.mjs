// After a crash nothing is lost: the pages come back when their web process
// is killed during a capture and finish it with every step, and a capture
// cut off by a kill -9 of the program is offered at the next start, to be
// finished from the step files on disk or discarded.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/revive.test.mjs

import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";

import { clickText, finishCapture, imageOrders, makeSteps, pageText, press, pressPoint, startCapture } from "./capture.mjs";
import { startProgram, temporaryHome, waitFor } from "./inspector.mjs";
import { browserStandIn, openedUrls, SERVICE, signIn, startService, tearDown } from "./standin.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");

const home = temporaryHome();
const service = await startService(home);
let program = await startProgram(executable, { env: browserStandIn(home) });
after(() => tearDown({ program, service, home }));

// The session helpers of capture.mjs, over the program running now.
const session = {
  home,
  get program() { return program; },
  state: () => service.state(),
  opened: () => openedUrls(home),
};
const call = async (method, path, body) => {
  const answer = await fetch(`${SERVICE}${path}`, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(answer.status, 200, `${method} ${path}`);
};

const cacheFolder = join(home.cache, "quorvel");
const stepFolder = join(cacheFolder, "zarn");
const recordFile = join(cacheFolder, "capture.json");
const record = () => (existsSync(recordFile) ? JSON.parse(readFileSync(recordFile, "utf8")) : null);
const stepImages = () => (existsSync(stepFolder) ? readdirSync(stepFolder).filter((f) => /^\d+\.webp$/.test(f)) : [])
  .map((f) => Number.parseInt(f, 10)).sort((a, b) => a - b);
const range = (n) => [...Array(n).keys()];

/** Until the record holds each of the steps as uploaded: what the core will not send again. */
const uploadsRecorded = (steps) => waitFor(() => {
  const kept = record()?.steps ?? [];
  return range(steps).every((n) => kept.find((s) => s.step_num === n)?.pages?.screenshotStatus === "uploaded");
}, { timeout: 30000, what: `the uploads of ${steps} steps in the capture's record` });

/** The main page of the program running now, signed in (again, without a keyring to keep the tokens). */
async function mainPage() {
  const main = await program.inspector.pageOfWindow("main", { timeout: 30000 });
  const path = await waitFor(async () => {
    const where = await main.evaluate("location.pathname");
    return (where === "/login" || (await pageText(main)).includes("Start capture") ||
            (await pageText(main)).includes("did not end")) && where;
  }, { timeout: 30000, what: "the main window's first page" });
  if (path === "/login") {
    writeFileSync(home.opened, "");  // the sign-in takes the code the browser is handed now
    await signIn(main, home);
  }
  return main;
}

/** Kills the program outright, as a crash would, and starts it again on the same home. */
async function killAndRestart() {
  program.child.kill("SIGKILL");
  await program.stop();
  program = await startProgram(executable, { env: browserStandIn(home) });
  return mainPage();
}

function webProcesses(pid) {
  const mark = `WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:${program.port}\0`;
  return readdirSync("/proc").filter((entry) => {
    if (!/^\d+$/.test(entry) || Number(entry) === pid) return false;
    try {
      return readFileSync(`/proc/${entry}/cmdline`, "latin1").includes("WebKitWebProcess") &&
             readFileSync(`/proc/${entry}/environ`, "latin1").includes(mark);
    } catch {
      return false;
    }
  }).map(Number);
}

test("the pages' web process killed during a capture: the pages come back and the capture is finished with every step", { timeout: 240000 }, async () => {
  let main = await mainPage();
  const guide = await startCapture(session, main);
  await makeSteps(main, 2);
  await uploadsRecorded(2);

  const killed = webProcesses(program.child.pid);
  assert.ok(killed.length > 0, "no web process found");
  for (const pid of killed) process.kill(pid, "SIGKILL");
  await waitFor(() => program.output().includes("loading its page again"), { what: "the reload in the log" });
  program.inspector.closeAll();
  main = await program.inspector.pageOfWindow("main", { timeout: 30000 });
  await waitFor(async () => /2 Steps/.test(await pageText(main)) && (await pageText(main)).includes("recorded on your Quorvel"),
                { timeout: 30000, what: "the main page back with its 2 steps" });
  const panel = await program.inspector.pageOfWindow("qv_recording_panel", { timeout: 30000 });
  await waitFor(async () => /2\s+steps/.test(await pageText(panel)), { what: "the panel back with its 2 steps" });

  // The capture goes on: a paused press makes nothing, after the resume presses make steps.
  const pauseButton = `document.querySelector("kelvane-panel-button.pause button").click(), true`;
  const paused = async () => (await main.invoke("get_capture_state", {})).value?.paused;
  await panel.evaluate(pauseButton);
  await waitFor(async () => (await paused()) === true, { what: "the capture to be paused" });
  const [x, y] = pressPoint(7);
  const pressLine = `[clicked] Clicked (${x}, ${y})`;
  const pressesSeen = () => program.output().split(pressLine).length - 1;
  const seenBefore = pressesSeen();
  await press(x, y);
  // The press reached the screenshot path, which takes a paused press no further.
  await waitFor(() => pressesSeen() > seenBefore, { what: "the paused press to reach the screenshot path" });
  assert.match(await pageText(main), /2 Steps/, "a press while paused made a step");
  await panel.evaluate(pauseButton);  // Resume
  await waitFor(async () => (await paused()) === false, { what: "the capture to be resumed" });
  for (const n of [2, 3]) {
    await press(...pressPoint(n));
    await waitFor(async () => new RegExp(`\\b${n + 1} Steps`).test(await pageText(main)),
                  { timeout: 20000, interval: 50, what: `step ${n + 1}` });
  }

  const { finished } = await finishCapture(session, main, guide);
  assert.equal(finished.status, "finished");
  // Steps 0 to 3 and the last step made at stop, each exactly once.
  assert.deepEqual(imageOrders(finished), range(5), JSON.stringify(finished.steps));
  await waitFor(async () => (await pageText(main)).includes("Capture a new Quorvel"), { what: "the idle main page" });
  assert.equal(record(), null, "the record of the finished capture is left");
});

test("a capture cut off by kill -9 is finished at the next start from its steps on disk", { timeout: 240000 }, async () => {
  let main = await mainPage();
  const guide = await startCapture(session, main);
  await makeSteps(main, 2);
  await uploadsRecorded(2);
  // The next steps are saved but their uploads never answer: only the disk has them.
  await call("POST", "/_standin/faults", { path: "/upload-image", kind: "hang", count: 0 });
  for (const n of [2, 3]) {
    await press(...pressPoint(n));
    await waitFor(async () => new RegExp(`\\b${n + 1} Steps`).test(await pageText(main)),
                  { timeout: 20000, interval: 50, what: `step ${n + 1}` });
  }
  await waitFor(() => stepImages().length === 4, { what: "4 step images on disk" });

  main = await killAndRestart();
  await call("DELETE", "/_standin/faults");
  await waitFor(async () => (await pageText(main)).includes("Your last capture did not end"),
                { timeout: 30000, what: "the offer of the cut-off capture" });
  assert.match(await pageText(main), /4 steps were saved/);
  assert.deepEqual(stepImages(), range(4), "the step files went before the choice");
  assert.equal((await service.state()).guides.find((g) => g.id === guide.id).status, "draft");

  const guideUrl = `${SERVICE}/${guide.workspaceId}/zarn/${guide.id}`;
  assert.equal(await clickText(main, "button", "Finish it"), true);
  await waitFor(() => session.opened().includes(guideUrl), { timeout: 90000, what: "the finished guide to be opened" });
  const finished = (await service.state()).guides.find((g) => g.id === guide.id);
  assert.equal(finished.status, "finished");
  assert.deepEqual(imageOrders(finished), range(4), JSON.stringify(finished.steps));
  await waitFor(async () => (await pageText(main)).includes("Capture a new Quorvel"), { what: "the idle main page" });
  await waitFor(() => record() === null && stepImages().length === 0, { what: "the record and the step files to go" });
  assert.match(program.output(), /did not end; it waits for the user/);
});

test("a capture cut off by kill -9 can be discarded at the next start", { timeout: 240000 }, async () => {
  let main = await mainPage();
  const guide = await startCapture(session, main);
  await makeSteps(main, 2);
  await waitFor(() => stepImages().length === 2, { what: "2 step images on disk" });

  main = await killAndRestart();
  await waitFor(async () => (await pageText(main)).includes("Your last capture did not end"),
                { timeout: 30000, what: "the offer of the cut-off capture" });
  assert.deepEqual(stepImages(), range(2));
  assert.equal(await clickText(main, "button", "Discard"), true);
  await waitFor(async () => (await pageText(main)).includes("Capture a new Quorvel"), { what: "the idle main page" });
  await waitFor(() => record() === null && stepImages().length === 0, { what: "the record and the step files to go" });
  // Its draft guide goes too, unfinished.
  await waitFor(async () => !(await service.state()).guides.some((g) => g.id === guide.id),
                { what: "the discarded capture's draft guide to be deleted" });
  assert.match(await pageText(main), /Start capture/);
});
