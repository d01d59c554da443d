// One whole capture, end to end: the real program signs in at the local
// stand-in of the guide web service through the browser hand-off, records
// the screen while real presses and wheel turns are made on it, and the
// finished guide on the service holds every step; its address is opened.
//
// The browser is a stand-in too: `xdg-open` is a script that writes each
// address it is given into a file, and the test does what the user would do
// in the browser (press "Sign in" on the service's page).
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/recording.test.mjs

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { startProgram, temporaryHome, waitFor } from "./inspector.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");
const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
// The pages are built to talk to the stand-in at this address.
const SERVICE = "http://127.0.0.1:8787";

let home, service, serviceOutput = "", program;
const opened = () => (existsSync(home.opened) ? readFileSync(home.opened, "utf8").split("\n").filter(Boolean) : []);
const state = async () => (await fetch(`${SERVICE}/_standin/state`)).json();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const xdotool = (...args) => execFileSync("xdotool", args.map(String));
// A press held as long as a hand holds it: the input poller looks every 50 ms.
const press = async (x, y) => {
  xdotool("mousemove", x, y);
  xdotool("mousedown", "1");
  await sleep(200);
  xdotool("mouseup", "1");
};

// A click on the element of `selector` whose text contains `text`, in a page;
// made after the answer, since a click may close the page it is made in.
const clickText = (session, selector, text) =>
  session.evaluate(`(() => {
    const found = [...document.querySelectorAll(${JSON.stringify(selector)})]
      .find((e) => e.textContent.includes(${JSON.stringify(text)}) && !e.closest("[disabled]"));
    if (!found) return false;
    setTimeout(() => found.click(), 100);
    return true;
  })()`);
const pageText = (session) => session.evaluate("document.body.innerText");

before(async () => {
  home = temporaryHome();
  home.opened = join(home.root, "opened.txt");
  const bin = join(home.root, "bin");
  execFileSync("mkdir", ["-p", bin]);
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${home.opened}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);

  service = spawn(process.execPath, [join(root, "tools/standin/server.mjs"), "--port", "8787", "--data",
                                     join(home.root, "service")], { stdio: ["ignore", "pipe", "pipe"] });
  service.stdout.on("data", (d) => (serviceOutput += d));
  service.stderr.on("data", (d) => (serviceOutput += d));
  await waitFor(() => serviceOutput.includes("listening on"), { what: "the stand-in service (is port 8787 free?)" });

  program = await startProgram(executable, { env: { ...home.env, PATH: `${bin}:${process.env.PATH}` } });
});

after(async () => {
  if (program) {
    await program.stop();
    if (process.exitCode) console.log(program.output());
  }
  if (service) {
    service.kill("SIGTERM");
    if (process.exitCode) console.log(serviceOutput);
  }
  home?.remove();
});

test("sign in, record the screen with presses and scrolling, and get the finished guide", { timeout: 240000 }, async () => {
  const main = await program.inspector.pageOfWindow("main");
  await waitFor(async () => (await main.evaluate("location.pathname")) === "/login", { what: "the sign-in page" });

  // Sign-in: the page hands a code to the browser, the user signs in there.
  await waitFor(() => clickText(main, "button", "Login"), { what: "the Login button" });
  const signIn = await waitFor(() => opened().find((u) => u.startsWith(`${SERVICE}/oauth/desktop?code=`)),
                               { what: "the sign-in page to be opened in the browser" });
  const code = new URL(signIn).searchParams.get("code");
  assert.equal((await fetch(signIn)).status, 200);
  const released = await fetch(`${SERVICE}/oauth/desktop/release`, {
    method: "POST",
    headers: { "content-type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ code }),
  });
  assert.equal(released.status, 200);
  await waitFor(async () => (await main.evaluate("location.pathname")) === "/" &&
                            (await pageText(main)).includes("Start capture"),
                { timeout: 30000, what: "the main page after the sign-in" });
  // The tokens are not left in web storage.
  assert.equal(await main.evaluate(`Object.keys(localStorage).some((k) => k.endsWith("_token"))`), false);

  // The picker: choose the first screen.
  await clickText(main, "button", "Start capture");
  const picker = await program.inspector.pageOfWindow("qv_target_picker");
  await waitFor(() => picker.evaluate(`document.querySelectorAll("app-preview-card").length > 0`),
                { timeout: 30000, what: "the picker's cards" });
  await picker.evaluate(`document.querySelector("app-preview-card").click(), true`);
  await waitFor(() => clickText(picker, "button", "Select"), { what: "the Select button" });

  // Countdown, then the recording runs and the panel is up.
  await waitFor(async () => (await pageText(main)).includes("recorded on your Quorvel"),
                { timeout: 30000, what: "the recording to start" });
  const guide = await waitFor(async () => (await state()).guides.find((g) => g.status !== "finished"),
                              { what: "the guide to be created" });
  await program.inspector.pageOfWindow("qv_recording_panel");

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
