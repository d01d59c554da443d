// Later starts of the program while it records: one whose arguments are too
// long to hand over ends with a message and starts no second copy; silent
// and rubbish connections on the single-instance socket hold up no real
// later start. Through all of it the capture under way stays whole and
// finishes with every step.
//
//   QUORVEL_EXECUTABLE=build/Quorvel node --experimental-websocket tests/e2e/second-launch.test.mjs

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { connect } from "node:net";
import { join, resolve } from "node:path";
import { after, test } from "node:test";

import { finishCapture, imageOrders, makeSteps, signIn, startCapture, startSession } from "./capture.mjs";
import { browserStandIn } from "./standin.mjs";

const executable = process.env.QUORVEL_EXECUTABLE && resolve(process.env.QUORVEL_EXECUTABLE);
if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");

const session = await startSession(executable);
after(() => session.stop());
const { home } = session;
const socketPath = join(home.runtime, "quorvel", "quorvel.sock");
const logFile = join(home.state, "quorvel", "quorvel.log");
const stepFolder = join(home.cache, "quorvel", "zarn");
const recordFile = join(home.cache, "quorvel", "capture.json");

/** A later start in the program's folders; answers its exit code, standard error and how long it ran. */
function laterStart(args) {
  const env = { ...process.env, NO_AT_BRIDGE: "1", ...browserStandIn(home) };
  delete env.WEBKIT_INSPECTOR_HTTP_SERVER;
  const started = Date.now();
  const child = spawn(executable, args, { cwd: "/tmp", env, stdio: ["ignore", "ignore", "pipe"] });
  let error = "";
  child.stderr.on("data", (d) => (error += d));
  const killer = setTimeout(() => child.kill("SIGKILL"), 30000);
  return new Promise((resolve) => child.on("exit", (code, signal) => {
    clearTimeout(killer);
    resolve({ code, signal, error, ms: Date.now() - started });
  }));
}

/** Connections to the guard's socket, each sending `bytes` (nothing when empty) and then held open. */
async function holdConnections(count, bytes = Buffer.alloc(0)) {
  const sockets = await Promise.all(Array.from({ length: count }, () => new Promise((resolve, reject) => {
    const socket = connect(socketPath, () => resolve(socket));
    socket.on("error", reject);
  })));
  for (const socket of sockets) {
    socket.on("error", () => {}); // the program may drop a rubbish peer
    if (bytes.length) socket.write(bytes);
  }
  return { close: () => sockets.forEach((s) => s.destroy()) };
}

const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b; };
const launchLine = (args) => `Quorvel, [${[executable, ...args].map((a) => JSON.stringify(a)).join(", ")}], /tmp`;
const log = () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : "");
const stepFiles = () => readdirSync(stepFolder).filter((f) => /^\d+\.webp$/.test(f)).sort();

const main = await signIn(session);
const guide = await startCapture(session, main);
await makeSteps(main, 3);
const filesBefore = stepFiles();

const cases = [
  {
    what: "an argument list over the hand-over limit ends with a message, and no second copy starts",
    args: Array.from({ length: 9 }, (_, i) => `${i}`.padEnd(120000, "x")),
    code: 1,
    error: /Quorvel is already running, but it did not take this launch \(the argument list is too long to hand over: \d+ bytes, over the limit of 1048576 bytes\); not starting a second copy/,
  },
  {
    what: "30 silent connections do not hold up a later start",
    hold: () => holdConnections(30),
    args: ["after silent ones"],
    code: 0,
    withinMs: 5000,
  },
  {
    what: "rubbish on the socket does not hold up a later start",
    hold: async () => {
      const held = await Promise.all([
        holdConnections(3, Buffer.from("GET / HTTP/1.1\r\nhost: quorvel\r\n\r\n")),
        holdConnections(3, Buffer.concat([u32(1 << 30), Buffer.from("x")])),
        holdConnections(3, Buffer.concat([u32(100), Buffer.from("short")])),
        holdConnections(3, Buffer.from([0, 0])),
      ]);
      return { close: () => held.forEach((h) => h.close()) };
    },
    args: ["after rubbish"],
    code: 0,
    withinMs: 5000,
  },
];

for (const c of cases) {
  test(c.what, async () => {
    const held = await c.hold?.();
    try {
      const ended = await laterStart(c.args);
      assert.equal(ended.code, c.code, `exit ${ended.code} (${ended.signal}) after ${ended.ms} ms: ${ended.error}`);
      if (c.error) assert.match(ended.error, c.error);
      if (c.withinMs) assert.ok(ended.ms < c.withinMs, `handed over after ${ended.ms} ms`);
      if (c.code === 0) {
        // The running program took it: one line with the arguments.
        const line = launchLine(c.args);
        assert.equal(log().split(line).length - 1, 1, `one "${line}" line`);
      }
    } finally {
      held?.close();
    }
    assert.equal(session.program.child.exitCode, null, "the program runs on");
    assert.deepEqual(stepFiles(), filesBefore, "the step files are all there");
    assert.ok(existsSync(recordFile), "the capture's record is there");
  });
}

test("the capture then finishes with every step", async () => {
  assert.ok((await session.state()).guides.find((g) => g.id === guide.id), "the guide is still on the service");
  const { finished } = await finishCapture(session, main, guide);
  assert.equal(finished.status, "finished");
  assert.deepEqual(imageOrders(finished), [0, 1, 2, 3], "three presses and the last frame");
});
