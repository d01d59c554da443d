// Nothing reaches past the program's own folders and requests: a step
// folder that is a link leads the clean-up of no start, Discard or Finish
// into the folder it points at; a FIFO asked for as a step file freezes
// nothing; a step file reaches the page whole, byte for byte, at any size;
// a page's script sends nothing to an address of no service of
// ours; and under umask 000 what the program and its webview make is the
// user's alone.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/own-folders.test.mjs

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync,
         writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { finishCapture, makeSteps, pageText, SERVICE, signIn, startCapture, startSession } from "./capture.mjs";
import { waitFor } from "./inspector.mjs";
import { clickText } from "./standin.mjs";

const executable = process.env.QUORVEL_EXECUTABLE;
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");

let session, main, home, documents, stepFolder;
const documentFiles = { "0.webp": "a picture", "1.mp4": "a film", "notes.txt": "notes", "sub/2.webp": "another" };

function plantDocuments() {
  mkdirSync(join(documents, "sub"), { recursive: true });
  for (const [name, text] of Object.entries(documentFiles)) writeFileSync(join(documents, name), text);
}
function documentsUntouched(when) {
  for (const [name, text] of Object.entries(documentFiles))
    assert.equal(existsSync(join(documents, name)) && readFileSync(join(documents, name), "utf8"), text, `${when}: ${name}`);
}
// The step folder's place taken by a link to the documents (what another local user or a mistake leaves).
function linkStepFolder() {
  rmSync(stepFolder, { recursive: true, force: true });
  symlinkSync(documents, stepFolder);
}
const isOwnFolder = () => lstatSync(stepFolder).isDirectory();

before(async () => {
  process.umask(0o000);  // the program inherits it
  documents = mkdtempSync(join(tmpdir(), "quorvel-documents-"));
  plantDocuments();
  session = await startSession(executable, {
    beforeStart: (h) => {
      home = h;
      const cache = join(h.cache, "quorvel");
      mkdirSync(cache, { recursive: true, mode: 0o777 });
      mkdirSync(join(h.config, "quorvel"), { recursive: true, mode: 0o777 });
      stepFolder = join(cache, "zarn");
      linkStepFolder();
      // A capture the program finds cut off: its Discard empties the step folder.
      writeFileSync(join(cache, "capture.json"), JSON.stringify({
        format: 1, guide: { id: "cut-off", workspaceId: 1 }, name: "cut off", target: null, started: "", steps: [],
      }));
    },
  });
  main = await signIn(session);
});

after(async () => {
  await session?.stop();
  rmSync(documents, { recursive: true, force: true });
});

test("Discard of a capture whose step folder is a link removes nothing it points at", async () => {
  await waitFor(async () => (await pageText(main)).includes("did not end"), { timeout: 30000, what: "the cut-off capture" });
  assert.equal(await clickText(main, "button", "Discard"), true);
  await waitFor(async () => (await pageText(main)).includes("Capture a new Quorvel"), { what: "the idle main page" });
  await waitFor(() => !existsSync(join(home.cache, "quorvel", "capture.json")), { what: "the record to go" });
  documentsUntouched("after Discard");
  assert.ok(isOwnFolder(), "the step folder is a folder of its own again");
  assert.ok(lstatSync(`${stepFolder}.aside-1`).isSymbolicLink(), "the link was moved aside");
});

test("a recording's start and Finish with the step folder a link remove nothing it points at", { timeout: 180000 }, async () => {
  linkStepFolder();
  const guide = await startCapture(session, main);
  documentsUntouched("after the start");
  assert.ok(isOwnFolder());
  await makeSteps(main, 1);
  await waitFor(async () => (await session.state()).guides.find((g) => g.id === guide.id)?.steps?.length >= 1,
                { timeout: 30000, what: "the first step's upload" });
  linkStepFolder();  // swapped under the recording
  const { finished } = await finishCapture(session, main, guide);
  assert.equal(finished.status, "finished");
  documentsUntouched("after Finish");
  assert.deepEqual(readdirSync(documents).sort(), ["0.webp", "1.mp4", "notes.txt", "sub"]);
});

