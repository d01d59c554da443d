// The local stand-ins the end-to-end tests run the program against: the
// guide web service (tools/standin) on the address the pages are built for,
// and the browser, an `xdg-open` script that writes each address it is
// given into a file; plus the sign-in a user makes through both.

import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { waitFor } from "./inspector.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
// The pages are built to talk to the stand-in at this address.
export const SERVICE = "http://127.0.0.1:8787";

// A browser for `home` (a temporaryHome()): answers the PATH entry that holds
// it and `opened()`, every address handed to it so far.
export function browserStandin(home) {
  const file = join(home.root, "opened.txt");
  const bin = join(home.root, "bin");
  execFileSync("mkdir", ["-p", bin]);
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${file}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { bin, opened: () => (existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : []) };
}

// Starts the service with its data under `home`; answers {output(), state(), stop()}.
export async function startService(home) {
  let output = "";
  const child = spawn(process.execPath, [join(root, "tools/standin/server.mjs"), "--port", "8787", "--data",
                                         join(home.root, "service")], { stdio: ["ignore", "pipe", "pipe"] });
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  await waitFor(() => output.includes("listening on"), { what: "the stand-in service (is port 8787 free?)" });
  return {
    output: () => output,
    state: async () => (await fetch(`${SERVICE}/_standin/state`)).json(),
    stop: () => child.kill("SIGTERM"),
  };
}

// A click on the element of `selector` whose text contains `text`, in a page;
// made after the answer, since a click may close the page it is made in.
export const clickText = (session, selector, text) =>
  session.evaluate(`(() => {
    const found = [...document.querySelectorAll(${JSON.stringify(selector)})]
      .find((e) => e.textContent.includes(${JSON.stringify(text)}) && !e.closest("[disabled]"));
    if (!found) return false;
    setTimeout(() => found.click(), 100);
    return true;
  })()`);
export const pageText = (session) => session.evaluate("document.body.innerText");

// Signs in from the main window's sign-in page as a user would: Login hands a
// code to the browser, the user signs in on the service's page. Ends on the
// main page.
export async function signIn(main, browser) {
  await waitFor(async () => (await main.evaluate("location.pathname")) === "/login", { what: "the sign-in page" });
  await waitFor(() => clickText(main, "button", "Login"), { what: "the Login button" });
  const signInPage = await waitFor(() => browser.opened().find((u) => u.startsWith(`${SERVICE}/oauth/desktop?code=`)),
                                   { what: "the sign-in page to be opened in the browser" });
  const code = new URL(signInPage).searchParams.get("code");
  if ((await fetch(signInPage)).status !== 200) throw new Error("the service's sign-in page did not answer");
  const released = await fetch(`${SERVICE}/oauth/desktop/release`, {
    method: "POST",
    headers: { "content-type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ code }),
  });
  if (released.status !== 200) throw new Error(`the sign-in was not released: ${released.status}`);
  await waitFor(async () => (await main.evaluate("location.pathname")) === "/" &&
                            (await pageText(main)).includes("Start capture"),
                { timeout: 30000, what: "the main page after the sign-in" });
}
