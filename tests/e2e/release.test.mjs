// A release end to end: the program runs from an application folder unpacked
// from this build's release package; a newer release package, signed with
// the real minisign tool and the test key, is published into the local
// stand-in; the program finds it, downloads it with progress, installs it,
// restarts and is the new version. Tampered and older signed packages are
// refused and leave the folder as it was.
//
// The packages come from the build (tests/CMakeLists.txt): programs of this
// version and of QUORVEL_NEXT_VERSION that trust the test key. The build's
// own program (QUORVEL_EXECUTABLE), run from the build folder, must refuse.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { startProgram, temporaryHome, waitFor } from "./inspector.mjs";
import { SERVICE, startService, tearDown } from "./standin.mjs";

const env = (name) => {
  if (!process.env[name]) throw new Error(`set ${name} (ctest does)`);
  return process.env[name];
};
const currentPackage = env("QUORVEL_CURRENT_PACKAGE");
const nextPackage = env("QUORVEL_NEXT_PACKAGE");
const nextVersion = env("QUORVEL_NEXT_VERSION");
const platform = env("QUORVEL_PLATFORM");
const secretKey = env("QUORVEL_RELEASE_KEY");
const buildProgram = env("QUORVEL_EXECUTABLE");
let home, service, program, folder, work;

/** Every file below `dir` with a digest of its bytes: what "left as it was" compares. */
function snapshot(dir) {
  const all = {};
  const walk = (d) => {
    for (const name of readdirSync(d).sort()) {
      const path = join(d, name);
      const info = statSync(path);
      if (info.isDirectory()) walk(path);
      else all[path.slice(dir.length)] = createHash("sha256").update(readFileSync(path)).digest("hex");
    }
  };
  walk(dir);
  return all;
}

/** The Base64 signature text of `file` by the test key, made by minisign. */
function sign(file, trustedComment) {
  const out = join(work, `${Math.random().toString(16).slice(2)}.minisig`);
  execFileSync("minisign", ["-S", "-s", secretKey, "-m", file, "-x", out, "-t", trustedComment], { stdio: "ignore" });
  return readFileSync(out).toString("base64");
}

async function publish(version, bytes, signature) {
  const answer = await fetch(`${SERVICE}/_standin/releases`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ version, platform, notes: "Test release", package: bytes.toString("base64"), signature }),
  });
  assert.equal(answer.status, 201, await answer.text());
}

/** One check and install through the main page's bridge; answers {offer, events, ok, error}. */
function checkAndInstall(main) {
  return main.evaluate(`(async () => {
    const q = window.__QUORVEL__;
    const offer = await q.invoke("plugin:updater|check", {});
    const events = [];
    const onEvent = q.channel((m) => events.push(m));
    try {
      await q.invoke("plugin:updater|download_and_install", { rid: offer.rid, onEvent });
      return { offer, events, ok: true };
    } catch (e) {
      return { offer, events, ok: false, error: String((e && e.message) || e) };
    }
  })()`);
}

before(async () => {
  home = temporaryHome();
  work = join(home.root, "work");
  mkdirSync(work);
  // The default build's update endpoints are the stand-in's.
  service = await startService(home);

  // Installed as the README says: the package unpacked where the user keeps programs.
  const applications = join(home.home, "Applications");
  mkdirSync(applications);
  execFileSync("tar", ["-xzf", currentPackage, "-C", applications]);
  folder = join(applications, "Quorvel");
  program = await startProgram(join(folder, "Quorvel"), { env: home.env });
});

after(() => tearDown({ program, service, home }));

test("tampered and older signed packages are refused and the folder stays as it was", async () => {
  const main = await program.inspector.pageOfWindow("main");
  assert.deepEqual(await main.invoke("plugin:app|version"), { ok: true, value: "0.5.5" });
  const before = snapshot(folder);

  const next = readFileSync(nextPackage);
  const tampered = Buffer.from(next);
  tampered[Math.floor(tampered.length / 2)] ^= 0x01;
  const cases = [
    { name: "tampered after signing", bytes: tampered, signature: sign(nextPackage, `quorvel version:${nextVersion} platform:${platform}`),
      error: "the update signature does not match the package" },
    { name: "this build's own package offered as newer", bytes: readFileSync(currentPackage),
      signature: sign(currentPackage, `quorvel version:0.5.5 platform:${platform}`),
      error: `the signed package is version 0.5.5, not the offered version ${nextVersion}` },
  ];
  for (const c of cases) {
    await publish(nextVersion, c.bytes, c.signature);
    const result = await checkAndInstall(main);
    assert.equal(result.offer?.version, nextVersion, c.name);
    assert.equal(result.ok, false, c.name);
    assert.ok(result.error.includes(c.error), `${c.name}: ${result.error}`);
    assert.deepEqual(snapshot(folder), before, c.name);
    assert.deepEqual(readdirSync(dirname(folder)), ["Quorvel"], `${c.name}: nothing is left beside the folder`);
  }
});

