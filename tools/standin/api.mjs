// The web service's API under /v1, and the upload address the video PUTs go
// to (outside /v1 and without a token, as an object store's signed address).

import { randomBytes } from "node:crypto";
import { createWriteStream } from "node:fs";
import { rename, rm, stat, writeFile } from "node:fs/promises";

import { HttpError, bearerToken, header, readBody, readJson, sendEmpty, sendJson, sendText } from "./http-util.mjs";
import { MultipartError, parseMultipart } from "./multipart.mjs";

const IMAGE_TYPES = new Set(["image/webp", "image/png", "image/jpeg", "image/gif"]);
/** An image form is read whole into memory, so it is held to this whatever the upload limit. */
const IMAGE_FORM_LIMIT = 200 * 1024 * 1024;
const MAX_SLIDES_PER_REQUEST = 50;

/** A query value as a number; absent, empty, "undefined" and "null" read as null. */
function queryNumber(query, key) {
  const text = query.get(key);
  if (text === null || text === "" || text === "undefined" || text === "null") return null;
  const value = Number(text);
  if (!Number.isFinite(value)) throw new HttpError(400, `query ${key} must be a number, got ${JSON.stringify(text)}`);
  return value;
}

function orderIdOf(value, where) {
  const n = typeof value === "string" && /^\d+$/.test(value) ? Number(value) : value;
  if (!Number.isSafeInteger(n) || n < 0) {
    throw new HttpError(400, `${where} must be a whole number of at least 0, got ${JSON.stringify(value ?? null)}`);
  }
  return n;
}

/** The workspace a guide request works in: the x-workspaceid header, one of the user's. */
function workspaceOf(ctx) {
  const text = header(ctx.req, "x-workspaceid");
  if (text === undefined || text === "") throw new HttpError(400, "missing the x-workspaceid header");
  const id = /^\d+$/.test(text) ? Number(text) : NaN;
  if (!ctx.store.isMember(ctx.user, id)) throw new HttpError(400, `x-workspaceid ${JSON.stringify(text)} is none of your workspaces`);
  return ctx.store.workspaces.get(id);
}

// Unknown guides and guides of a workspace the user is no member of are both
// 404: the pages sign out on 403.
function guideOf(ctx) {
  const guide = ctx.store.guideFor(ctx.user, ctx.params.id);
  if (!guide) throw new HttpError(404, `no guide ${JSON.stringify(ctx.params.id)}`);
  return guide;
}

function stepOf(ctx, guide, stepId) {
  const step = ctx.store.stepOf(guide, stepId);
  if (!step) throw new HttpError(404, `no step ${JSON.stringify(stepId)} in guide ${guide.id}`);
  return step;
}

function guideAnswer(ctx, guide) {
  return { ...ctx.store.guideRecord(guide), url: `${ctx.baseUrl}/${guide.workspaceId}/zarn/${guide.id}` };
}

function uploadLink(ctx, upload) {
  return `${ctx.baseUrl}/uploads/${upload.id}`;
}

// --- sign-in and account --------------------------------------------------

async function createCode(ctx) {
  await readBody(ctx.req, 64 * 1024); // {} from the pages; its content does not matter
  sendText(ctx.res, 200, ctx.store.createCode());
}

function pollCode(ctx) {
  const answer = ctx.store.collectCode(ctx.params.code);
  if (answer === null) throw new HttpError(404, "unknown, expired or spent sign-in code");
  if (answer === "pending") sendEmpty(ctx.res, 200);
  else sendJson(ctx.res, 200, answer);
}

async function refresh(ctx) {
  const { token } = await readJson(ctx.req);
  const pair = ctx.store.refresh(token);
  if (!pair) throw new HttpError(401, "invalid or spent refresh token");
  sendJson(ctx.res, 200, pair);
}

function user(ctx) {
  sendJson(ctx.res, 200, ctx.store.userRecord(ctx.user));
}

function workspaces(ctx) {
  sendJson(ctx.res, 200, ctx.store.workspacesOf(ctx.user));
}

// --- guides ----------------------------------------------------------------

async function createGuide(ctx) {
  const workspace = workspaceOf(ctx);
  const body = await readJson(ctx.req);
  if (typeof body.name !== "string") throw new HttpError(400, "the body needs a text `name`");
  let folder;
  if (body.folderId === undefined || body.folderId === null) {
    folder = ctx.store.defaultFolder(workspace);
  } else {
    folder = workspace.Folders.find((f) => String(f.id) === String(body.folderId));
    if (!folder) throw new HttpError(400, `folder ${JSON.stringify(body.folderId)} is not in workspace ${workspace.id}`);
    if (folder.kind === "Section") throw new HttpError(400, `folder ${JSON.stringify(body.folderId)} is a section`);
  }
  const guide = ctx.store.createGuide(workspace.id, body.name, folder?.id ?? null);
  sendJson(ctx.res, 200, guideAnswer(ctx, guide));
}

