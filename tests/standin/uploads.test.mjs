// Upload bodies: multipart forms good and bad, and the size limit of both
// upload kinds. A refused body gets a clear 400/413 and changes nothing.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { after, before, test } from "node:test";

import { client, guideInState, multipart, newGuide, request, signIn, signedInStandin, startStandin, waitFor, webp } from "./support.mjs";

const LIMIT = 64 * 1024;
let standin;
let base;
let api;

before(async () => ({ standin, base, api } = await signedInStandin(["--max-upload", String(LIMIT)])));
after(() => standin?.stop());

const stepsOf = async (id) => (await guideInState(base, id)).steps;
const post = (id, body, contentType, query = "orderId=0&title=0") =>
  api("POST", `/v1/zarn/${id}/upload-image?${query}`, { body, headers: contentType ? { "content-type": contentType } : {} });

const B = "XyZ-boundary-42";
const TYPE = `multipart/form-data; boundary=${B}`;
const image = webp("multipart");
const filePart = (data = image, type = "image/webp") =>
  `--${B}\r\nContent-Disposition: form-data; name="file"; filename="0.webp"\r\nContent-Type: ${type}\r\n\r\n${data}\r\n`;

test("bad multipart bodies and queries are 400 with a message that says what is wrong", async () => {
  const guide = await newGuide(api, "bad bodies");
  const cases = [
    { what: "no field `file`", body: `--${B}\r\nContent-Disposition: form-data; name="image"; filename="0.webp"\r\nContent-Type: image/webp\r\n\r\nx\r\n--${B}--\r\n`, error: /missing the form field `file`/ },
    { what: "a boundary other than the content type's", body: filePart().replaceAll(B, "Other") + "--Other--\r\n", error: /does not contain the boundary/ },
    { what: "no boundary parameter", type: "multipart/form-data", body: filePart() + `--${B}--\r\n`, error: /no valid boundary/ },
    { what: "an empty boundary", type: 'multipart/form-data; boundary=""', body: filePart() + `--${B}--\r\n`, error: /no valid boundary/ },
    { what: "a boundary over 70 characters", type: `multipart/form-data; boundary=${"b".repeat(71)}`, body: "x", error: /no valid boundary/ },
    { what: "not multipart at all", type: "application/json", body: "{}", error: /expected a multipart\/form-data body/ },
    { what: "no content type", type: null, body: filePart() + `--${B}--\r\n`, error: /expected a multipart/ },
    { what: "no closing boundary", body: filePart(), error: /ends before its closing boundary/ },
    { what: "cut off inside the data", body: filePart().slice(0, -10), error: /ends before its closing boundary/ },
    { what: "junk after a boundary", body: `--${B}junk\r\n` + filePart().slice(B.length + 4) + `--${B}--\r\n`, error: /malformed boundary line/ },
    { what: "headers without an end", body: `--${B}\r\nContent-Disposition: form-data; name="file"\r\n--${B}--\r\n`, error: /no end of headers/ },
    { what: "a part without a disposition", body: `--${B}\r\nContent-Type: image/webp\r\n\r\nx\r\n--${B}--\r\n`, error: /no form-data content disposition/ },
    { what: "a part without a name", body: `--${B}\r\nContent-Disposition: form-data; filename="a"\r\n\r\nx\r\n--${B}--\r\n`, error: /no field name/ },
    { what: "two fields `file`", body: filePart() + filePart() + `--${B}--\r\n`, error: /more than one form field `file`/ },
    { what: "an empty file", body: filePart("") + `--${B}--\r\n`, error: /is empty/ },
    { what: "no image", body: filePart("<svg/>", "image/svg+xml") + `--${B}--\r\n`, error: /must be an image/ },
    { what: "no orderId", query: "title=0", body: filePart() + `--${B}--\r\n`, error: /orderId/ },
    { what: "a negative orderId", query: "orderId=-1", body: filePart() + `--${B}--\r\n`, error: /orderId/ },
    { what: "a click position that is no number", query: "orderId=0&x=left", body: filePart() + `--${B}--\r\n`, error: /query x must be a number/ },
  ];
  for (const c of cases) {
    const answer = await post(guide.id, Buffer.from(c.body), c.type === undefined ? TYPE : c.type ?? undefined, c.query);
    assert.equal(answer.status, 400, `${c.what}: ${answer.text}`);
    assert.match(answer.json.error, c.error, c.what);
  }
  assert.deepEqual(await stepsOf(guide.id), [], "no step was added");
});

