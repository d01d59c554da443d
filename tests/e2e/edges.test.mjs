// What leaves the program and what a page's script may do: the sign-in code
// reaches the browser in no command line, the browser gets no WebKit or
// debugging variable, a script cannot read the clipboard (the user's paste
// works), tokens planted in web storage by another window are not used, and
// a release build takes no inspector from WEBKIT_INSPECTOR_SERVER.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/edges.test.mjs

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { connect } from "node:net";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";

import { freePort, startProgram, temporaryHome, waitFor } from "./inspector.mjs";
import { browserCommandLines, browserEnvironment, browserStandIn, followed, openedUrls, signIn, startService, tearDown }
  from "./standin.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");

let home, service, program, main;
const xdotool = (...args) => execFileSync("xdotool", args.map(String)).toString().trim();

before(async () => {
  home = temporaryHome();
  service = await startService(home);
  const inspectorServer = await freePort();
  // Variables a child must not inherit: WebKit's, JavaScriptCore's and the program's debugging switch.
  program = await startProgram(executable, {
    env: { ...browserStandIn(home), WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorServer}`, JSC_useJIT: "true",
           QUORVEL_DEVTOOLS: "1" },
  });
  main = await program.inspector.pageOfWindow("main");
  await signIn(main, home);
});

after(() => tearDown({ program, service, home }));

test("the sign-in code is in no command line of the browser, and the browser gets no debugging variable", async () => {
  // The browser reads the code from the private page it was handed.
  const signInPage = openedUrls(home).map(followed).find((u) => u?.includes("/oauth/desktop?code="));
  const code = new URL(signInPage).searchParams.get("code");
  assert.ok(code);
  const lines = browserCommandLines(home);
  assert.ok(lines.length > 0);
  for (const line of lines) {
    assert.match(line, /^file:\/\/\//, line);
    assert.ok(!line.includes(code) && !line.includes("code="), line);
  }
  const environment = browserEnvironment(home);
  assert.ok(environment.some((v) => v.startsWith("PATH=")), "the environment was noted");
  assert.deepEqual(environment.filter((v) => /^(WEBKIT_|JSC_|QUORVEL_DEVTOOLS=)/.test(v)), []);
});

test("a script cannot read the clipboard; the user's own paste works", async () => {
  const text = `copied-${Date.now()}`;
  assert.equal((await main.invoke("plugin:clipboard-manager|write_text", { text })).ok, true);
  const byScript = await main.evaluate(`(async () => {
    const field = document.createElement("textarea");
    field.id = "paste-here";
    field.style.cssText = "position:fixed;left:0;top:0;width:300px;height:80px;z-index:100000";
    document.body.append(field);
    field.focus();
    const pasted = document.execCommand("paste");
    let read;
    try {
      // A read left waiting counts as refused too.
      read = await Promise.race([navigator.clipboard.readText(),
                                 new Promise((_, reject) => setTimeout(() => reject({ name: "no answer" }), 5000))]);
    } catch (error) {
      read = "refused: " + error.name;
    }
    return { pasted, value: field.value, read };
  })()`);
  assert.equal(byScript.value, "", "execCommand('paste') pasted");
  assert.equal(byScript.pasted, false);
  assert.match(byScript.read, /^refused: /, byScript.read);

  // The user's own input: a real press into the field, then a real Ctrl+V.
  const id = xdotool("search", "--sync", "--onlyvisible", "--pid", program.child.pid, "--name", "^Quorvel$").split("\n")[0];
  const at = await main.evaluate(`(() => {
    const r = document.getElementById("paste-here").getBoundingClientRect();
    return { x: Math.round((r.x + r.width / 2) * devicePixelRatio), y: Math.round((r.y + r.height / 2) * devicePixelRatio) };
  })()`);
  xdotool("windowactivate", "--sync", id, "mousemove", "--window", id, at.x, at.y, "sleep", "0.2", "click", "1",
          "sleep", "0.2", "key", "--clearmodifiers", "ctrl+v");
  await waitFor(async () => (await main.evaluate(`document.getElementById("paste-here").value`)) === text,
                { what: "the user's paste" });
  await main.evaluate(`document.getElementById("paste-here").remove()`);
});

test("tokens another window's page plants in web storage are not the main window's", async () => {
  const mine = (await main.invoke("get_credential", { name: "access_token" })).value;
  assert.ok(mine);
  assert.equal((await main.invoke("show_window", { window: "About" })).ok, true);
  const about = await program.inspector.pageOfWindow("qv_about");
  await about.evaluate(`(() => {
    localStorage.setItem("quorvel|access_token", JSON.stringify("planted-access"));
    localStorage.setItem("quorvel|refresh_token", JSON.stringify("planted-refresh"));
  })()`);
  // Main starts its pages again and reads its tokens.
  await main.evaluate("(window.__beforeReload = true, setTimeout(() => location.reload(), 100), true)");
  await waitFor(async () => {
    try {
      return await main.evaluate(`!window.__beforeReload && document.body.innerText.includes("Start capture")`);
    } catch {
      return false;  // between the two pages
    }
  }, { timeout: 30000, what: "the main page again" });
  assert.equal((await main.invoke("get_credential", { name: "access_token" })).value, mine);
  assert.notEqual((await main.invoke("get_credential", { name: "refresh_token" })).value, "planted-refresh");
  // Dropped from web storage when main read its tokens.
  await waitFor(async () => (await main.evaluate(`localStorage.getItem("quorvel|access_token")`)) === null,
                { what: "the planted token to be dropped" });
  assert.equal((await main.invoke("close_window", { window: "About" })).ok, true);
});

// Whether something listens on 127.0.0.1:port.
const listening = (port) => new Promise((resolve) => {
  const socket = connect(port, "127.0.0.1");
  socket.once("connect", () => { socket.destroy(); resolve(true); });
  socket.once("error", () => resolve(false));
});

// The build type of the build the program comes from, read from the CMake
// cache above it; null for a program outside a build tree (an unpacked release).
function buildType(program) {
  for (let dir = dirname(resolve(program)); ; dir = dirname(dir)) {
    const cache = join(dir, "CMakeCache.txt");
    if (existsSync(cache)) return /^CMAKE_BUILD_TYPE:[A-Z]+=(.*)$/m.exec(readFileSync(cache, "utf8"))?.[1] ?? "";
    if (dirname(dir) === dir) return null;
  }
}
const debugBuild = buildType(executable)?.toLowerCase() === "debug";

test("a release build started with WEBKIT_INSPECTOR_SERVER set opens no inspector", {
  skip: debugBuild && "a Debug build keeps the inspector on purpose: this case is for release builds",
}, async () => {
  const own = temporaryHome();
  const port = await freePort();
  const env = { ...process.env, NO_AT_BRIDGE: "1", ...own.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` };
  delete env.WEBKIT_INSPECTOR_HTTP_SERVER;
  delete env.QUORVEL_DEVTOOLS;
  const child = spawn(executable, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  try {
    // WebKit starts its inspector server with the windows' web context,
    // before the main window shows.
    xdotool("search", "--sync", "--onlyvisible", "--pid", child.pid, "--name", "^Quorvel$");
    assert.equal(await listening(port), false, `something listens on the inspector's port:\n${output}`);
  } finally {
    child.kill("SIGTERM");
    await exited;
    own.remove();
  }
});
