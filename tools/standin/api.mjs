// The web service's API under /v1, and the route of the upload address the
// video PUTs go to (the stand-in's object store, object-store.mjs).

import { HttpError, bearerToken, header, readBody, readJson, sendEmpty, sendJson, sendText } from "./http-util.mjs";
import { keyed } from "./idempotency.mjs";
import { MultipartError, parseMultipart } from "./multipart.mjs";
import { receiveUpload, uploadAddress } from "./object-store.mjs";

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
  sendJson(ctx.res, 200, { url: uploadAddress(ctx, upload), uploadId: upload.id });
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
    return { url: uploadAddress(ctx, upload), slideId: step.id, uploadId: upload.id };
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

const segment = "([^/]+)";

/** [method, path pattern, parameter names, handler, needs a bearer token] */
export const apiRoutes = [
  ["POST", "/v1/oauth-codes", [], createCode, false],
  ["GET", `/v1/oauth-codes/${segment}`, ["code"], pollCode, false],
  ["POST", "/v1/auth/refresh", [], refresh, false],
  ["GET", "/v1/user", [], user, true],
  ["GET", "/v1/workspaces", [], workspaces, true],
  ["POST", "/v1/zarn", [], createGuide, true],
  ["POST", `/v1/zarn/${segment}/upload-image`, ["id"], keyed(uploadImage), true],
  ["POST", `/v1/zarn/${segment}/upload-video-links`, ["id"], keyed(createVideoSlides), true],
  ["POST", `/v1/zarn/${segment}/finish`, ["id"], finish, true],
  ["DELETE", `/v1/zarn/${segment}`, ["id"], remove, true],
  ["POST", `/v1/zarn/${segment}/${segment}/create-upload-video-link`, ["id", "stepId"], keyed(createVideoLink), true],
  ["POST", `/v1/zarn/${segment}/${segment}/update-slide-by-mux-upload-id`, ["id", "stepId"], keyed(attachUpload), true],
  ["PUT", `/uploads/${segment}`, ["uploadId"], receiveUpload, false],
];

/** Sets ctx.user from the bearer token, or fails with 401. */
export function authenticate(ctx) {
  const { user: found, error } = ctx.store.authenticate(bearerToken(ctx.req));
  if (!found) throw new HttpError(401, error);
  ctx.user = found;
}