test("good multipart bodies in their less usual forms are read exactly", async () => {
  const guide = await newGuide(api, "good bodies");
  // The boundary counts only after CR LF: elsewhere it is data.
  const tricky = Buffer.concat([webp("tricky"), Buffer.from(`x--${B}--\n--${B}\r--${B}\r\n-${B}`), Buffer.from([0, 255, 13, 10])]);
  const cases = [
    { what: "a quoted boundary, preamble, epilogue and another field first", type: `multipart/form-data; charset=utf-8; boundary="${B}"`,
      body: Buffer.concat([Buffer.from(`preamble\r\n--${B}\r\nContent-Disposition: form-data; name="note"\r\n\r\nhello\r\n`),
        Buffer.from(`--${B}\r\nContent-Disposition: form-data; name="file"; filename="0.webp"\r\nContent-Type: image/webp\r\n\r\n`), image,
        Buffer.from(`\r\n--${B}--\r\nepilogue`)]),
      data: image },
    { what: "boundary-like bytes in the data", ...(() => {
      const form = multipart([{ name: "file", filename: "1.webp", type: "image/webp", data: tricky }], B);
      return { type: form.contentType, body: form.body };
    })(), data: tricky },
    { what: "transport padding after the boundary", type: TYPE,
      body: Buffer.concat([Buffer.from(`--${B}  \r\nContent-Disposition: form-data; name=file\r\nContent-Type: image/webp\r\n\r\n`), image, Buffer.from(`\r\n--${B}--`)]),
      data: image },
  ];
  for (const [i, c] of cases.entries()) {
    const answer = await post(guide.id, c.body, c.type, `orderId=${i}&title=${i}`);
    assert.equal(answer.status, 200, `${c.what}: ${answer.text}`);
    assert.equal(answer.json.image.size, c.data.length, c.what);
  }
  const page = await request(base, "GET", `/12/zarn/${guide.id}`);
  const sources = [...page.text.matchAll(/<img [^>]*src="([^"]+)"/g)].map((m) => m[1]);
  assert.equal(sources.length, cases.length);
  for (const [i, src] of sources.entries()) {
    assert.deepEqual((await request(base, "GET", src)).body, cases[i].data, cases[i].what);
  }
});

/** A PUT whose body goes out in chunks, with no length announced. */
function chunkedPut(url, chunks) {
  return new Promise((resolve, reject) => {
    const req = httpRequest(url, { method: "PUT", headers: { "content-type": "video/mp4" } }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, json: JSON.parse(text || "null") }));
    });
    req.on("error", reject);
    for (const chunk of chunks) req.write(chunk);
    req.end();
  });
}

test("uploads over the size limit are 413 and keep what an earlier upload stored", async () => {
  const guide = await newGuide(api, "limits");
  const big = multipart([{ name: "file", filename: "0.webp", type: "image/webp", data: Buffer.alloc(LIMIT + 1, 1) }]);
  const refused = await post(guide.id, big.body, big.contentType);
  assert.equal(refused.status, 413);
  assert.match(refused.json.error, /larger than/);
  assert.deepEqual(await stepsOf(guide.id), []);

  const step = (await post(guide.id, multipart([{ name: "file", filename: "0.webp", type: "image/webp", data: image }]).body,
    `multipart/form-data; boundary=----standin-test-boundary-7MA4YWxkTrZu0gW`)).json;
  const link = (await api("POST", `/v1/zarn/${guide.id}/${step.id}/create-upload-video-link`, { json: {} })).json;
  const good = Buffer.alloc(1000, 3);
  assert.equal((await request(link.url, "PUT", link.url, { body: good, headers: { "content-type": "video/mp4" } })).status, 200);

  const announced = await request(link.url, "PUT", link.url, { body: Buffer.alloc(LIMIT + 1), headers: { "content-type": "video/mp4" } });
  assert.equal(announced.status, 413);
  const streamed = await chunkedPut(link.url, Array.from({ length: 8 }, () => Buffer.alloc(LIMIT / 4, 9)));
  assert.equal(streamed.status, 413);
  assert.match(streamed.json.error, /larger than/);

  await api("POST", `/v1/zarn/${guide.id}/${step.id}/update-slide-by-mux-upload-id`, { json: { uploadId: link.uploadId } });
  const video = await request(base, "GET", `/12/zarn/${guide.id}/steps/${step.id}/video`);
  assert.equal(video.status, 200);
  assert.deepEqual(video.body, good, "the earlier upload is intact");
  const exactly = await chunkedPut(link.url, [Buffer.alloc(LIMIT / 2, 5), Buffer.alloc(LIMIT / 2, 5)]);
  assert.equal(exactly.status, 200, "the limit itself is allowed");
});