async function uploadImage(ctx) {
  const guide = guideOf(ctx);
  const q = ctx.url.searchParams;
  const fields = {
    orderId: orderIdOf(q.get("orderId") ?? undefined, "query orderId"),
    x: queryNumber(q, "x"),
    y: queryNumber(q, "y"),
    width: queryNumber(q, "width"),
    height: queryNumber(q, "height"),
    title: q.get("title") ?? "",
    website: q.get("website") ?? "",
    domain: q.get("domain") ?? "",
  };
  const body = await readBody(ctx.req, Math.min(ctx.maxUpload, IMAGE_FORM_LIMIT));
  let parts;
  try {
    parts = parseMultipart(body, header(ctx.req, "content-type"));
  } catch (error) {
    if (error instanceof MultipartError) throw new HttpError(400, error.message);
    throw error;
  }
  const files = parts.filter((p) => p.name === "file");
  if (files.length === 0) throw new HttpError(400, "missing the form field `file`");
  if (files.length > 1) throw new HttpError(400, "more than one form field `file`");
  const [file] = files;
  const type = file.type.split(";")[0].trim().toLowerCase();
  if (!IMAGE_TYPES.has(type)) throw new HttpError(400, `the field \`file\` must be an image (${[...IMAGE_TYPES].join(", ")}), got ${JSON.stringify(file.type)}`);
  if (file.data.length === 0) throw new HttpError(400, "the field `file` is empty");
  const step = await ctx.store.addImageStep(guide, fields, { type, data: file.data });
  if (!step) throw new HttpError(404, `no guide ${JSON.stringify(guide.id)}`);
  sendJson(ctx.res, 200, ctx.store.stepRecord(step));
}

async function createVideoLink(ctx) {
  const guide = guideOf(ctx);
  const step = stepOf(ctx, guide, ctx.params.stepId);
  await readJson(ctx.req);
  const upload = ctx.store.createUpload(guide, step);
  sendJson(ctx.res, 200, { url: uploadLink(ctx, upload), uploadId: upload.id });
}

async function createVideoSlides(ctx) {
  const guide = guideOf(ctx);
  await readJson(ctx.req);
  const text = ctx.url.searchParams.get("slides");
  if (text === null) throw new HttpError(400, "missing the query slides");
  let slides;
  try {
    slides = JSON.parse(text);
  } catch {
    throw new HttpError(400, "query slides is not valid JSON");
  }
  if (!Array.isArray(slides) || slides.length === 0 || slides.length > MAX_SLIDES_PER_REQUEST) {
    throw new HttpError(400, `query slides must be an array of 1 to ${MAX_SLIDES_PER_REQUEST} slides`);
  }
  const wanted = slides.map((slide, i) => {
    if (slide === null || typeof slide !== "object") throw new HttpError(400, `slide ${i} must be an object`);
    const title = slide.title ?? "";
    if (typeof title !== "string") throw new HttpError(400, `slide ${i}: title must be text`);
    return { orderId: orderIdOf(slide.orderId, `slide ${i}: orderId`), title };
  });
  const links = wanted.map(({ orderId, title }) => {
    const step = ctx.store.addVideoSlide(guide, orderId, title);
    const upload = ctx.store.createUpload(guide, step);
    return { url: uploadLink(ctx, upload), slideId: step.id, uploadId: upload.id };
  });
  sendJson(ctx.res, 200, links);
}

async function attachUpload(ctx) {
  const guide = guideOf(ctx);
  const step = stepOf(ctx, guide, ctx.params.stepId);
  const { uploadId } = await readJson(ctx.req);
  if (typeof uploadId !== "string") throw new HttpError(400, "the body needs a text `uploadId`");
  const upload = ctx.store.uploads.get(uploadId);
  if (!upload || upload.guideId !== guide.id) throw new HttpError(400, `unknown uploadId ${JSON.stringify(uploadId)}`);
  if (upload.stepId !== step.id) throw new HttpError(400, `upload ${uploadId} was made for another step`);
  // The bytes may still be on their way (or never come): the step shows the
  // video once its upload has them.
  step.videoUploadId = upload.id;
  sendJson(ctx.res, 200, ctx.store.stepRecord(step));
}

async function finish(ctx) {
  const guide = guideOf(ctx);
  await readJson(ctx.req);
  if (guide.status !== "finished") {
    guide.status = "finished";
    guide.finishedAt = new Date(ctx.store.now()).toISOString();
  }
  sendJson(ctx.res, 200, guideAnswer(ctx, guide));
}

function remove(ctx) {
  const guide = guideOf(ctx);
  ctx.store.deleteGuide(guide);
  sendJson(ctx.res, 200, { id: guide.id, deleted: true });
}

// --- the upload address ------------------------------------------------------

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

async function receiveUpload(ctx) {
  const upload = ctx.store.uploads.get(ctx.params.uploadId);
  if (!upload) throw new HttpError(404, "unknown upload address");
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

const segment = "([^/]+)";

/** [method, path pattern, parameter names, handler, needs a bearer token] */
export const apiRoutes = [
  ["POST", "/v1/oauth-codes", [], createCode, false],
  ["GET", `/v1/oauth-codes/${segment}`, ["code"], pollCode, false],
  ["POST", "/v1/auth/refresh", [], refresh, false],
  ["GET", "/v1/user", [], user, true],
  ["GET", "/v1/workspaces", [], workspaces, true],
  ["POST", "/v1/zarn", [], createGuide, true],
  ["POST", `/v1/zarn/${segment}/upload-image`, ["id"], uploadImage, true],
  ["POST", `/v1/zarn/${segment}/upload-video-links`, ["id"], createVideoSlides, true],
  ["POST", `/v1/zarn/${segment}/finish`, ["id"], finish, true],
  ["DELETE", `/v1/zarn/${segment}`, ["id"], remove, true],
  ["POST", `/v1/zarn/${segment}/${segment}/create-upload-video-link`, ["id", "stepId"], createVideoLink, true],
  ["POST", `/v1/zarn/${segment}/${segment}/update-slide-by-mux-upload-id`, ["id", "stepId"], attachUpload, true],
  ["PUT", `/uploads/${segment}`, ["uploadId"], receiveUpload, false],
];

/** Sets ctx.user from the bearer token, or fails with 401. */
export function authenticate(ctx) {
  const { user: found, error } = ctx.store.authenticate(bearerToken(ctx.req));
  if (!found) throw new HttpError(401, error);
  ctx.user = found;
}
