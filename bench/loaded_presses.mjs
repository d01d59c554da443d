// Figure: presses on a loaded machine through the whole road (signed in,
// screen capture, recording panel, uploads to the local stand-in). 1000
// presses of 20 ms at 20 a second (bench_press_train) while a busy loop runs
// on every core this process may use but one; then the panel's Complete at
// once. Prints, per stage, how many presses got there: the X server's own
// count, the presses the input poller handed to the press handler, those the
// handler accepted, the steps the pages were told of and the images in the
// finished guide (goal: the server's count plus the last step at the stop),
// how many images had landed in the guide when Complete was pressed (what
// the stop still waits for is the rest),
// the time from the last press to the guide opened (goal: 3 s) with the
// road's milestones on the way (the last step image written and the last
// step video done among them: what follows the image is the uploads'), how
// quickly the images that were still waiting then landed, where an image
// upload's time went in the main page (reading the step file from the
// program, building the request, the request itself), and the program's
// peak memory (goal with a scroll between presses: under 700 MB up to a
// full-HD screen, under 1 GB above it). Each goal also stands on a
// "goal:" line of its own, which bench/run_all.sh gathers.
// Runs the real program against the local stand-in, under an X server:
//
//   QUORVEL_EXECUTABLE=build/Quorvel taskset -c 4-7 node --experimental-websocket bench/loaded_presses.mjs \
//       [presses] [--scroll | --no-scroll] [--no-load]
//
// The press train and the busy loops share the cores of the taskset.

import { execFile, execFileSync, spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { cpus, loadavg } from "node:os";

import { SERVICE, signIn, sleep, startCapture, startSession } from "../tests/e2e/capture.mjs";
import { waitFor } from "../tests/e2e/inspector.mjs";
import { sampleMemory } from "../tests/e2e/memory.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");
const args = process.argv.slice(2);
const presses = Number(args.find((a) => /^\d+$/.test(a)) ?? 1000);
// Both cases unless one is named.
const cases = args.includes("--scroll") ? [true] : args.includes("--no-scroll") ? [false] : [false, true];
const load = !args.includes("--no-load");
const pressTrain = join(dirname(executable), "bench", "bench_press_train");

// The cores this process may run on (its taskset), from its own status.
function allowedCores() {
  const list = /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync("/proc/self/status", "utf8"))?.[1] ?? "0";
  return list.split(",").flatMap((part) => {
    const [a, b] = part.split("-").map(Number);
    return Array.from({ length: (b ?? a) - a + 1 }, (_, i) => a + i);
  });
}

// A busy loop pinned to each core but the first of the set.
function busyLoops(cores) {
  return cores.slice(1).map((core) =>
    spawn("taskset", ["-c", String(core), "sh", "-c", "while :; do :; done"], { stdio: "ignore" }));
}

const count = (text, needle) => text.split(needle).length - 1;

// The main page's step-file reads and image requests, timed in the page: a
// wrap of its fetch (the step files come from the program through it) and
// the resource timings of its requests to the service.
const timeUploads = `(() => {
  performance.clearResourceTimings();
  performance.setResourceTimingBufferSize(100000);
  const reads = (window.__benchReads = new Map());
  const fetch = window.fetch;
  window.fetch = async (...args) => {
    const started = performance.now();
    try { return await fetch(...args); } finally {
      const step = /step-files[/](\\d+)[.]webp/.exec(String(args[0]))?.[1];
      if (step !== undefined && !reads.has(step)) reads.set(step, [started, performance.now()]);
    }
  };
  return true;
})()`;
const uploadTimes = `JSON.stringify((() => {
  const posts = new Map();
  for (const r of performance.getEntriesByType("resource")) {
    const step = /upload-image[?]orderId=(\\d+)/.exec(r.name)?.[1];
    if (step !== undefined) posts.set(step, [r.startTime, r.responseEnd]);
  }
  return [...window.__benchReads].filter(([step]) => posts.has(step))
    .map(([step, read]) => [performance.timeOrigin + read[0], read[1] - read[0], posts.get(step)[0] - read[1],
                            posts.get(step)[1] - posts.get(step)[0]]);
})())`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
const p90 = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length * 0.9)] ?? NaN;