/** A PUT of one piece of a resumable upload. */
const piece = (url, data, range) =>
  request(url, "PUT", url, { body: data, headers: { "content-type": "video/mp4", "content-range": range } });

test("a resumable upload takes its pieces in order, tells what has arrived and refuses a gap", async () => {
  const guide = await newGuide(api, "pieces");
  const step = (await post(guide.id, multipart([{ name: "file", filename: "0.webp", type: "image/webp", data: image }]).body,
    `multipart/form-data; boundary=----standin-test-boundary-7MA4YWxkTrZu0gW`)).json;
  const link = (await api("POST", `/v1/zarn/${guide.id}/${step.id}/create-upload-video-link`, { json: {} })).json;
  const video = Buffer.from(Array.from({ length: 3000 }, (_, i) => i % 251));

  assert.equal((await piece(link.url, Buffer.alloc(0), "bytes */3000")).status, 308, "nothing yet");
  const first = await piece(link.url, video.subarray(0, 1000), "bytes 0-999/3000");
  assert.equal(first.status, 308);
  assert.equal(first.headers.range, "bytes=0-999");
  const gap = await piece(link.url, video.subarray(2000), "bytes 2000-2999/3000");
  assert.equal(gap.status, 416);
  assert.match(gap.json.error, /has 1000 bytes/);
  // A piece sent again after its answer was lost changes nothing.
  assert.equal((await piece(link.url, video.subarray(0, 1000), "bytes 0-999/3000")).headers.range, "bytes=0-999");
  assert.equal((await piece(link.url, Buffer.alloc(0), "bytes */3000")).headers.range, "bytes=0-999");
  const short = await piece(link.url, video.subarray(1000, 1500), "bytes 1000-1999/3000");
  assert.equal(short.status, 400, "a body shorter than its range");
  for (const bad of ["bytes 0-9", "bytes 9-0/3000", "bytes 0-3000/3000", "items 0-9/3000"]) {
    assert.equal((await piece(link.url, Buffer.alloc(10), bad)).status, 400, bad);
  }
  assert.equal((await piece(link.url, video.subarray(1000, 2000), "bytes 1000-1999/3000")).headers.range, "bytes=0-1999");
  assert.equal((await piece(link.url, video.subarray(2000), "bytes 2000-2999/3000")).status, 200);
  assert.equal((await piece(link.url, Buffer.alloc(0), "bytes */3000")).status, 200, "complete");

  await api("POST", `/v1/zarn/${guide.id}/${step.id}/update-slide-by-mux-upload-id`, { json: { uploadId: link.uploadId } });
  assert.deepEqual((await request(base, "GET", `/12/zarn/${guide.id}/steps/${step.id}/video`)).body, video);
  const over = await piece(link.url, Buffer.alloc(10), `bytes 0-9/${LIMIT + 1}`);
  assert.equal(over.status, 413);
});

