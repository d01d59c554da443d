// After a crash nothing is lost: the pages come back when their web process
// is killed during a capture and finish it with every step, a capture ended
// by a SIGTERM is kept whole, and a capture cut off by a kill -9 of the
// program is offered at the next start, to be finished from the step files
// on disk or discarded.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/revive.test.mjs

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";

import { clickText, finishCapture, imageOrders, makeSteps, pageText, press, pressPoint, shortWaits, sleep, startCapture }
  from "./capture.mjs";
import { startProgram, temporaryHome, waitFor } from "./inspector.mjs";
import { browserStandIn, openedUrls, SERVICE, signIn, startService, tearDown } from "./standin.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");

// The outage allowance of 75 s, shortened: an outage past it is waited out all the same while the capture records.
const waits = { outageMs: 15000 };
const programEnv = () => ({ ...browserStandIn(home), ...shortWaits(waits) });

const home = temporaryHome();
const service = await startService(home);
let program = await startProgram(executable, { env: programEnv() });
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

/** Ends the program by `signal` (SIGKILL: outright, as a crash would) and starts it again on the same home. */
async function killAndRestart(signal = "SIGKILL") {
  program.child.kill(signal);
  await program.stop();
  program = await startProgram(executable, { env: programEnv() });
  return mainPage();
}

/** The seconds of video ffprobe reads in a file; 0 when it reads none. */
const videoSeconds = (file) => Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration",
  "-of", "default=noprint_wrappers=1:nokey=1", file], { encoding: "utf8" }).trim()) || 0;

/**
 * Why a step video would not start at once in a browser or read plainly in
 * a tool: its index behind its frames, a first frame later than 0, or
 * anything ffmpeg says while reading it; empty when none of these.
 */
