// The update endpoints of the default build, as the stand-in serves them.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { request, startStandin } from "./support.mjs";

let standin;
let base;
before(async () => {
  standin = await startStandin();
  base = standin.baseUrl;
});
after(() => standin?.stop());

const checkPath = (version, platform = "linux", arch = "x86_64") =>
  `/desktop/update?${new URLSearchParams({ version: `v${version}`, platform, arch })}`;

test("without a release the check service answers 204 and the bucket 404", async () => {
  assert.equal((await request(base, "GET", checkPath("0.5.5"))).status, 204);
  assert.equal((await request(base, "GET", "/releases/latest.json")).status, 404);
});

test("a published release is offered to older versions of its platform only, with its package", async () => {
  const pkg = Buffer.from("\x1f\x8b package bytes", "binary");
  const signature = Buffer.from("untrusted comment: x\nRUQ...\ntrusted comment: version:0.5.6\nAAA=\n").toString("base64");
  const published = await request(base, "POST", "/_standin/releases", {
    json: { version: "v0.5.6", platform: "linux-x86_64", notes: "Fixes", package: pkg.toString("base64"), signature },
  });
  assert.equal(published.status, 201, published.text);

  const offered = await request(base, "GET", checkPath("0.5.5"));
  assert.equal(offered.status, 200, offered.text);
  const url = `${base}/releases/Quorvel-0.5.6-linux-x86_64.tar.gz`;
  const description = { version: "0.5.6", notes: "Fixes", platforms: { "linux-x86_64": { url, signature } } };
  assert.deepEqual(offered.json, description);
  assert.deepEqual((await request(base, "GET", "/releases/latest.json")).json, description);
  const table = [
    ["0.5.6", "linux", "x86_64"],
    ["0.6.0", "linux", "x86_64"],
    ["0.5.5", "linux", "aarch64"],
  ];
  for (const [version, platform, arch] of table)
    assert.equal((await request(base, "GET", checkPath(version, platform, arch))).status, 204, `${version} ${platform}-${arch}`);
  assert.equal((await request(base, "GET", "/desktop/update?version=vnonsense")).status, 400);

  const download = await request(base, "GET", new URL(url).pathname);
  assert.equal(download.status, 200);
  assert.equal(download.headers["content-length"], String(pkg.length));
  assert.deepEqual(download.body, pkg);
  assert.equal((await request(base, "GET", "/releases/Quorvel-0.5.5-linux-x86_64.tar.gz")).status, 404);

  assert.equal((await request(base, "DELETE", "/_standin/releases")).status, 204);
  assert.equal((await request(base, "GET", checkPath("0.5.5"))).status, 204);
});

test("a release without a version or package is refused", async () => {
  for (const json of [{ platform: "linux-x86_64", package: "eA==", signature: "" }, { version: "1.0.0", platform: "linux-x86_64", signature: "" }, { version: "1.0.0", platform: "Linux x86", package: "eA==", signature: "" }]) {
    assert.equal((await request(base, "POST", "/_standin/releases", { json })).status, 400, JSON.stringify(json));
  }
});