// Sizes past 200 MB (the old limit) are taken by default; the bytes go to
// disk as they come, so memory does not follow the size (2 GB by hand:
// bench/big_upload.mjs).
test("a large video streams to disk: the stand-in's memory stays small", { timeout: 120000 }, async () => {
  const roomy = await startStandin();
  try {
    const local = client(roomy.baseUrl, { token: (await signIn(roomy.baseUrl)).accessToken, workspace: 12 });
    const guide = (await local("POST", "/v1/zarn", { json: { name: "big" } })).json;
    const form = multipart([{ name: "file", filename: "0.webp", type: "image/webp", data: image }]);
    const step = (await local("POST", `/v1/zarn/${guide.id}/upload-image?orderId=0&title=0`,
      { body: form.body, headers: { "content-type": form.contentType } })).json;
    const link = (await local("POST", `/v1/zarn/${guide.id}/${step.id}/create-upload-video-link`, { json: {} })).json;
    const block = Buffer.alloc(4 * 1024 * 1024, 7);
    const size = 768 * 1024 * 1024 + block.length;
    const answer = await new Promise((resolve, reject) => {
      const req = httpRequest(link.url, { method: "PUT", headers: { "content-type": "video/mp4", "content-length": size } },
        (res) => (res.resume(), res.on("end", () => resolve(res.statusCode))));
      req.on("error", reject);
      let sent = 0;
      const more = () => {
        while (sent < size) {
          sent += block.length;
          if (!req.write(block)) return req.once("drain", more);
        }
        req.end();
      };
      more();
    });
    assert.equal(answer, 200);
    const state = (await request(roomy.baseUrl, "GET", "/_standin/state")).json;
    assert.equal(state.uploads.find((u) => u.id === link.uploadId).size, size);
    // The highest resident memory of its whole life, in kB.
    const peak = Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${roomy.pid}/status`, "utf8"))[1]);
    assert.ok(peak < 256 * 1024, `the stand-in held ${peak} kB at its peak`);
  } finally {
    await roomy.stop();
  }
});

/** A PUT that sends `sent` bytes of a `total` long body and then breaks its connection. */
const brokenPut = (url, data, total) =>
  new Promise((resolve) => {
    const req = httpRequest(url, { method: "PUT", headers: { "content-type": "video/mp4", "content-length": total } });
    req.on("error", () => resolve());
    req.write(data, () => setTimeout(() => (req.destroy(), resolve()), 200));
  });

// Both kinds of upload address with a video past 8 MiB: a resumable store keeps
// what a broken whole PUT sent and says so to a status request; a store of
// whole PUTs replaces the object at every PUT, ranges or not.
test("a resumable store goes on after a broken whole PUT; a store of whole PUTs replaces the object at each PUT",
     { timeout: 60000 }, async () => {
  const roomy = await startStandin();
  try {
    const local = client(roomy.baseUrl, { token: (await signIn(roomy.baseUrl)).accessToken, workspace: 12 });
    const guide = (await local("POST", "/v1/zarn", { json: { name: "store kinds" } })).json;
    const form = multipart([{ name: "file", filename: "0.webp", type: "image/webp", data: image }]);
    const newLink = async () => {
      const step = (await local("POST", `/v1/zarn/${guide.id}/upload-image?orderId=0&title=0`,
        { body: form.body, headers: { "content-type": form.contentType } })).json;
      return { step, link: (await local("POST", `/v1/zarn/${guide.id}/${step.id}/create-upload-video-link`, { json: {} })).json };
    };
    const uploadOf = async (id) => (await request(roomy.baseUrl, "GET", "/_standin/state")).json.uploads.find((u) => u.id === id);
    const size = 9 * 1024 * 1024 + 7;
    const video = Buffer.from(Array.from({ length: size }, (_, i) => i % 253));

    const resumable = (await newLink()).link;
    await brokenPut(resumable.url, video.subarray(0, 5 * 1024 * 1024), size);
    const status = await waitFor(async () => {
      const answer = await piece(resumable.url, Buffer.alloc(0), `bytes */${size}`);
      return answer.headers.range ? answer : null;
    }, { what: "the bytes of the broken PUT" });
    assert.equal(status.status, 308);
    const from = Number(/^bytes=0-(\d+)$/.exec(status.headers.range)[1]) + 1;
    assert.ok(from > 0 && from <= 5 * 1024 * 1024, status.headers.range);
    assert.equal((await piece(resumable.url, video.subarray(from), `bytes ${from}-${size - 1}/${size}`)).status, 200);
    assert.equal((await uploadOf(resumable.uploadId)).size, size);

    assert.equal((await request(roomy.baseUrl, "POST", "/_standin/uploads", { json: { whole: true } })).status, 200);
    const { step, link } = await newLink();
    const half = 4 * 1024 * 1024;
    const first = await piece(link.url, video.subarray(0, half), `bytes 0-${half - 1}/${size}`);
    assert.equal(first.status, 200, "no 308 from a store of whole PUTs");
    assert.equal(first.headers.range, undefined);
    assert.equal((await piece(link.url, Buffer.alloc(0), `bytes */${size}`)).status, 200);
    assert.equal((await uploadOf(link.uploadId)).size, 0, "a status request replaced the object with nothing");
    const whole = await request(link.url, "PUT", link.url, { body: video, headers: { "content-type": "video/mp4" } });
    assert.equal(whole.status, 200);
    await local("POST", `/v1/zarn/${guide.id}/${step.id}/update-slide-by-mux-upload-id`, { json: { uploadId: link.uploadId } });
    assert.deepEqual((await request(roomy.baseUrl, "GET", `/12/zarn/${guide.id}/steps/${step.id}/video`)).body, video);
    assert.equal((await request(roomy.baseUrl, "POST", "/_standin/uploads", { json: { whole: "yes" } })).status, 400);
  } finally {
    await roomy.stop();
  }
});

// The upload addresses are signed as an object store's pre-signed ones: what
// does not match its signature, or is past its time, stores nothing.
test("the store refuses an address signed with another secret, changed or expired with 403, and notes every PUT", async () => {
  const guide = await newGuide(api, "signed");
  const step = (await post(guide.id, multipart([{ name: "file", filename: "0.webp", type: "image/webp", data: image }]).body,
    "multipart/form-data; boundary=----standin-test-boundary-7MA4YWxkTrZu0gW")).json;
  const newLink = async () => (await api("POST", `/v1/zarn/${guide.id}/${step.id}/create-upload-video-link`, { json: {} })).json;
  const put = (url) => request(url, "PUT", url, { body: Buffer.from("video"), headers: { "content-type": "video/mp4" } });
  const uploadOf = async (id) => (await request(base, "GET", "/_standin/state")).json.uploads.find((u) => u.id === id);
  const settings = (json) => request(base, "POST", "/_standin/uploads", { json });

  assert.equal((await settings({ wrongSecret: true })).status, 200);
  const foreign = await newLink();
  assert.equal((await settings({ wrongSecret: false })).status, 200);
  const good = await newLink();
  const changed = good.url.replace(/signature=([0-9a-f])/, (_, c) => `signature=${c === "0" ? "1" : "0"}`);
  const cases = [
    ["signed with another secret", foreign.url, "SignatureDoesNotMatch"],
    ["with a changed signature", changed, "SignatureDoesNotMatch"],
    ["without its signature", good.url.replace(/[?].*$/, ""), "SignatureDoesNotMatch"],
  ];
  for (const [what, url, code] of cases) {
    const answer = await put(url);
    assert.equal(answer.status, 403, what);
    assert.equal(answer.headers["content-type"], "application/xml", what);
    assert.match(answer.text, new RegExp(`<Code>${code}</Code>`), what);
  }
  assert.equal((await uploadOf(foreign.uploadId)).status, "waiting");
  assert.deepEqual((await uploadOf(foreign.uploadId)).puts, [{ bytes: "5", contentRange: null, status: 403 }]);

  assert.equal((await put(good.url)).status, 200);
  assert.equal((await uploadOf(good.uploadId)).size, 5);
  assert.equal((await request(base, "POST", "/_standin/clock", { json: { advanceSeconds: 2 * 3600 } })).status, 200);
  const expired = await put(good.url);
  assert.equal(expired.status, 403);
  assert.match(expired.text, /<Code>AccessDenied<\/Code><Message>Request has expired/);
  assert.deepEqual((await uploadOf(good.uploadId)).puts.map((p) => p.status), [403, 403, 200, 403]);
  assert.equal((await settings({ wrongSecret: "yes" })).status, 400);
  assert.equal((await settings({ other: true })).status, 400);
});
