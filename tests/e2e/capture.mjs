// One signed-in program against the local stand-in of the guide web service,
// and whole captures made through its pages as a user makes them. Used by the
// end-to-end tests and by the stop-time figure (bench/stop_to_open.mjs).
//
// The browser is a stand-in too: `xdg-open` is a script that writes each
// address it is given into a file, and the helpers do what the user would do
// in the browser (press "Sign in" on the service's page).

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { startProgram, temporaryHome, waitFor } from "./inspector.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
// The pages are built to talk to the stand-in at this address.
export const SERVICE = "http://127.0.0.1:8787";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const xdotool = (...args) => execFileSync("xdotool", args.map(String));

// A press held as long as a hand holds it: the input poller looks every 50 ms.
export async function press(x, y) {
  xdotool("mousemove", x, y);
  xdotool("mousedown", "1");
  await sleep(200);
  xdotool("mouseup", "1");
}

// A click on the element of `selector` whose text contains `text`, in a page;
// made after the answer, since a click may close the page it is made in.
export const clickText = (session, selector, text) =>
  session.evaluate(`(() => {
    const found = [...document.querySelectorAll(${JSON.stringify(selector)})]
      .find((e) => e.textContent.includes(${JSON.stringify(text)}) && !e.closest("[disabled]"));
    if (!found) return false;
    setTimeout(() => {
      window.__clickedAt = Date.now();
      found.click();
    }, 100);
    return true;
  })()`);
export const pageText = (session) => session.evaluate("document.body.innerText");

/** The stand-in on port 8787 and the program, with a private home; `stop()` ends both. */
export async function startSession(executable) {
  const home = temporaryHome();
  const openedFile = join(home.root, "opened.txt");
  const bin = join(home.root, "bin");
  execFileSync("mkdir", ["-p", bin]);
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFile}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);

  let serviceOutput = "";
  const service = spawn(process.execPath, [join(root, "tools/standin/server.mjs"), "--port", "8787", "--data",
                                           join(home.root, "service")], { stdio: ["ignore", "pipe", "pipe"] });
  service.stdout.on("data", (d) => (serviceOutput += d));
  service.stderr.on("data", (d) => (serviceOutput += d));
  await waitFor(() => serviceOutput.includes("listening on"), { what: "the stand-in service (is port 8787 free?)" });
  const program = await startProgram(executable, { env: { ...home.env, PATH: `${bin}:${process.env.PATH}` } });

  const call = async (method, path, body) => {
    const answer = await fetch(`${SERVICE}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.equal(answer.status, 200, `${method} ${path}: ${await answer.clone().text()}`);
    return answer.json();
  };
  return {
    home,
    program,
    opened: () => (existsSync(openedFile) ? readFileSync(openedFile, "utf8").split("\n").filter(Boolean) : []),
    state: () => call("GET", "/_standin/state"),
    fault: (rule) => call("POST", "/_standin/faults", rule),
    faults: () => call("GET", "/_standin/faults"),
    clearFaults: () => call("DELETE", "/_standin/faults"),
    serviceOutput: () => serviceOutput,
    async stop(failed) {
      await program.stop();
      if (failed) console.log(program.output());
      service.kill("SIGTERM");
      if (failed) console.log(serviceOutput);
      // The program's web processes may go on writing their caches for a while after it ended.
      for (let attempt = 1; ; attempt++) {
        try {
          home.remove();
          break;
        } catch (error) {
          if (attempt === 20) {
            console.log(`left ${home.root} behind: ${error.message}`);
            break;
          }
          await sleep(500);
        }
      }
    },
  };
}

/** Signs in through the browser hand-off; answers the main page's session. */
export async function signIn(session) {
  const main = await session.program.inspector.pageOfWindow("main");
  await waitFor(async () => (await main.evaluate("location.pathname")) === "/login", { what: "the sign-in page" });
  await waitFor(() => clickText(main, "button", "Login"), { what: "the Login button" });
  const signInUrl = await waitFor(() => session.opened().find((u) => u.startsWith(`${SERVICE}/oauth/desktop?code=`)),
                                  { what: "the sign-in page to be opened in the browser" });
  const code = new URL(signInUrl).searchParams.get("code");
  assert.equal((await fetch(signInUrl)).status, 200);
  const released = await fetch(`${SERVICE}/oauth/desktop/release`, {
    method: "POST",
    headers: { "content-type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ code }),
  });
  assert.equal(released.status, 200);
  await waitFor(async () => (await main.evaluate("location.pathname")) === "/" &&
                            (await pageText(main)).includes("Start capture"),
                { timeout: 30000, what: "the main page after the sign-in" });
  return main;
}

/** Picks the first screen and waits until it records; answers the new guide. */
export async function startCapture(session, main) {
  await waitFor(() => clickText(main, "button", "Start capture"), { what: "the Start capture button" });
  const picker = await session.program.inspector.pageOfWindow("qv_target_picker");
  await waitFor(() => picker.evaluate(`document.querySelectorAll("app-preview-card").length > 0`),
                { timeout: 30000, what: "the picker's cards" });
  await picker.evaluate(`document.querySelector("app-preview-card").click(), true`);
  await waitFor(() => clickText(picker, "button", "Select"), { what: "the Select button" });
  await waitFor(async () => (await pageText(main)).includes("recorded on your Quorvel"),
                { timeout: 30000, what: "the recording to start" });
  const guide = await waitFor(async () => (await session.state()).guides.find((g) => g.status !== "finished"),
                              { what: "the guide to be created" });
  await session.program.inspector.pageOfWindow("qv_recording_panel");
  return guide;
}

/** Where the n-th press of a capture goes: spread over the middle of the screen, away from the panel. */
export const pressPoint = (n) => [500 + (n % 5) * 180, 350 + (Math.floor(n / 5) % 4) * 120];

/**
 * Makes `presses` steps (waiting for each to be counted), with wheel turns
 * after the presses listed in `scrollAfter`, so those steps get a video.
 */
export async function makeSteps(main, presses, { scrollAfter = [] } = {}) {
  await sleep(1000);
  for (let n = 0; n < presses; n++) {
    await press(...pressPoint(n));
    await waitFor(async () => new RegExp(`\\b${n + 1} Steps`).test(await pageText(main)),
                  { timeout: 20000, interval: 50, what: `step ${n + 1}` });
    if (scrollAfter.includes(n)) {
      for (let i = 0; i < 12; ++i) {
        xdotool("click", "5");
        await sleep(150);
      }
    }
  }
}

/** "Finish capture", then the wait until the finished guide is opened; answers the time it took and the guide. */
export async function finishCapture(session, main, guide, { timeout = 90000 } = {}) {
  const guideUrl = `${SERVICE}/${guide.workspaceId}/zarn/${guide.id}`;
  const openedBefore = session.opened().filter((u) => u === guideUrl).length;
  assert.equal(await clickText(main, "button", "Finish capture"), true);
  await waitFor(() => session.opened().filter((u) => u === guideUrl).length > openedBefore,
                { timeout, interval: 20, what: "the finished guide to be opened" });
  // From the click as the page made it: timers of a minimised window may fire late.
  const stopMs = Date.now() - (await main.evaluate("window.__clickedAt"));
  const finished = (await session.state()).guides.find((g) => g.id === guide.id);
  return { stopMs, guideUrl, finished };
}
