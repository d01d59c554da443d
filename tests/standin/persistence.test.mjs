// The stand-in keeps what was recorded from one start to the next when it
// has a data folder (scripts/standin.sh gives it one under the XDG data home).

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { client, multipart, request, signIn, startStandin, webp } from "./support.mjs";

const dataDir = mkdtempSync(join(tmpdir(), "standin-kept-"));
after(() => rmSync(dataDir, { recursive: true, force: true }));

/** One recording as the desktop makes it: a guide, one step image, finished. */
async function record(api, name, image) {
  const guide = (await api("POST", "/v1/zarn", { json: { name, folderId: "fld-12-onboarding" } })).json;
  const form = multipart([{ name: "file", filename: "0.webp", type: "image/webp", data: image }]);
  const query = new URLSearchParams({ orderId: 0, x: 50, y: 25, width: 800, height: 600, title: "0", website: "", domain: "" });
  const step = await api("POST", `/v1/zarn/${guide.id}/upload-image?${query}`, {
    body: form.body,
    headers: { "content-type": form.contentType },
  });
  assert.equal(step.status, 200, step.text);
  assert.equal((await api("POST", `/v1/zarn/${guide.id}/finish`, { json: {} })).status, 200);
  return guide;
}

test("a guide recorded before a restart is still listed, with its image, after it", async () => {
  const firstImage = webp("before the restart");
  let standin = await startStandin([], { dataDir });
  const { accessToken, refreshToken } = await signIn(standin.baseUrl);
  const first = await record(client(standin.baseUrl, { token: accessToken, workspace: 12 }), "Before", firstImage);
  await standin.stop();

  standin = await startStandin([], { dataDir });
  try {
    // The sign-in is kept too: the program's stored tokens still work.
    const api = client(standin.baseUrl, { token: accessToken, workspace: 12 });
    const second = await record(api, "After", webp("after the restart"));
    const home = await request(standin.baseUrl, "GET", "/");
    for (const guide of [first, second]) assert.match(home.text, new RegExp(`href="/12/zarn/${guide.id}"`));

    const kept = (await request(standin.baseUrl, "GET", "/_standin/state")).json.guides.find((g) => g.id === first.id);
    assert.equal(kept?.name, "Before");
    assert.equal(kept.status, "finished");
    assert.deepEqual(kept.steps.map((s) => [s.x, s.y]), [[50, 25]]);
    const page = await request(standin.baseUrl, "GET", `/12/zarn/${first.id}`);
    const src = /<img\b[^>]*\bsrc="([^"]+)"/.exec(page.text)[1];
    assert.deepEqual((await request(standin.baseUrl, "GET", src)).body, firstImage);
    const refreshed = await request(standin.baseUrl, "POST", "/v1/auth/refresh", { json: { token: refreshToken } });
    assert.equal(refreshed.status, 200, refreshed.text);
  } finally {
    await standin.stop();
  }
  // Stopping waits for the last save.
  assert.deepEqual(readdirSync(dataDir).filter((f) => f.endsWith(".tmp")), [], "no half-written state left");
});

test("what the stand-in keeps is its user's alone: files 0600 in folders 0700, whatever the umask", async () => {
  const modes = (root) => {
    const found = [];
    const walk = (path) => {
      for (const entry of readdirSync(path, { withFileTypes: true })) {
        const full = join(path, entry.name);
        found.push([full.slice(root.length), statSync(full).mode & 0o777, entry.isDirectory()]);
        if (entry.isDirectory()) walk(full);
      }
    };
    walk(root);
    return found;
  };
  const before = process.umask(0o022);
  const own = mkdtempSync(join(tmpdir(), "standin-modes-"));
  const data = join(own, "data");
  // A folder made before, open to all: the stand-in closes it.
  mkdirSync(data, { mode: 0o755 });
  try {
    const standin = await startStandin([], { dataDir: data });
    try {
      const { accessToken } = await signIn(standin.baseUrl);
      const api = client(standin.baseUrl, { token: accessToken, workspace: 12 });
      const guide = await record(api, "Private", webp("private"));
      // A video upload cut off after its first piece stays on disk.
      const [step] = (await request(standin.baseUrl, "GET", "/_standin/state")).json.guides.find((g) => g.id === guide.id).steps;
      const link = (await api("POST", `/v1/zarn/${guide.id}/${step.id}/create-upload-video-link`, { json: {} })).json;
      const piece = await request(link.url, "PUT", link.url, { body: Buffer.alloc(10), headers: { "content-type": "video/mp4", "content-range": "bytes 0-9/100" } });
      assert.equal(piece.status, 308, piece.text);
    } finally {
      await standin.stop();
    }
    const found = modes(data);
    assert.ok(found.some(([, , folder]) => !folder), "files were written");
    assert.ok(found.some(([path]) => path.endsWith(".part")), "the cut-off upload is kept");
    for (const [path, mode, folder] of found) assert.equal(mode, folder ? 0o700 : 0o600, path);
    assert.equal(statSync(data).mode & 0o777, 0o700);
  } finally {
    process.umask(before);
    rmSync(own, { recursive: true, force: true });
  }
});

test("a damaged state file stops the start and is left for the user to look at", async () => {
  const broken = mkdtempSync(join(tmpdir(), "standin-broken-"));
  try {
    writeFileSync(join(broken, "state.json"), '{"version": 1, "guides": [');
    await assert.rejects(startStandin([], { dataDir: broken }), /state\.json is damaged/);
    assert.equal(readFileSync(join(broken, "state.json"), "utf8"), '{"version": 1, "guides": [');
  } finally {
    rmSync(broken, { recursive: true, force: true });
  }
});
