// Upload bodies: multipart forms good and bad, and the size limit of both
// upload kinds. A refused body gets a clear 400/413 and changes nothing.

import assert from "node:assert/strict";
import { request as httpRequest } from "node:http";
import { after, before, test } from "node:test";

import { client, multipart, request, signIn, startStandin, webp } from "./support.mjs";

const LIMIT = 64 * 1024;
let standin;
let base;
let api;

before(async () => {
  standin = await startStandin(["--max-upload", String(LIMIT)]);
  base = standin.baseUrl;
  api = client(base, { token: (await signIn(base)).accessToken, workspace: 12 });
});
after(() => standin?.stop());

const newGuide = async (name) => (await api("POST", "/v1/zarn", { json: { name } })).json;
const stepsOf = async (id) => (await request(base, "GET", "/_standin/state")).json.guides.find((g) => g.id === id).steps;
const post = (id, body, contentType, query = "orderId=0&title=0") =>
  api("POST", `/v1/zarn/${id}/upload-image?${query}`, { body, headers: contentType ? { "content-type": contentType } : {} });

const B = "XyZ-boundary-42";
const TYPE = `multipart/form-data; boundary=${B}`;
const image = webp("multipart");
const filePart = (data = image, type = "image/webp") =>
  `--${B}\r\nContent-Disposition: form-data; name="file"; filename="0.webp"\r\nContent-Type: ${type}\r\n\r\n${data}\r\n`;

test("bad multipart bodies and queries are 400 with a message that says what is wrong", async () => {
  const guide = await newGuide("bad bodies");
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
  const guide = await newGuide("good bodies");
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
  const guide = await newGuide("limits");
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
