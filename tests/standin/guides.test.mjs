// Guides through the stand-in as the desktop pages make them: create, step
// images, a video on a step, a video slide, finish, and the guide's page.

import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { multipart, request, signedInStandin, webp } from "./support.mjs";

let standin;
let base;
let api; // the signed-in user's requests, in workspace 12

before(async () => ({ standin, base, api } = await signedInStandin()));
after(() => standin?.stop());

function uploadImage(id, query, bytes, type = "image/webp") {
  const form = multipart([{ name: "file", filename: `${query.title}.webp`, type, data: bytes }]);
  return api("POST", `/v1/zarn/${id}/upload-image?${new URLSearchParams(query)}`, {
    body: form.body,
    headers: { "content-type": form.contentType },
  });
}

/** The desktop's upload PUT: no token, no workspace, only the content type. */
const put = (url, bytes, type = "video/mp4") =>
  request(url, "PUT", url, { body: bytes, headers: { "content-type": type } });

const state = async () => (await request(base, "GET", "/_standin/state")).json;

describe("a whole guide", () => {
  const first = webp("first step");
  const last = webp("last step");
  const stepVideo = Buffer.alloc(300 * 1024, 7);
  const slideVideo = Buffer.from("\0\0\0\x18ftypmp42 slide video");
  let guide;
  let steps;

  test("is created in the named folder of the header's workspace", async () => {
    const created = await api("POST", "/v1/zarn", { json: { name: "Pay <an> invoice", folderId: "fld-12-onboarding" } });
    assert.equal(created.status, 200, created.text);
    guide = created.json;
    assert.match(guide.id, /^[0-9a-f]{16}$/);
    assert.equal(guide.workspaceId, 12);
    assert.equal(guide.folderId, "fld-12-onboarding");
    assert.equal(guide.name, "Pay <an> invoice");
    assert.equal(guide.url, `${base}/12/zarn/${guide.id}`);
  });

  test("takes step images, the last one without a click position", async () => {
    // The last step arrives first: order comes from orderId, not arrival.
    const lastStep = await uploadImage(guide.id, { orderId: 1, x: "undefined", y: "undefined", width: 1280, height: 800, title: "1", website: "", domain: "" }, last);
    assert.equal(lastStep.status, 200, lastStep.text);
    const firstStep = await uploadImage(guide.id, { orderId: 0, x: 12.5, y: 40, width: 1280, height: 800, title: "0", website: "", domain: "" }, first);
    assert.equal(firstStep.status, 200, firstStep.text);
    assert.notEqual(firstStep.json.id, lastStep.json.id);
    assert.deepEqual(
      { x: lastStep.json.x, y: lastStep.json.y, width: lastStep.json.width, title: lastStep.json.title },
      { x: null, y: null, width: 1280, title: "1" });
    assert.deepEqual({ x: firstStep.json.x, y: firstStep.json.y }, { x: 12.5, y: 40 });
    steps = { first: firstStep.json.id, last: lastStep.json.id };
  });

  test("takes a video for a step: a link, a PUT without token to it, a confirm", async () => {
    const link = await api("POST", `/v1/zarn/${guide.id}/${steps.first}/create-upload-video-link`, { json: {} });
    assert.equal(link.status, 200, link.text);
    assert.ok(link.json.url.startsWith(`${base}/uploads/`), link.json.url);
    assert.equal(typeof link.json.uploadId, "string");
    const stored = await put(link.json.url, stepVideo);
    assert.equal(stored.status, 200, stored.text);
    const confirmed = await api("POST", `/v1/zarn/${guide.id}/${steps.first}/update-slide-by-mux-upload-id`, { json: { uploadId: link.json.uploadId } });
    assert.equal(confirmed.status, 200, confirmed.text);
    assert.deepEqual(confirmed.json.video, { uploadId: link.json.uploadId, status: "ready", type: "video/mp4", size: stepVideo.length });
  });

  test("takes a video slide of its own at a step number", async () => {
    const slides = JSON.stringify([{ orderId: 2, title: "Step" }]);
    const links = await api("POST", `/v1/zarn/${guide.id}/upload-video-links?fromExtension=true&slides=${encodeURIComponent(slides)}`, { json: {} });
    assert.equal(links.status, 200, links.text);
    assert.equal(links.json.length, 1);
    const [{ url, slideId, uploadId }] = links.json;
    // Confirmed before the bytes land: the slide shows its video once they do.
    const early = await api("POST", `/v1/zarn/${guide.id}/${slideId}/update-slide-by-mux-upload-id`, { json: { uploadId } });
    assert.equal(early.status, 200, early.text);
    assert.equal(early.json.video.status, "waiting");
    assert.equal((await put(url, slideVideo)).status, 200);
    steps.slide = slideId;
  });

  test("is finished, and its page shows the steps in order with their images and videos", async () => {
    const finished = await api("POST", `/v1/zarn/${guide.id}/finish`, { json: {} });
    assert.equal(finished.status, 200);
    assert.equal(finished.json.status, "finished");
    assert.deepEqual(finished.json.steps.map((s) => [s.orderId, s.kind]), [[0, "image"], [1, "image"], [2, "video"]]);

    const page = await request(base, "GET", `/12/zarn/${guide.id}`);
    assert.equal(page.status, 200);
    assert.match(page.headers["content-type"], /^text\/html/);
    assert.match(page.text, /Pay &lt;an&gt; invoice/);
    assert.ok(!page.text.includes("<an>"), "the name is escaped");
    assert.deepEqual([...page.text.matchAll(/data-order="(\d+)"/g)].map((m) => m[1]), ["0", "1", "2"]);
    // The press shows as a mark on the image of the step that has one.
    assert.deepEqual([...page.text.matchAll(/class="press" style="([^"]+)"/g)].map((m) => m[1]), ["left: 12.5%; top: 40%"]);
    assert.ok(!page.text.includes("click at"), "no position as text");
    const sources = [...page.text.matchAll(/<(img|video)\b[^>]*\bsrc="([^"]+)"/g)].map((m) => [m[1], m[2]]);
    assert.deepEqual(sources.map(([kind]) => kind), ["img", "video", "img", "video"]);

    const expected = [first, stepVideo, last, slideVideo];
    for (const [i, [, src]] of sources.entries()) {
      const media = await request(base, "GET", src);
      assert.equal(media.status, 200, src);
      assert.deepEqual(media.body, expected[i], src);
    }
    assert.equal((await request(base, "GET", sources[0][1])).headers["content-type"], "image/webp");

    const part = await request(base, "GET", sources[1][1], { headers: { range: "bytes=100-199" } });
    assert.equal(part.status, 206);
    assert.equal(part.headers["content-range"], `bytes 100-199/${stepVideo.length}`);
    assert.deepEqual(part.body, stepVideo.subarray(100, 200));

    const home = await request(base, "GET", "/");
    assert.match(home.text, new RegExp(`href="/12/zarn/${guide.id}"`));
  });

  test("is gone after a delete, with its files", async () => {
    const listed = () => readdirSync(join(standin.dataDir, "uploads")).length + readdirSync(join(standin.dataDir, "guides")).length;
    assert.ok(listed() > 0);
    const deleted = await api("DELETE", `/v1/zarn/${guide.id}`);
    assert.equal(deleted.status, 200);
    assert.equal(listed(), 0);
    assert.equal((await api("POST", `/v1/zarn/${guide.id}/finish`, { json: {} })).status, 404);
    assert.equal((await request(base, "GET", `/12/zarn/${guide.id}`)).status, 404);
    assert.equal((await api("DELETE", `/v1/zarn/${guide.id}`)).status, 404);
  });
});

test("guide creation checks the workspace header, the name and the folder", async () => {
  const cases = [
    { what: "no folder: the workspace's default folder", workspace: 27, json: { name: "" }, status: 200, folderId: "fld-27-shared" },
    { what: "a folder of the workspace", workspace: 27, json: { name: "a", folderId: "fld-27-howto" }, status: 200, folderId: "fld-27-howto" },
    { what: "no header", workspace: undefined, json: { name: "a" }, status: 400, error: /x-workspaceid/ },
    { what: "a workspace of another user", workspace: 40, json: { name: "a" }, status: 400, error: /none of your workspaces/ },
    { what: "a header that is no number", workspace: "12abc", json: { name: "a" }, status: 400, error: /none of your workspaces/ },
    { what: "no name", workspace: 12, json: {}, status: 400, error: /name/ },
    { what: "a folder of another workspace", workspace: 12, json: { name: "a", folderId: "fld-27-howto" }, status: 400, error: /not in workspace 12/ },
    { what: "a section", workspace: 12, json: { name: "a", folderId: "fld-12-projects" }, status: 400, error: /section/ },
  ];
  for (const c of cases) {
    const answer = await api("POST", "/v1/zarn", { json: c.json, workspace: c.workspace });
    assert.equal(answer.status, c.status, `${c.what}: ${answer.text}`);
    if (c.folderId) assert.equal(answer.json.folderId, c.folderId, c.what);
    if (c.error) assert.match(answer.json.error, c.error, c.what);
  }
});

test("a guide of a workspace the user is no member of answers 404, never 403", async () => {
  const foreign = (await state()).guides.find((g) => g.workspaceId === 40);
  assert.ok(foreign, "the colleague's guide");
  const form = multipart([{ name: "file", filename: "0.webp", type: "image/webp", data: webp("x") }]);
  const cases = [
    ["POST", `/v1/zarn/${foreign.id}/finish`, { json: {} }],
    ["DELETE", `/v1/zarn/${foreign.id}`, {}],
    ["POST", `/v1/zarn/${foreign.id}/upload-image?orderId=0`, { body: form.body, headers: { "content-type": form.contentType } }],
    ["POST", `/v1/zarn/${foreign.id}/upload-video-links?fromExtension=true&slides=[{"orderId":0,"title":"Step"}]`, { json: {} }],
    ["POST", `/v1/zarn/${foreign.id}/0123456789abcdef/create-upload-video-link`, { json: {} }],
  ];
  for (const [method, path, options] of cases) {
    assert.equal((await api(method, path, options)).status, 404, `${method} ${path}`);
  }
  assert.equal((await request(base, "GET", `/40/zarn/${foreign.id}`)).status, 404);
  assert.equal((await state()).guides.find((g) => g.id === foreign.id).status, "finished", "left as it was");
});

test("video links and confirms refuse what does not belong together", async () => {
  const guide = (await api("POST", "/v1/zarn", { json: { name: "videos" } })).json;
  const other = (await api("POST", "/v1/zarn", { json: { name: "other" } })).json;
  const a = (await uploadImage(guide.id, { orderId: 0, title: "0" }, webp("a"))).json.id;
  const b = (await uploadImage(guide.id, { orderId: 1, title: "1" }, webp("b"))).json.id;
  const c = (await uploadImage(other.id, { orderId: 0, title: "0" }, webp("c"))).json.id;
  const linkA = (await api("POST", `/v1/zarn/${guide.id}/${a}/create-upload-video-link`, { json: {} })).json;
  const linkC = (await api("POST", `/v1/zarn/${other.id}/${c}/create-upload-video-link`, { json: {} })).json;

  const confirm = (id, step, body) => api("POST", `/v1/zarn/${id}/${step}/update-slide-by-mux-upload-id`, { json: body });
  const cases = [
    { what: "another step's upload", answer: () => confirm(guide.id, b, { uploadId: linkA.uploadId }), status: 400, error: /another step/ },
    { what: "another guide's upload", answer: () => confirm(guide.id, a, { uploadId: linkC.uploadId }), status: 400, error: /unknown uploadId/ },
    { what: "no uploadId", answer: () => confirm(guide.id, a, {}), status: 400, error: /uploadId/ },
    { what: "an unknown step", answer: () => confirm(guide.id, "0123456789abcdef", { uploadId: linkA.uploadId }), status: 404, error: /no step/ },
    { what: "a link for an unknown step", answer: () => api("POST", `/v1/zarn/${guide.id}/nope/create-upload-video-link`, { json: {} }), status: 404, error: /no step/ },
    { what: "a PUT to an unknown address", answer: () => put(`${base}/uploads/0123456789abcdef`, Buffer.from("v")), status: 404, error: /unknown upload/ },
    { what: "a PUT of no video", answer: () => put(linkA.url, Buffer.from("<html>"), "text/html"), status: 415, error: /video/ },
  ];
  for (const t of cases) {
    const answer = await t.answer();
    assert.equal(answer.status, t.status, `${t.what}: ${answer.text}`);
    assert.match(answer.json.error, t.error, t.what);
  }
  const after = (await state()).guides.find((g) => g.id === guide.id);
  assert.deepEqual(after.steps.map((s) => s.video), [null, null], "nothing attached");
});

test("video slide requests with a bad slides query are 400 and add nothing", async () => {
  const guide = (await api("POST", "/v1/zarn", { json: { name: "slides" } })).json;
  const bad = [undefined, "[{", "[]", "{}", '[{"orderId":-1}]', '[{"orderId":1.5}]', '[{"orderId":2,"title":7}]', "[5]"];
  for (const slides of bad) {
    const query = slides === undefined ? "fromExtension=true" : `fromExtension=true&slides=${encodeURIComponent(slides)}`;
    const answer = await api("POST", `/v1/zarn/${guide.id}/upload-video-links?${query}`, { json: {} });
    assert.equal(answer.status, 400, `${slides}: ${answer.text}`);
    assert.match(answer.json.error, /slide/, String(slides));
  }
  assert.equal((await state()).guides.find((g) => g.id === guide.id).steps.length, 0);
});