// One line per period: uploads whose read began in it, with the median and
// 90th percentile of each part in ms.
function uploadLine(what, uploads) {
  if (uploads.length === 0) return `  image uploads ${what}: none`;
  const part = (i) => `${median(uploads.map((u) => u[i])).toFixed(0)}/${p90(uploads.map((u) => u[i])).toFixed(0)}`;
  return `  image uploads ${what} (${uploads.length}), median/90th ms: step file read ${part(1)}, ` +
         `read to request ${part(2)}, request ${part(3)}`;
}

// The X screen's size in pixels, as the X server tells it.
function screenPixels() {
  const dimensions = /dimensions:\s*(\d+)x(\d+)/.exec(execFileSync("xdpyinfo", { encoding: "utf8" }));
  return dimensions ? Number(dimensions[1]) * Number(dimensions[2]) : 0;
}
// The program's memory goal with scrolls: a larger screen's frames are larger.
const memoryGoalMb = screenPixels() > 1920 * 1080 ? 1024 : 700;

// Not waited for synchronously: this process must go on reading the
// program's output meanwhile, or the program's log writes would block.
function pressTrainRun(trainArgs) {
  return new Promise((resolve, reject) => {
    execFile(pressTrain, trainArgs.map(String), { encoding: "utf8" }, (error, stdout) => {
      if (error) reject(error);
      else resolve(JSON.parse(stdout.trim().split("\n").pop()));
    });
  });
}

const cores = allowedCores();
console.log(`machine: ${cpus().length} cores, load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}; ` +
            `this run on cores ${cores.join(",")}` + (load ? `, busy loops on ${cores.slice(1).join(",") || "none"}` : ", no load"));

const session = await startSession(executable);
let failed = true;
let loops = [];
try {
  const main = await signIn(session);
  for (const scroll of cases) await capture(main, scroll);
  failed = false;
} finally {
  for (const loop of loops) loop.kill();
  await session.stop(failed);
}

