// Figure: the time from "Finish capture" to the finished guide being opened,
// for captures of 20 steps, with no faults and with 30 % of the image
// uploads answered 500 (spread evenly, so each such upload fails once and its
// retry goes through). Five captures each; prints every time and the median.
// Runs the real program against the local stand-in, under an X server:
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket bench/stop_to_open.mjs [runs] [steps]

import { finishCapture, makeSteps, signIn, startCapture, startSession } from "../tests/e2e/capture.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");
const runs = Number(process.argv[2] ?? 5);
const steps = Number(process.argv[3] ?? 20);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const session = await startSession(executable);
let failed = true;
try {
  const main = await signIn(session);
  const cases = [
    ["no faults", null],
    ["30 % of uploads failing once", { path: "/upload-image", kind: "status", status: 500, count: 0, ratio: 0.3 }],
  ];
  for (const [name, fault] of cases) {
    const times = [];
    for (let run = 0; run < runs; run++) {
      const guide = await startCapture(session, main);
      if (fault) await session.fault(fault);
      await makeSteps(main, steps);
      const { stopMs, finished } = await finishCapture(session, main, guide);
      await session.clearFaults();
      const landed = finished.steps.filter((s) => s.image).length;
      if (landed !== steps + 1) throw new Error(`${name}: ${landed} of ${steps + 1} steps landed`);
      times.push(stopMs);
    }
    console.log(`stop to guide opened, ${steps} steps, ${name}: median ${median(times)} ms (runs: ${times.join(", ")} ms)`);
  }
  failed = false;
} finally {
  await session.stop(failed);
}
