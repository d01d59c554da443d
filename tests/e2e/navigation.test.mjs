// The program's windows keep the program's own pages: the web service's
// pages never load in a window, whichever way they are asked for, and never
// reach the core; the links the user follows with a real press open in the
// browser, the links a script clicks do not.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/navigation.test.mjs

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";

import { startProgram, temporaryHome, waitFor } from "./inspector.mjs";
import { SERVICE, browserStandIn, openedUrls, signIn, startService, tearDown } from "./standin.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");

let home, service, program, main;
const opened = () => openedUrls(home);
const xdotool = (...args) => execFileSync("xdotool", args.map(String)).toString().trim();
const count = (text) => program.output().split(text).length - 1;

before(async () => {
  home = temporaryHome();
  service = await startService(home);
  program = await startProgram(executable, { env: browserStandIn(home) });
  main = await program.inspector.pageOfWindow("main");
  await signIn(main, home);
});

after(() => tearDown({ program, service, home }));

// A real click at (x, y) of the main window's page.
function clickInMain(x, y) {
  const id = xdotool("search", "--sync", "--onlyvisible", "--pid", program.child.pid, "--name", "^Quorvel$").split("\n")[0];
  xdotool("windowactivate", "--sync", id, "mousemove", "--window", id, Math.round(x), Math.round(y), "sleep", "0.2",
          "click", "1");
}

// A real click on the main page's logo; answers what the browser was handed
// since `before` (a count of opened()), once the logo's address is among it.
async function clickLogo(before) {
  const centre = await main.evaluate(`(() => {
    const r = document.querySelector("a.logo").getBoundingClientRect();
    // In the window's pixels, whatever the scale.
    return { x: (r.x + r.width / 2) * devicePixelRatio, y: (r.y + r.height / 2) * devicePixelRatio };
  })()`);
  clickInMain(centre.x, centre.y);
  await waitFor(() => opened().slice(before).some((u) => u === SERVICE || u === `${SERVICE}/`),
                { what: "the logo's address in the browser" });
  return opened().slice(before);
}

// Navigations are decided in the order they come, and the browser is started
// at once for one that goes to it: once the browser has got a real click made
// after them, one of them handed over would have been started before it.
async function openedNothingBefore(before) {
  const handed = await clickLogo(before);
  assert.equal(handed.length, 1, handed.join(", "));
}

test("the main page's logo opens the web application in the browser", async () => {
  const handed = await clickLogo(opened().length);
  assert.equal(handed.length, 1, handed.join(", "));
  assert.ok(handed[0] === SERVICE || handed[0] === `${SERVICE}/`, handed[0]);
  assert.equal(await main.evaluate("location.href"), "quorvel://localhost/");
});

test("a link a script clicks, from a timer or inside a frame, opens nothing", async () => {
  const refused = count("refused a navigation of window main");
  const openedBefore = opened().length;
  const link = (path) => JSON.stringify(`${SERVICE}${path}`);
  await main.evaluate(`(() => {
    const make = (href, target) => {
      const a = document.createElement("a");
      a.href = href;
      if (target) a.target = target;
      a.textContent = "link";
      document.body.append(a);
      return a;
    };
    make(${link("/clicked-by-script")}).click();
    make(${link("/to-a-new-window")}, "_blank").click();  // may be stopped before it is asked about at all
    make(${link("/dispatched")}).dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    const timed = make(${link("/clicked-by-timer")});
    setTimeout(() => timed.click(), 50);
    // A frame's own script clicks its link (in the frame and to a new window).
    const frame = document.createElement("iframe");
    frame.sandbox = "allow-scripts allow-popups";
    frame.srcdoc = '<a id="in" href=' + ${JSON.stringify(JSON.stringify(`${SERVICE}/in-frame`))} + '>in</a>' +
      '<a id="out" target="_blank" href=' + ${JSON.stringify(JSON.stringify(`${SERVICE}/from-frame`))} + '>out</a>' +
      '<script>document.getElementById("out").click(); document.getElementById("in").click();<' + '/script>';
    document.body.append(frame);
  })()`);
  // At least the script's, the dispatched and the timer's link; the frame's
  // own script is no script of the program's, so the pages' content policy
  // stops it before it clicks anything.
  await waitFor(() => count("refused a navigation of window main") >= refused + 3,
                { what: "the clicks' navigations to be refused" });
  await openedNothingBefore(openedBefore);
  assert.equal(await main.evaluate("location.href"), "quorvel://localhost/");
});

test("no page of the web service loads in a window, however it is asked for", async () => {
  const refused = count("refused a navigation of window main");
  const openedBefore = opened().length;
  const routes = [
    `location.href = ${JSON.stringify(`${SERVICE}/`)}`,
    `location.replace(${JSON.stringify(`${SERVICE}/auth/sign-up`)})`,
    `(() => { const f = document.createElement("iframe"); f.src = ${JSON.stringify(`${SERVICE}/`)}; document.body.append(f); })()`,
    // A script's own window.open is no link the user follows.
    `window.open(${JSON.stringify(`${SERVICE}/`)})`,
  ];
  for (const route of routes) await main.evaluate(`(${route}, true)`);
  // The frame is stopped by the pages' content policy before it is asked about.
  await waitFor(() => count("refused a navigation of window main") >= refused + 2,
                { what: "the navigations to be refused" });
  assert.equal(await main.evaluate("location.href"), "quorvel://localhost/");
  await openedNothingBefore(openedBefore);
});

test("a frame inside the page neither sees the bridge nor gets an answer", async () => {
  const ignored = count("ignoring a message to window main that did not come from the main frame");
  const seen = await main.evaluate(`new Promise((resolve) => {
    const f = document.createElement("iframe");
    f.srcdoc = "<p>inner</p>";
    f.onload = () => {
      const inner = f.contentWindow;
      inner.webkit.messageHandlers.quorvel.postMessage(JSON.stringify(
        { id: 1, cmd: "get_credential", args: { name: "access_token" }, key: "guessed" }));
      resolve(typeof inner.__QUORVEL__);
    };
    document.body.append(f);
  })`);
  assert.equal(seen, "undefined");
  await waitFor(() => count("ignoring a message to window main that did not come from the main frame") > ignored,
                { what: "the frame's message to be dropped" });
  // The page's own bridge answers as before.
  assert.equal((await main.invoke("check_permissions", {})).ok, true);
});
