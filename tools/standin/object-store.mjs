// The stand-in's own object store: where the step videos go, outside /v1 and
// without a token. As a real store's pre-signed address, each upload address
// carries its expiry and a signature of the service's; a PUT whose address
// does not match its signature, or is past its time, is refused with 403 and
// an S3-style error body, and nothing is stored.
//
// Two kinds of store: a resumable one (pieces with "Content-Range", 308 with
// the bytes that arrived, as GCS and tus-style stores answer), and one that
// takes whole PUTs only (`whole`), as a plain S3-style signed address: each
// PUT that completes replaces the object, ranges or not, an empty one too.
// Every PUT is noted in its upload's `puts` so tests can see what reached it.

import { createHmac, randomBytes, timingSafeEqual } from "node:crypto";
import { createWriteStream } from "node:fs";
import { rename, rm, stat, writeFile } from "node:fs/promises";

import { HttpError, header, sendEmpty } from "./http-util.mjs";

/** How long an upload address is good for, on the stand-in's clock. */
export const ADDRESS_LIFETIME_MS = 60 * 60 * 1000;

const signature = (secret, uploadId, expires) =>
  createHmac("sha256", secret).update(`PUT\n/uploads/${uploadId}\n${expires}`).digest("hex");

/**
 * The signed address of an upload. With `uploads.wrongSecret` it is signed
 * with another secret, as a service whose signing key does not match its
 * store's signs.
 */
export function uploadAddress(ctx, upload) {
  const expires = Math.floor((ctx.store.now() + ADDRESS_LIFETIME_MS) / 1000);
  const secret = ctx.uploads.wrongSecret ? randomBytes(32) : ctx.store.signingSecret;
  return `${ctx.baseUrl}/uploads/${upload.id}?expires=${expires}&signature=${signature(secret, upload.id, expires)}`;
}

/** A refusal of the store, answered as an S3-style XML error. */
class StoreRefusal extends HttpError {
  constructor(status, code, message) {
    super(status, message);
    this.code = code;
  }
}

function checkSignature(ctx, uploadId) {
  const query = ctx.url.searchParams;
  const expires = query.get("expires") ?? "";
  const given = Buffer.from(query.get("signature") ?? "", "utf8");
  const wanted = Buffer.from(signature(ctx.store.signingSecret, uploadId, expires), "utf8");
  if (!/^\d+$/.test(expires) || given.length !== wanted.length || !timingSafeEqual(given, wanted)) {
    throw new StoreRefusal(403, "SignatureDoesNotMatch", "The request signature we calculated does not match the signature you provided.");
  }
  if (Number(expires) * 1000 <= ctx.store.now()) throw new StoreRefusal(403, "AccessDenied", "Request has expired");
}

function sendRefusal(ctx, refusal) {
  const text =
    `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${refusal.code}</Code><Message>${refusal.message}</Message></Error>\n`;
  if (!ctx.req.complete) {
    // Answered before the body was read: the rest is dropped with the connection.
    ctx.res.setHeader("connection", "close");
    ctx.req.resume();
  }
  ctx.res.writeHead(refusal.status, { "content-type": "application/xml", "content-length": Buffer.byteLength(text) });
  ctx.res.end(text);
}

// --- receiving ---------------------------------------------------------------

/**
 * Streams the body into `path` (from byte `start` of it, the rest of the file
 * kept, when given), refusing more than `limit` bytes; answers the size.
 */
function receiveFile(req, path, limit, start = null) {
  return new Promise((resolve, reject) => {
    const out = start === null ? createWriteStream(path, { mode: 0o600 }) : createWriteStream(path, { flags: "r+", start });
    let size = 0;
    let failed = false;
    const fail = (error) => {
      if (failed) return;
      failed = true;
      req.unpipe(out);
      out.destroy();
      req.resume(); // read the rest away, so the answer reaches the client
      reject(error);
    };
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > limit) fail(new HttpError(413, `upload larger than ${limit} bytes`));
    });
    req.on("error", fail);
    out.on("error", fail);
    out.on("finish", () => {
      if (!failed) resolve(size);
    });
    req.pipe(out);
  });
}

// "Content-Range" of a PUT that sends one piece of a resumable upload, as an
// object store takes them: "bytes <first>-<last>/<total>", or "bytes */<total>"
// to ask how much has arrived. Null without the header.
function contentRange(req, limit) {
  const text = header(req, "content-range");
  if (text === undefined) return null;
  const m = /^bytes (?:(\d+)-(\d+)|\*)\/(\d+)$/.exec(text.trim());
  if (!m) throw new HttpError(400, `Content-Range must read "bytes <first>-<last>/<total>" or "bytes */<total>", got ${JSON.stringify(text)}`);
  const total = Number(m[3]);
  if (total > limit) throw new HttpError(413, `upload larger than ${limit} bytes`);
  if (m[1] === undefined) return { total, first: null, last: null };
  const first = Number(m[1]);
  const last = Number(m[2]);
  if (last < first || last >= total) throw new HttpError(400, `Content-Range ${JSON.stringify(text)} lies outside the upload`);
  return { total, first, last };
}

/** 308 with the bytes that have arrived ("Range: bytes=0-<n>", none when nothing has), as an object store answers. */
function sendIncomplete(res, received) {
  const headers = received > 0 ? { range: `bytes=0-${received - 1}`, "access-control-expose-headers": "range" } : {};
  res.writeHead(308, headers);
  res.end();
}

