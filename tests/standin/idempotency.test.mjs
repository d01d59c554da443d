// The requests that add to a guide, sent again with the Idempotency-Key of
// their first try, as a client does when an answer did not come: the guide
// holds each step once, and every try gets the first one's answer.

import assert from "node:assert/strict";
import { request as httpRequest } from "node:http";
import { after, before, test } from "node:test";

import { guideInState, multipart, newGuide, request, signIn, signedInStandin, webp } from "./support.mjs";

let standin;
let base;
let api;

before(async () => ({ standin, base, api } = await signedInStandin()));
after(() => standin?.stop());

const keyed = (key) => ({ "idempotency-key": `"${key}"` });
const form = multipart([{ name: "file", filename: "3.webp", type: "image/webp", data: webp("keyed") }]);
const postImage = (guide, key, query = "orderId=3&title=3") =>
  api("POST", `/v1/zarn/${guide.id}/upload-image?${query}`, {
    body: form.body,
    headers: { "content-type": form.contentType, ...(key ? keyed(key) : {}) },
  });

test("every try of one keyed request is answered with its first try's record, and the guide holds it once", async () => {
  const guide = await newGuide(api, "keyed");
  const image = await postImage(guide, "g1.3.image");
  assert.equal(image.status, 200, image.text);
  const again = await postImage(guide, "g1.3.image");
  assert.equal(again.status, 200);
  assert.deepEqual(again.json, image.json);
  assert.equal(again.headers["idempotent-replayed"], "true");

  const slides = `/v1/zarn/${guide.id}/upload-video-links?fromExtension=true&slides=${encodeURIComponent('[{"orderId":4,"title":"Step"}]')}`;
  const slide = await api("POST", slides, { json: {}, headers: keyed("g1.4.slide") });
  assert.deepEqual((await api("POST", slides, { json: {}, headers: keyed("g1.4.slide") })).json, slide.json);
  const linkPath = `/v1/zarn/${guide.id}/${image.json.id}/create-upload-video-link`;
  const link = await api("POST", linkPath, { json: {}, headers: keyed("g1.3.link.a") });
  assert.deepEqual((await api("POST", linkPath, { json: {}, headers: keyed("g1.3.link.a") })).json, link.json);
  assert.notEqual((await api("POST", linkPath, { json: {}, headers: keyed("g1.3.link.b") })).json.uploadId, link.json.uploadId,
                  "another key is another request");

  // Without a key every request is carried out.
  await postImage(guide, null, "orderId=5&title=5");
  await postImage(guide, null, "orderId=5&title=5");
  assert.deepEqual((await guideInState(base, guide.id)).stepsPerOrderId, { 3: 1, 4: 1, 5: 2 });
});

test("a key used for another request is 422, a malformed one 400, and a failed try leaves the key free", async () => {
  const guide = await newGuide(api, "misused keys");
  assert.equal((await postImage(guide, "g2.image")).status, 200);
  const other = await postImage(guide, "g2.image", "orderId=4&title=4");
  assert.equal(other.status, 422, other.text);
  for (const value of ["bare-token", '""', '"a"b"']) {
    const answer = await api("POST", `/v1/zarn/${guide.id}/upload-image?orderId=6&title=6`,
                             { body: form.body, headers: { "content-type": form.contentType, "idempotency-key": value } });
    assert.equal(answer.status, 400, value);
    assert.match(answer.json.error, /Idempotency-Key must be a quoted string/);
  }
  const refused = await api("POST", `/v1/zarn/${guide.id}/upload-image?orderId=7&title=7`,
                            { body: Buffer.from("no form"), headers: { "content-type": form.contentType, ...keyed("g2.7") } });
  assert.equal(refused.status, 400);
  assert.equal((await postImage(guide, "g2.7", "orderId=7&title=7")).status, 200);
  assert.deepEqual((await guideInState(base, guide.id)).stepsPerOrderId, { 3: 1, 7: 1 });
});

test("a try that comes while the first is still being handled is 409, and changes nothing", async () => {
  const guide = await newGuide(api, "in flight");
  const url = new URL(`/v1/zarn/${guide.id}/upload-image?orderId=8&title=8`, base);
  const token = (await signIn(base)).accessToken;
  // The first try's body comes only in part: the service is still reading it.
  let firstAnswer;
  const first = httpRequest(url, {
    method: "POST",
    headers: { authorization: `Bearer ${token}`, "x-workspaceid": "12", "content-type": form.contentType,
               "content-length": form.body.length, ...keyed("g3.8") },
  }, (res) => {
    res.resume();
    firstAnswer = new Promise((resolve) => res.on("end", () => resolve(res.statusCode)));
  });
  const answered = new Promise((resolve) => first.on("response", resolve));
  first.write(form.body.subarray(0, 10));
  await new Promise((resolve) => setTimeout(resolve, 200));
  const second = await postImage(guide, "g3.8", "orderId=8&title=8");
  assert.equal(second.status, 409, second.text);
  first.end(form.body.subarray(10));
  await answered;
  assert.equal(await firstAnswer, 200);
  assert.deepEqual((await guideInState(base, guide.id)).stepsPerOrderId, { 8: 1 });
});
