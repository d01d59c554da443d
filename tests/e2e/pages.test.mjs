// The real program end to end: its pages, driven through the remote
// inspector, call the core and talk to each other.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/pages.test.mjs

import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startProgram, temporaryHome, waitFor } from "./inspector.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");

let home, program, main;

before(async () => {
  home = temporaryHome();
  const zarn = join(home.cache, "quorvel", "zarn");
  mkdirSync(zarn, { recursive: true });
  writeFileSync(join(zarn, "1.webp"), Buffer.from("RIFF\x00\x01WEBPVP8L", "binary"));
  writeFileSync(join(home.home, "private.txt"), "not for the pages");
  program = await startProgram(executable, { env: home.env });
  main = await program.inspector.pageOfWindow("main");
});

after(async () => {
  if (program) {
    await program.stop();
    if (process.exitCode) console.log(program.output());
  }
  home?.remove();
});

test("a start loads neither FFmpeg nor libarchive: only recordings, previews and updates open them", () => {
  const libraries = new Set(readFileSync(`/proc/${program.child.pid}/maps`, "utf8").split("\n")
    .map((line) => line.split(/\s+/)[5] ?? "").filter((path) => path.includes(".so"))
    .map((path) => path.slice(path.lastIndexOf("/") + 1)));
  assert.ok([...libraries].some((name) => name.startsWith("libwebkit2gtk-4.1.so")), [...libraries].join(" "));
  const opened = [...libraries].filter((name) => /^lib(avcodec|avformat|avutil|swscale|archive)\.so/.test(name));
  assert.deepEqual(opened, []);
});

test("the font the main page preloads exists and is the one its styles use", async () => {
  const found = await main.evaluate(`(async () => {
    const preloads = [...document.querySelectorAll('link[rel="preload"][as="font"]')].map((link) => link.href);
    const faces = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
      .filter((rule) => rule instanceof CSSFontFaceRule).map((rule) => rule.style.getPropertyValue("src"));
    const answers = await Promise.all(preloads.map((href) => fetch(href).then((r) => r.ok)));
    return preloads.map((href, i) => ({
      file: href.slice(href.lastIndexOf("/") + 1),
      ok: answers[i],
      used: faces.some((src) => src.includes(href.slice(href.lastIndexOf("/") + 1))),
    }));
  })()`);
  assert.deepEqual(found, [{ file: "inter-latin-wght-normal.woff2", ok: true, used: true }]);
});

test("a granted plugin command answers and a refused one is rejected by the grants", async () => {
  assert.deepEqual(await main.invoke("plugin:os|platform"), { ok: true, value: "linux" });
  assert.deepEqual(await main.invoke("plugin:app|version"), { ok: true, value: "0.5.5" });
  assert.deepEqual(await main.invoke("plugin:os|hostname"),
                   { ok: false, error: "Command plugin:os|hostname not allowed by ACL" });
});

test("a step file under zarn is read, a file elsewhere in the home folder is not", async () => {
  const zarn = await main.invoke("plugin:path|resolve_directory", { directory: "appCache", path: "zarn" });
  assert.deepEqual(zarn, { ok: true, value: join(home.cache, "quorvel", "zarn") });
  const read = await main.invoke("plugin:fs|read_file", { path: join(zarn.value, "1.webp") });
  assert.equal(read.ok, true, read.error);
  assert.deepEqual(Buffer.from(read.value, "base64"), Buffer.from("RIFF\x00\x01WEBPVP8L", "binary"));

  const outside = join(home.home, "private.txt");
  assert.deepEqual(await main.invoke("plugin:fs|read_file", { path: outside }),
                   { ok: false, error: `forbidden path: ${outside}` });
  const sneaky = join(zarn.value, "..", "..", "..", "home", "private.txt");
  assert.deepEqual(await main.invoke("plugin:fs|read_file", { path: sneaky }),
                   { ok: false, error: `forbidden path: ${sneaky}` });
});

test("the main window and the About window exchange a message on the broadcast channel", async () => {
  assert.deepEqual(await main.invoke("show_window", { window: "About" }), { ok: true, value: null });
  const about = await program.inspector.pageOfWindow("qv_about");
  assert.match(await about.evaluate("location.pathname"), /\/about$/);
  await about.evaluate(`(() => {
    const channel = new BroadcastChannel("quorvel_desktop");
    window.__received = new Promise((resolve) => { channel.onmessage = (e) => resolve(e.data); });
    return true;
  })()`);
  const message = { type: "target-picker-result", payload: { selected: 7, targetType: 1, targetName: "Probe" } };
  await main.evaluate(`(() => {
    const channel = new BroadcastChannel("quorvel_desktop");
    channel.postMessage(${JSON.stringify(message)});
    return true;
  })()`);
  assert.deepEqual(await about.evaluate("window.__received"), message);
});

test("the pages end the program with an exit code", async () => {
  let ended;
  program.exited.then((e) => (ended = e));
  // The answer may never come back: the program ends with the call.
  main.evaluate(`window.__QUORVEL__.invoke("plugin:process|exit", { code: 3 })`).catch(() => {});
  const { code } = await waitFor(() => ended, { what: "the program to end" });
  assert.equal(code, 3);
});
