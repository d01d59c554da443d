// Figure: a step video of 2 GB (or the size given, in MB) uploaded through
// the real pages to the local stand-in, against one of 10 MB (about a
// 10-second video): time and the peak resident memory of the program and its
// web and network processes during each. Under an X server:
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket bench/big_upload.mjs [MB]

import { finishCapture, makeSteps, signIn, startCapture, startSession } from "../tests/e2e/capture.mjs";
import { waitFor } from "../tests/e2e/inspector.mjs";
import { uploadStepVideo } from "../tests/e2e/step-video.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");
const MB = 1024 * 1024;
const large = Number(process.argv[2] ?? 2048);

const session = await startSession(executable);
let failed = true;
try {
  const main = await signIn(session);
  const guide = await startCapture(session, main);
  await makeSteps(main, 2);
  await waitFor(async () => (await session.state()).guides.find((g) => g.id === guide.id)?.steps.some((s) => s.orderId === 1),
                { timeout: 30000, what: "the image of step 1" });
  for (const [orderId, mb] of [[0, 10], [1, large]]) {
    const { ms, peak, size } = await uploadStepVideo(session, main, guide, orderId, mb * MB, { timeout: 1800000 });
    const parts = Object.entries(peak.figures).map(([pid, value]) => `${pid} ${value.toFixed(0)}`).join(", ");
    console.log(`${mb} MB video: ${size} bytes in ${(ms / 1000).toFixed(1)} s, peak ${peak.total.toFixed(0)} MB (${parts})`);
  }
  await finishCapture(session, main, guide);
  failed = false;
} finally {
  await session.stop(failed);
}