/** One piece of a resumable upload: kept in the upload's part file until the last byte has come. */
async function receivePiece(ctx, upload, type, range) {
  const partial = `${ctx.store.uploadPath(upload)}.part`;
  if (upload.total !== range.total) {
    // A new resumable upload (or another size): starts empty.
    await writeFile(partial, "", { mode: 0o600 });
    Object.assign(upload, { total: range.total, received: 0 });
  }
  if (range.first === null) {
    ctx.req.resume();
    if (upload.status === "ready" && upload.size === range.total) return sendEmpty(ctx.res, 200);
    return sendIncomplete(ctx.res, upload.received);
  }
  if (range.first > upload.received) {
    ctx.req.resume();
    throw new HttpError(416, `the upload has ${upload.received} bytes; a piece from byte ${range.first} leaves a gap`);
  }
  const expected = range.last - range.first + 1;
  const size = await receiveFile(ctx.req, partial, expected, range.first);
  if (size !== expected) throw new HttpError(400, `Content-Range announces ${expected} bytes, the body had ${size}`);
  if (ctx.store.uploads.get(upload.id) !== upload) throw new HttpError(404, "unknown upload address");
  upload.received = Math.max(upload.received, range.last + 1);
  if (upload.received < range.total) return sendIncomplete(ctx.res, upload.received);
  await rename(partial, ctx.store.uploadPath(upload));
  Object.assign(upload, { status: "ready", type, size: range.total });
  sendEmpty(ctx.res, 200);
}

/**
 * A PUT of the whole video, as a resumable store takes it: the bytes go into
 * the upload's part file as they come, so when the connection breaks a
 * status request ("bytes *\/<total>") tells how far it got and the rest can
 * follow as a piece. The video is taken once every byte has come.
 */
async function receiveWhole(ctx, upload, type, total) {
  const partial = `${ctx.store.uploadPath(upload)}.part`;
  await writeFile(partial, "", { mode: 0o600 });
  Object.assign(upload, { total, received: 0 });
  try {
    const size = await receiveFile(ctx.req, partial, total, 0);
    if (size !== total) throw new HttpError(400, `Content-Length announces ${total} bytes, the body had ${size}`);
  } catch (error) {
    upload.received = Math.min(total, await stat(partial).then((s) => s.size, () => 0));
    throw error;
  }
  if (ctx.store.uploads.get(upload.id) !== upload) throw new HttpError(404, "unknown upload address");
  upload.received = total;
  await rename(partial, ctx.store.uploadPath(upload));
  Object.assign(upload, { status: "ready", type, size: total });
  sendEmpty(ctx.res, 200);
}

/**
 * A PUT to a store that takes whole objects only: the body replaces the
 * object whatever the request says of ranges, as a plain signed address of
 * an object store does (no 308, no resuming).
 */
async function replaceObject(ctx, upload, type) {
  const final = ctx.store.uploadPath(upload);
  const partial = `${final}.${randomBytes(4).toString("hex")}.part`;
  let size;
  try {
    size = await receiveFile(ctx.req, partial, ctx.maxUpload);
  } catch (error) {
    await rm(partial, { force: true });
    throw error;
  }
  if (ctx.store.uploads.get(upload.id) !== upload) {
    await rm(partial, { force: true }); // its guide was deleted meanwhile
    throw new HttpError(404, "unknown upload address");
  }
  await rename(partial, final);
  Object.assign(upload, { status: "ready", type, size });
  sendEmpty(ctx.res, 200);
}

async function storeUpload(ctx, upload) {
  const type = (header(ctx.req, "content-type") ?? "").split(";")[0].trim().toLowerCase();
  const declared = Number(header(ctx.req, "content-length"));
  if (Number.isFinite(declared) && declared > ctx.maxUpload) throw new HttpError(413, `upload larger than ${ctx.maxUpload} bytes`);
  if (ctx.uploads.whole) {
    if (!type.startsWith("video/")) throw new HttpError(415, `uploads take video bytes, got content type ${JSON.stringify(type || "none")}`);
    return replaceObject(ctx, upload, type);
  }
  const range = contentRange(ctx.req, ctx.maxUpload);
  if (range) {
    if (range.first !== null && !type.startsWith("video/")) throw new HttpError(415, `uploads take video bytes, got content type ${JSON.stringify(type || "none")}`);
    return receivePiece(ctx, upload, type || upload.type, range);
  }
  if (!type.startsWith("video/")) throw new HttpError(415, `uploads take video bytes, got content type ${JSON.stringify(type || "none")}`);
  // Without a length (chunked) the PUT cannot be resumed: it goes into a file
  // of its own first, so a failed PUT keeps what an earlier one stored.
  if (Number.isFinite(declared) && header(ctx.req, "content-length") !== undefined) return receiveWhole(ctx, upload, type, declared);
  return replaceObject(ctx, upload, type);
}

/** PUT /uploads/<id>?expires=&signature=: the store's one request. */
export async function receiveUpload(ctx) {
  const upload = ctx.store.uploads.get(ctx.params.uploadId);
  if (!upload) throw new HttpError(404, "unknown upload address");
  // What reached the store, whatever it made of it.
  const put = { bytes: header(ctx.req, "content-length") ?? null, contentRange: header(ctx.req, "content-range") ?? null, status: null };
  upload.puts = [...(upload.puts ?? []), put];
  ctx.res.on("finish", () => (put.status = ctx.res.statusCode));
  try {
    checkSignature(ctx, upload.id);
    await storeUpload(ctx, upload);
  } catch (error) {
    if (!(error instanceof StoreRefusal)) throw error;
    sendRefusal(ctx, error);
  }
}