async function capture(main, scroll) {
  const guide = await startCapture(session, main);
  const panel = await session.program.inspector.pageOfWindow("qv_recording_panel");
  await sleep(1000); // the first frame
  const before = session.program.output();
  const serviceBefore = session.serviceOutput();
  const imagesLanded = () => count(session.serviceOutput().slice(serviceBefore.length), "/upload-image 200");
  // When the road's milestones show in the program's output (as it reaches us).
  const seen = {};
  const milestones = { lastHanded: "[clicked] Clicked (", panelClosed: 'Closing window, "qv_recording_panel"',
                       stopReached: "[clicked] Making last slide screenshot", lastImage: " converted in ",
                       stopped: ">>> Recording stopped",
                       lastVideo: ',\\"video_status\\":\\"' };
  const watch = (data) => {
    const text = String(data);
    for (const [key, needle] of Object.entries(milestones)) {
      const first = key === "stopReached" || key === "panelClosed";
      if (text.includes(needle) && (!first || !seen[key])) seen[key] = Date.now();
    }
  };
  session.program.child.stdout.on("data", watch);
  const memory = sampleMemory(session.program, 200);
  await main.evaluate(timeUploads);
  if (load) loops = busyLoops(cores);
  await sleep(500);

  const train = await pressTrainRun([presses, 20, 20, ...(scroll ? ["--scroll"] : [])]);
  // Complete on the panel as soon as the last press is made, as a user does.
  const guideUrl = `${SERVICE}/${guide.workspaceId}/zarn/${guide.id}`;
  // The stop closes the panel, which may be gone before it answers.
  seen.complete = Date.now();
  const landedAtComplete = imagesLanded();
  await panel.evaluate(`document.querySelector("kelvane-panel-button.complete button").click(), true`).catch(() => true);
  await waitFor(() => session.opened().includes(guideUrl), { timeout: 300000, interval: 20, what: "the guide to open" });
  const openedMs = Date.now() - train.lastPressMs;
  const landedAtOpen = imagesLanded();
  session.program.child.stdout.off("data", watch);
  const after = (key) => (seen[key] ? `${seen[key] - train.lastPressMs} ms` : "not seen");
  for (const loop of loops) loop.kill();
  loops = [];
  const peak = memory.stop();

  const uploads = JSON.parse(await main.evaluate(uploadTimes));
  const log = session.program.output().slice(before.length);
  if (process.env.BENCH_LOG) writeFileSync(`${process.env.BENCH_LOG}.${scroll ? "scroll" : "plain"}.log`, log);
  const finished = (await session.state()).guides.find((g) => g.id === guide.id);
  const images = finished.steps.filter((s) => s.image).length;
  const stages = [
    ["the X server saw", train.server],
    ["the input poller handed to the press handler", count(log, "[clicked] Clicked (")],
    ["the press handler accepted", count(log, "screenshot] Target monitor is active, click tracking allowed")],
    ["step images numbered (step_added)", count(log, "Coords: (")],
    ["step images written", count(log, " converted in ")],
    ["images in the finished guide", images],
  ];
  const given = count(log, "Press given up");
  const landedBefore = `  ${String(landedAtComplete).padStart(5)}  images landed in the guide by the time Complete was pressed`;
  console.log(`${presses} presses of 20 ms at 20 a second${scroll ? ", a scroll between presses" : ""}:`);
  for (const [what, n] of stages) console.log(`  ${String(n).padStart(5)}  ${what}`);
  console.log(landedBefore);
  if (given) console.log(`  ${String(given).padStart(5)}  given up (logged with why)`);
  console.log(`  goal: ${train.server + 1} images (the server's count and the last step at the stop): ` +
              (images === train.server + 1 ? "met" : "NOT met"));
  console.log(`  last press to guide opened: ${openedMs} ms (goal 3000 ms: ${openedMs <= 3000 ? "met" : "NOT met"}); ` +
              `after the last press: the last press handled ${after("lastHanded")}, Complete pressed ` +
              `${after("complete")}, the main page closed the panel ${after("panelClosed")}, the stop in the core ` +
              `${after("stopReached")}, the last step image written ${after("lastImage")}, both paths stopped ` +
              `${after("stopped")}, the last step video done (converted or failed) ${after("lastVideo")}`);
  const drainS = (openedMs - (seen.complete - train.lastPressMs)) / 1000;
  console.log(`  after Complete: ${landedAtOpen - landedAtComplete} images landed in ${drainS.toFixed(1)} s ` +
              `(${((landedAtOpen - landedAtComplete) / drainS).toFixed(0)} a second)`);
  console.log(uploadLine("while pressing", uploads.filter((u) => u[0] < train.lastPressMs)));
  console.log(uploadLine("after the last press", uploads.filter((u) => u[0] >= train.lastPressMs)));
  const program = peak.figures.program ?? 0;
  console.log(`  peak memory: program ${program.toFixed(0)} MB, with its web processes ${peak.total.toFixed(0)} MB` +
              (scroll ? ` (goal program under ${memoryGoalMb} MB: ${program < memoryGoalMb ? "met" : "NOT met"})` : ""));
  console.log(`  encoder threads started: ${count(log, "Spawning encoder thread for step")}, ` +
              `encoders opened: ${count(log, "Encoder initialized for step")}`);
  const of = scroll ? "with a scroll between presses" : "without scrolls";
  const goal = (what, figure, met) => console.log(`goal: ${what}: ${figure}: ${met ? "met" : "NOT met"}`);
  goal(`${of}, last press to guide opened within 3000 ms`, `${openedMs} ms`, openedMs <= 3000);
  if (scroll) goal(`${of}, program peak under ${memoryGoalMb} MB`, `${program.toFixed(0)} MB`, program < memoryGoalMb);
}
