// The e2e tests' side of the local stand-in of the guide web service: started
// on the pages' built-in address, and the browser's part of the sign-in.
//
// The browser is a stand-in too: `xdg-open` is a script that writes each
// address it is given into a file, and the test does what the user would do
// in the browser (press "Sign in" on the service's page).

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { setServiceAddress, waitFor } from "./inspector.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
/**
 * The address of this test's stand-in (`http://127.0.0.1:<port>`), set by
 * `startService`; programs started after it are told it (QUORVEL_SERVICE_URL).
 * A live binding: read it after `startService`, not at import.
 */
export let SERVICE = null;
export const serviceUrl = () => {
  if (!SERVICE) throw new Error("no stand-in runs yet: call startService first");
  return SERVICE;
};

/** Starts the stand-in on a free port with its data under `home.root`; answers {url, state(), output(), stop()}. */
export async function startService(home) {
  let output = "";
  const child = spawn(process.execPath, [join(root, "tools/standin/server.mjs"), "--port", "0", "--data",
                                         join(home.root, "service")], { stdio: ["ignore", "pipe", "pipe"] });
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const url = await waitFor(() => /^listening on (http:\/\/127\.0\.0\.1:\d+)$/m.exec(output)?.[1],
                            { what: "the stand-in service" });
  SERVICE = url;
  setServiceAddress(url);
  return {
    url,
    output: () => output,
    state: async () => (await fetch(`${url}/_standin/state`)).json(),
    stop: () => child.kill("SIGTERM"),
  };
}

/**
 * A `bin` folder for the program's PATH whose `xdg-open` notes each address
 * in `home.opened`, all its arguments beside it (".all") and its environment
 * in `home.browserEnvironment`; answers the environment to start the program
 * with.
 */
export function browserStandIn(home) {
  home.opened = join(home.root, "opened.txt");
  home.browserEnvironment = join(home.root, "browser-environment.txt");
  const bin = join(home.root, "bin");
  execFileSync("mkdir", ["-p", bin]);
  writeFileSync(join(bin, "xdg-open"),
                `#!/bin/sh\nenv >> '${home.browserEnvironment}'\nprintf '%s\\n' "$*" >> '${home.opened}.all'\n` +
                `printf '%s\\n' "$1" >> '${home.opened}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { ...home.env, PATH: `${bin}:${process.env.PATH}` };
}

/** Every variable the browser stand-in was started with, over all its starts ("NAME=value" lines). */
export const browserEnvironment = (home) =>
  existsSync(home.browserEnvironment) ? readFileSync(home.browserEnvironment, "utf8").split("\n").filter(Boolean) : [];

/** The browser stand-in's whole command lines (its arguments) so far. */
export const browserCommandLines = (home) =>
  existsSync(`${home.opened}.all`) ? readFileSync(`${home.opened}.all`, "utf8").split("\n").filter(Boolean) : [];

/** The addresses the program opened in the browser so far. */
export const openedUrls = (home) =>
  existsSync(home.opened) ? readFileSync(home.opened, "utf8").split("\n").filter(Boolean) : [];

// A click on the element of `selector` whose text contains `text`, in a page;
// made after the answer has left (one exchange), since a click may close the page it is made in. The
// page keeps the click's time in `window.__clickedAt`.
export const clickText = (session, selector, text) =>
  session.evaluateNow(`(() => {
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

/**
 * Where the browser goes for an address it was handed: a private forwarding
 * page of the program's (file://) is read as a browser reads it, for the
 * address it forwards to; a web address is itself.
 */
export function followed(address) {
  if (!address.startsWith("file://")) return address;
  const path = fileURLToPath(address);
  if (!existsSync(path)) return undefined;
  assert.equal(statSync(path).mode & 0o777, 0o600, `the forwarding page ${path} is private`);
  const target = /<meta http-equiv="refresh" content="0;url=([^"]*)">/.exec(readFileSync(path, "utf8"))?.[1];
  return target?.replace(/&(amp|quot|#39|lt|gt);/g, (_, name) => ({ amp: "&", quot: '"', "#39": "'", lt: "<", gt: ">" })[name]);
}

/** Signs in from the sign-in page of `main` as the user would, through the browser. */
export async function signIn(main, home) {
  await waitFor(async () => (await main.evaluate("location.pathname")) === "/login", { what: "the sign-in page" });
  // Sign-in: the page hands a code to the browser, the user signs in there.
  await waitFor(() => clickText(main, "button", "Login"), { what: "the Login button" });
  const signInUrl = await waitFor(() => openedUrls(home).map(followed).find((u) => u?.startsWith(`${SERVICE}/oauth/desktop?code=`)),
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
}

/** After a test file: stops the program and the stand-in (their output shown on failure), removes the home. */
export async function tearDown({ program, service, home }, failed = process.exitCode) {
  if (program) {
    await program.stop();
    if (failed) console.log(program.output());
  }
  if (service) {
    service.stop();
    if (failed) console.log(service.output());
  }
  home?.remove();
}
