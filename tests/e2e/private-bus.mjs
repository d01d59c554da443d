// A private D-Bus session bus for one run of the program, and on it a GNOME
// Keyring Secret Service of its own (its keyring in the run's private home,
// unlocked without a prompt). The bus knows no service files
// (tests/support/session-bus.conf), so nothing the program or its libraries
// call starts a daemon; with the bus's address always set, none starts one
// by X11 autolaunch either. Each daemon runs in a process group of its own,
// ended as a whole by `stop()` or, failing that, when this process exits.

import { execFile, spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const config = join(dirname(fileURLToPath(import.meta.url)), "..", "support", "session-bus.conf");
const running = new Set();  // process group ids
process.on("exit", () => {
  for (const group of running) endGroup(group, "SIGKILL");
});

function endGroup(group, signal = "SIGTERM") {
  try {
    process.kill(-group, signal);
  } catch {
    // already gone
  }
  running.delete(group);
}

// Starts `command` as the leader of a new process group; answers it and its exit.
function startGroup(command, args, options) {
  const child = spawn(command, args, { ...options, detached: true });
  running.add(child.pid);
  const exited = new Promise((resolve) => child.on("exit", resolve));
  child.on("error", () => running.delete(child.pid));
  return { child, exited };
}

function firstLine(stream, what, timeout = 30000) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeout);
    stream.on("data", (d) => {
      text += d;
      const end = text.indexOf("\n");
      if (end < 0) return;
      clearTimeout(timer);
      resolve(text.slice(0, end));
    });
    stream.on("end", () => {
      clearTimeout(timer);
      reject(new Error(`${what}: the stream ended`));
    });
  });
}

/**
 * A bus with its socket in `env.XDG_RUNTIME_DIR` and, unless `keyring` is
 * false, a Secret Service with the folders of `env`. Answers {address, stop()}.
 */
export async function privateSessionBus(env, { keyring = true } = {}) {
  const bus = startGroup("dbus-daemon", [`--config-file=${config}`, `--address=unix:dir=${env.XDG_RUNTIME_DIR}`,
                                         "--nofork", "--print-address=1"],
                         { stdio: ["ignore", "pipe", "ignore"] });
  const groups = [bus];
  const stop = async () => {
    for (const { child, exited } of groups.reverse()) {
      endGroup(child.pid);
      await exited;
    }
  };
  try {
    const address = await firstLine(bus.child.stdout, "the private session bus's address");
    if (keyring) groups.push(await startKeyring(env, address));
    return { address, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// gnome-keyring-daemon's Secret Service, its login keyring made (or opened)
// with a password read from stdin and so unlocked; an empty one would make it
// ask for confirmation of an unprotected keyring, with a prompt nobody answers.
async function startKeyring(env, address) {
  const keyring = startGroup("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"],
                             { env: { ...process.env, ...env, DBUS_SESSION_BUS_ADDRESS: address },
                               stdio: ["pipe", "ignore", "ignore"] });
  keyring.child.stdin.end("test-keyring");
  const until = Date.now() + 60000;
  while (!(await hasOwner(address, "org.freedesktop.secrets"))) {
    if (keyring.child.exitCode !== null || Date.now() > until) {
      endGroup(keyring.child.pid);
      throw new Error("gnome-keyring-daemon did not come up on the private session bus");
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return keyring;
}

async function hasOwner(address, name) {
  const { stdout } = await promisify(execFile)("dbus-send", [
    `--bus=${address}`, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
    "org.freedesktop.DBus.NameHasOwner", `string:${name}`]).catch(() => ({ stdout: "" }));
  return stdout.includes("boolean true");
}