test("a newer signed release is found, downloaded with progress, installed, and runs after the restart", async () => {
  const main = await program.inspector.pageOfWindow("main");
  const bytes = readFileSync(nextPackage);
  await publish(nextVersion, bytes, sign(nextPackage, `quorvel version:${nextVersion} platform:${platform}`));

  const result = await checkAndInstall(main);
  assert.equal(result.ok, true, result.error);
  assert.equal(result.offer.available, true);
  assert.equal(result.offer.currentVersion, "0.5.5");
  assert.equal(result.offer.version, nextVersion);
  assert.deepEqual(result.events[0], { event: "Started", data: { contentLength: bytes.length } });
  assert.deepEqual(result.events.at(-1), { event: "Finished" });
  const received = result.events.slice(1, -1).reduce((sum, e) => sum + e.data.chunkLength, 0);
  assert.equal(received, bytes.length);
  assert.equal(JSON.parse(readFileSync(join(folder, "application.json"), "utf8")).version, nextVersion);
  assert.deepEqual(readdirSync(dirname(folder)), ["Quorvel"], "nothing is left beside the folder");

  // The answer may never come back: the program replaces itself with the call.
  main.evaluate(`window.__QUORVEL__.invoke("plugin:process|restart")`).catch(() => {});
  program.inspector.closeAll();
  const version = await waitFor(async () => {
    const page = await program.inspector.pageOfWindow("main", { timeout: 3000 });
    const answer = await page.invoke("plugin:app|version");
    return answer.value === nextVersion && answer.value;
  }, { timeout: 60000, what: `the program to run again as ${nextVersion}` });
  assert.equal(version, nextVersion);
  assert.equal(program.child.exitCode, null, "the same process runs on");
});

test("a program run from outside an application folder says it cannot update itself there and changes nothing", async () => {
  // The build's own program, in the build folder among everything else there.
  const otherHome = temporaryHome();
  const buildFolder = dirname(buildProgram);
  const neighbours = readdirSync(dirname(buildFolder)).sort();
  const { size, mtimeMs } = statSync(buildProgram);
  const other = await startProgram(buildProgram, { env: otherHome.env });
  try {
    const main = await other.inspector.pageOfWindow("main");
    const bytes = readFileSync(nextPackage);
    await publish(nextVersion, bytes, sign(nextPackage, `quorvel version:${nextVersion} platform:${platform}`));
    // The user is not asked: the update status says where the release is.
    const clickOn = (selector) => main.evaluate(`(() => { const found = document.querySelector(${JSON.stringify(selector)});
                                                           found?.click(); return !!found; })()`);
    // A click before the page has bound the button (it says then whether its menu is open) opens nothing.
    await waitFor(() => clickOn("[data-menu][aria-expanded='false']"), { what: "the sign-in page's menu" });
    await waitFor(() => clickOn("[data-check-update]"), { what: "Check for update" });
    const status = await waitFor(async () => {
      const text = await main.evaluate(`document.querySelector("app-update-status")?.textContent.trim()`);
      return text?.startsWith("Version") ? text : null;
    }, { timeout: 30000, what: "the update status" });
    assert.match(status, new RegExp(`^Version ${nextVersion.replaceAll(".", "\\.")} is available at http`));
    assert.doesNotMatch(status, /Error/);

    const result = await checkAndInstall(main);
    assert.equal(result.offer?.version, nextVersion);
    assert.equal(result.offer.installable, false);
    assert.equal(status, `Version ${nextVersion} is available at ${result.offer.downloadUrl}`);
    assert.equal(result.ok, false);
    assert.ok(result.error.startsWith(`cannot update itself in ${buildFolder}: it is not an application folder`), result.error);
    assert.deepEqual(result.events, [], "nothing was downloaded");
    const log = join(otherHome.state, "quorvel", "quorvel.log");
    await waitFor(() => readFileSync(log, "utf8").includes(`update ${nextVersion} not installed: cannot update itself in ${buildFolder}`),
                  { what: "the refusal in the log" });
    const told = readFileSync(log, "utf8").split("\n")
      .filter((line) => line.includes(`version ${nextVersion} is available at ${result.offer.downloadUrl}, but this copy cannot update itself in ${buildFolder}`));
    assert.equal(told.length, 1, "said once in the log, however often it checked");
    assert.deepEqual(statSync(buildProgram).size, size);
    assert.equal(statSync(buildProgram).mtimeMs, mtimeMs);
    assert.deepEqual(readdirSync(dirname(buildFolder)).sort(), neighbours, "nothing was made beside the build folder");
  } finally {
    await other.stop();
    otherHome.remove();
  }
});