test("a FIFO asked for as a step file is refused at once and the page stays responsive", async () => {
  rmSync(stepFolder, { recursive: true, force: true });
  mkdirSync(stepFolder, { mode: 0o700 });
  execFileSync("mkfifo", [join(stepFolder, "7.webp")]);
  symlinkSync(join(documents, "0.webp"), join(stepFolder, "8.webp"));
  const answers = await main.evaluate(`Promise.all(["7.webp", "8.webp"].map((name) =>
    fetch("quorvel://localhost/step-files/" + name, { cache: "no-store" })
      .then((r) => "status " + r.status, (e) => "failed: " + e.name)))`);
  for (const answer of answers) assert.match(answer, /^(failed|status 404)/, answer);
  const sent = await main.invoke("put_step_file", { stepNum: 7, kind: "webp", url: `${SERVICE}/upload`, start: 0, end: 0,
                                                    contentRange: null, timeoutMs: 1000 });
  assert.equal(sent.ok, false);
  assert.match(String(sent.error), /no such step file: 7\.webp/);
  assert.equal(await main.evaluate("1 + 1"), 2, "the page answers");
  rmSync(stepFolder, { recursive: true, force: true });
});

test("a step file is served whole and exact, read at once or streamed past 16 MiB", async () => {
  rmSync(stepFolder, { recursive: true, force: true });
  mkdirSync(stepFolder, { mode: 0o700 });
  const files = { "3.webp": 300 * 1024 + 7, "4.mp4": 16 * 1024 * 1024 + 5, "5.webp": 0 };
  const digests = {};
  for (const [name, size] of Object.entries(files)) {
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; i += 4096) bytes[i] = (i / 4096) % 251;
    writeFileSync(join(stepFolder, name), bytes);
    digests[name] = `${size} ${createHash("sha256").update(bytes).digest("hex")}`;
  }
  const served = JSON.parse(await main.evaluate(`Promise.all(${JSON.stringify(Object.keys(files))}.map(async (name) => {
    const bytes = await (await fetch("quorvel://localhost/step-files/" + name, { cache: "no-store" })).arrayBuffer();
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
    return [name, bytes.byteLength + " " + Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("")];
  })).then((answers) => JSON.stringify(Object.fromEntries(answers)))`));
  assert.deepEqual(served, digests);
  rmSync(stepFolder, { recursive: true, force: true });
});

test("a page's fetch and image to an address of no service of ours send nothing", async () => {
  const received = [];
  const server = createServer((request, response) => {
    received.push(`${request.method} ${request.url}`);
    response.end("x");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const elsewhere = `http://127.0.0.1:${server.address().port}`;
  try {
    const refused = await main.evaluate(`(async () => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
      const fetched = await fetch("${elsewhere}/post", { method: "POST", body: "secret" })
        .then(() => "sent", (e) => "failed: " + e.name);
      const image = document.createElement("img");
      const loaded = new Promise((resolve) => { image.onload = () => resolve("loaded"); image.onerror = () => resolve("error"); });
      image.src = "${elsewhere}/image.png";
      document.body.append(image);
      const shown = await loaded;
      image.remove();
      while (violations.length < 2) await new Promise((r) => setTimeout(r, 50));
      return { fetched, shown, violations };
    })()`);
    assert.match(refused.fetched, /^failed/);
    assert.equal(refused.shown, "error");
    assert.deepEqual(refused.violations.map((d) => d.split("-")[0]).sort(), ["connect", "img"]);
    assert.deepEqual(received, []);
    // What the pages need of their own still loads under the policy: the stylesheet and its font.
    assert.equal(await main.evaluate(`[...document.styleSheets].some((s) => /styles-[^/]*\\.css$/.test(s.href ?? ""))`), true);
    assert.match(await main.evaluate("getComputedStyle(document.body).fontFamily"), /Inter/);
  } finally {
    server.close();
  }
});

test("under umask 000 the program's folders are 0700 and its files 0600", () => {
  const loose = [];
  const walk = (path) => {
    const info = lstatSync(path);
    if (info.isSymbolicLink()) return;  // the moved-aside step folder link
    if (info.isDirectory()) {
      if ((info.mode & 0o777) !== 0o700) loose.push(`${path} ${(info.mode & 0o777).toString(8)}`);
      for (const entry of readdirSync(path)) walk(join(path, entry));
    } else if (info.isFile() && (info.mode & 0o777) !== 0o600) {
      loose.push(`${path} ${(info.mode & 0o777).toString(8)}`);
    }
  };
  const roots = [home.cache, home.data, home.config, home.state, home.runtime].map((r) => join(r, "quorvel"));
  for (const root of roots) if (existsSync(root)) walk(root);
  assert.ok(existsSync(join(home.data, "quorvel", "webview")), "the webview's data folder");
  assert.ok(existsSync(join(home.cache, "quorvel", "webview")), "the webview's cache folder");
  assert.deepEqual(loose, []);
  const closed = session.program.output().match(/were open to other users and were closed/g) ?? [];
  assert.equal(closed.length, 1, "the folders found open at start are logged once");
});
