// A step video of any size uploaded through the real pages: a generated file
// takes the place of the encoder's in the step folder, and the step's
// "converted" report, which the encoder would send, is handed to the main
// page as the core hands it its events. Used by uploads.test.mjs and by the
// figure bench/big_upload.mjs.

import { existsSync, readdirSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { waitFor } from "./inspector.mjs";
import { sampleMemory } from "./memory.mjs";

/** The step folder the program writes (`zarn` under its cache folder). */
export function stepFolder(home) {
  for (const name of readdirSync(home.cache)) {
    const folder = join(home.cache, name, "zarn");
    if (existsSync(folder)) return folder;
  }
  throw new Error(`no step folder under ${home.cache}`);
}

const videoOf = async (session, guide, orderId) =>
  (await session.state()).guides.find((g) => g.id === guide.id)?.steps.find((s) => s.orderId === orderId && s.video)?.video;

/**
 * Uploads a `bytes` long video (a sparse file: zeros that cost no disk here)
 * as the video of step `orderId` of the running capture, whose image has
 * landed; answers how long it took and the memory peak while it ran.
 */
export async function uploadStepVideo(session, main, guide, orderId, bytes, { timeout = 300000 } = {}) {
  const file = join(stepFolder(session.home), `${orderId}.mp4`);
  writeFileSync(file, "");
  truncateSync(file, bytes);
  const memory = sampleMemory(session.program);
  const started = Date.now();
  try {
    await main.evaluate(
      `window.__QUORVEL__.__event("step_updated", ${JSON.stringify(JSON.stringify({ step_num: orderId, video_status: "converted" }))}), true`);
    const video = await waitFor(async () => {
      const found = await videoOf(session, guide, orderId);
      return found?.status === "ready" ? found : null;
    }, { timeout, interval: 200, what: `the video of step ${orderId} (${bytes} bytes)` });
    return { ms: Date.now() - started, peak: memory.stop(), size: video.size };
  } finally {
    memory.stop();
    rmSync(file, { force: true });
  }
}