function videoFaults(file) {
  const faults = [];
  const bytes = readFileSync(file);
  const boxes = [];
  for (let at = 0; at + 8 <= bytes.length;) {
    let size = bytes.readUInt32BE(at);
    if (size === 1) size = Number(bytes.readBigUInt64BE(at + 8));
    if (size === 0) size = bytes.length - at;
    boxes.push(bytes.toString("latin1", at + 4, at + 8));
    if (size < 8) break;
    at += size;
  }
  if (!(boxes.indexOf("moov") >= 0 && boxes.indexOf("moov") < boxes.indexOf("mdat"))) faults.push(`boxes ${boxes}`);
  const first = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
    "-show_entries", "frame=pts_time", "-of", "csv=p=0", file], { encoding: "utf8" }).trim();
  if (parseFloat(first) !== 0) faults.push(`first frame at ${first}`);
  const said = execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-i", file, "-f", "null", "-"],
    { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
  if (said) faults.push(said);
  return faults;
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

// Past the allowance an upload waits out once its capture no longer records:
// the page that took the capture over knows it still records.
test("after a reload mid-capture the uploads wait out an outage past their allowance and land while the capture goes on", { timeout: 300000 }, async () => {
  let main = await mainPage();
  const guide = await startCapture(session, main);
  await makeSteps(main, 1);
  await uploadsRecorded(1);
  const reloads = program.output().split("The web process of window main").length;
  for (const pid of webProcesses(program.child.pid)) process.kill(pid, "SIGKILL");
  await waitFor(() => program.output().split("The web process of window main").length > reloads, { what: "the reload in the log" });
  program.inspector.closeAll();
  main = await program.inspector.pageOfWindow("main", { timeout: 30000 });
  await waitFor(async () => /1 Steps/.test(await pageText(main)), { timeout: 30000, what: "the main page back with its step" });

  await call("POST", "/_standin/faults", { path: "^/(v1/zarn|uploads)/", kind: "drop", count: 0 });
  const dropped = Date.now();
  await makeSteps(main, 1, { counted: 1 });
  await waitFor(async () => (await pageText(main)).includes("Uploads are waiting for the network"),
                { timeout: 30000, what: "the notice that uploads wait" });
  await sleep(Math.max(0, waits.outageMs + 5000 - (Date.now() - dropped)));
  await call("DELETE", "/_standin/faults");
  const landed = () => service.state().then((state) =>
    state.guides.find((g) => g.id === guide.id).steps.some((s) => s.orderId === 1 && s.image));
  await waitFor(landed, { timeout: 30000, what: "step 1 to land while the capture records" });

  const { finished } = await finishCapture(session, main, guide);
  assert.equal(finished.status, "finished");
  assert.deepEqual(imageOrders(finished), range(3), JSON.stringify(finished.steps));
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
  // Within its batching time the record holds each step's click, though nothing was uploaded or stopped.
  await waitFor(() => [2, 3].every((n) => Number.isFinite(record()?.steps.find((s) => s.step_num === n)?.x)),
                { what: "the clicks of steps 2 and 3 in the capture's record" });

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
  // The steps only the disk had keep the click positions the record wrote as they came.
  for (const n of [2, 3]) {
    const step = finished.steps.find((s) => s.orderId === n);
    assert.deepEqual([step.x, step.y].map(Number.isFinite), [true, true], JSON.stringify(step));
  }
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

test("a SIGTERM mid-recording ends it as Complete does, and the next start finishes it with every step and its whole video", { timeout: 240000 }, async () => {
  let main = await mainPage();
  const guide = await startCapture(session, main);
  // Two steps, then scrolling: the video of step 2, the step the stop makes, is being written.
  await makeSteps(main, 2, { scrollAfter: [1] });
  const ending = program;
  ending.child.kill("SIGTERM");
  assert.deepEqual(await ending.exited, { code: 0, signal: null }, ending.output());
  assert.match(ending.output(), /Asked to end \(SIGTERM\): the recording under way ends as Complete ends it/);
  assert.match(ending.output(), /The recording ended on SIGTERM/);
  assert.deepEqual(stepImages(), range(3), "the last step was not made");
  assert.deepEqual(readdirSync(stepFolder).filter((f) => f.startsWith(".")), [], "a step file was left unfinished");
  assert.ok(videoSeconds(join(stepFolder, "2.mp4")) >= 1, "the video of step 2 is not whole");
  assert.deepEqual(videoFaults(join(stepFolder, "2.mp4")), []);
  assert.deepEqual(record().steps.map((s) => s.step_num), range(3));

  main = await killAndRestart("SIGTERM");  // ended already: only the next start
  await waitFor(async () => (await pageText(main)).includes("Your last capture did not end"),
                { timeout: 30000, what: "the offer of the capture" });
  assert.match(await pageText(main), /3 steps were saved/);
  const guideUrl = `${SERVICE}/${guide.workspaceId}/zarn/${guide.id}`;
  assert.equal(await clickText(main, "button", "Finish it"), true);
  await waitFor(() => session.opened().includes(guideUrl), { timeout: 90000, what: "the finished guide to be opened" });
  const finished = (await service.state()).guides.find((g) => g.id === guide.id);
  assert.equal(finished.status, "finished");
  assert.deepEqual(imageOrders(finished), range(3), JSON.stringify(finished.steps));
  assert.equal(finished.steps.find((s) => s.orderId === 2)?.video?.status, "ready", JSON.stringify(finished.steps));
  await waitFor(() => record() === null && stepImages().length === 0, { what: "the record and the step files to go" });
});

test("a step video cut off by kill -9 is mended at the next start and goes to the guide at its step", { timeout: 240000 }, async () => {
  let main = await mainPage();
  const guide = await startCapture(session, main);
  // Two steps, then scrolling: the video of step 2 is being written, its image not yet made.
  await makeSteps(main, 2, { scrollAfter: [1] });
  const journal = join(stepFolder, ".2.mp4.part.journal");
  await waitFor(() => existsSync(journal) && readFileSync(journal).toString("latin1").split("moof").length > 2,
                { what: "a second of the video in its journal" });

  main = await killAndRestart();
  await waitFor(async () => (await pageText(main)).includes("Your last capture did not end"),
                { timeout: 30000, what: "the offer of the cut-off capture" });
  assert.ok(videoSeconds(join(stepFolder, "2.mp4")) >= 1, "the video of step 2 was not mended");
  assert.deepEqual(videoFaults(join(stepFolder, "2.mp4")), []);
  assert.match(program.output(), /The video of step 2 was cut off; its [\d.]+s were mended/);
  assert.equal(await clickText(main, "button", "Finish it"), true);
  const guideUrl = `${SERVICE}/${guide.workspaceId}/zarn/${guide.id}`;
  await waitFor(() => session.opened().includes(guideUrl), { timeout: 90000, what: "the finished guide to be opened" });
  const finished = (await service.state()).guides.find((g) => g.id === guide.id);
  assert.equal(finished.status, "finished");
  assert.deepEqual(imageOrders(finished), range(2), JSON.stringify(finished.steps));
  assert.equal(finished.steps.find((s) => s.orderId === 2)?.video?.status, "ready", JSON.stringify(finished.steps));
  await waitFor(() => record() === null && stepImages().length === 0, { what: "the record and the step files to go" });
});

/** The active window, when it is a dialog. */
function activeDialog() {
  try {
    const id = execFileSync("xdotool", ["getactivewindow"]).toString().trim();
    const type = execFileSync("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"]).toString();
    return type.includes("_NET_WM_WINDOW_TYPE_DIALOG") ? id : null;
  } catch {
    return null;
  }
}

test("pages that keep dying: the message's Quit ends the capture as Complete does, and the next start finishes it", { timeout: 240000 }, async () => {
  let main = await mainPage();
  const guide = await startCapture(session, main);
  await makeSteps(main, 2);
  await uploadsRecorded(2);
  // Four deaths within a minute: three reloads, then the message.
  for (let death = 1; death <= 4; death++) {
    const before = webProcesses(program.child.pid);
    assert.ok(before.length > 0, `no web process before death ${death}`);
    const reloads = program.output().split("loading its page again").length;
    for (const pid of before) process.kill(pid, "SIGKILL");
    if (death < 4) {
      // Both pages loaded again ask the core where the capture stands: then their new web process is theirs.
      const asked = program.output().split("Capture state asked").length;
      await waitFor(() => program.output().split("loading its page again").length > reloads, { what: `reload ${death}` });
      await waitFor(() => program.output().split("Capture state asked").length >= asked + 2, { timeout: 30000, what: `the pages back after death ${death}` });
    }
  }
  await waitFor(() => program.output().includes("its page is not loaded again"), { what: "the give-up in the log" });
  const dialog = await waitFor(activeDialog, { timeout: 30000, what: "the message that the windows stopped working" });
  assert.ok(dialog);
  execFileSync("xdotool", ["key", "--clearmodifiers", "Return"]);  // its default and focused button: Quit
  const ended = await program.exited;
  assert.deepEqual(ended, { code: 0, signal: null });
  assert.match(program.output(), /Quitting, as asked in the message that the windows stopped working/);
  assert.match(program.output(), /Stopping recording\.\.\./);
  await program.stop();
  assert.deepEqual(stepImages(), range(3), "the last step was made at the quit");

  program = await startProgram(executable, { env: programEnv() });
  main = await mainPage();
  await waitFor(async () => (await pageText(main)).includes("Your last capture did not end"),
                { timeout: 30000, what: "the offer of the capture" });
  assert.match(await pageText(main), /3 steps were saved/);
  assert.equal(await clickText(main, "button", "Finish it"), true);
  const guideUrl = `${SERVICE}/${guide.workspaceId}/zarn/${guide.id}`;
  await waitFor(() => session.opened().includes(guideUrl), { timeout: 90000, what: "the finished guide to be opened" });
  const finished = (await service.state()).guides.find((g) => g.id === guide.id);
  assert.deepEqual(imageOrders(finished), range(3), JSON.stringify(finished.steps));
});
