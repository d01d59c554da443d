// The web application's pages: home, sign-up, the desktop sign-in hand-off,
// finished guides with their media, and the workspace avatars. The browser
// is taken to be signed in as the local user.

import { createReadStream } from "node:fs";
import { stat } from "node:fs/promises";
import { pipeline } from "node:stream/promises";

import { avatarPng } from "./avatars.mjs";
import { HttpError, header, readBody, sendText } from "./http-util.mjs";
import { LOCAL_USER_ID } from "./seed.mjs";

const escapeHtml = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

const STYLE = `
  :root { --primary: #4f46e5; --ink: #1f2937; --muted: #6b7280; --line: #e5e7eb; }
  * { box-sizing: border-box; }
  body { margin: 0; font: 15px/1.5 system-ui, sans-serif; color: var(--ink); background: #f8fafc; }
  header { display: flex; align-items: center; gap: .6rem; padding: .8rem 1.5rem; background: #fff; border-bottom: 1px solid var(--line); }
  header a { color: var(--primary); font-weight: 700; text-decoration: none; font-size: 1.1rem; }
  header small { color: var(--muted); }
  main { max-width: 52rem; margin: 2rem auto; padding: 0 1.5rem; }
  .card { background: #fff; border: 1px solid var(--line); border-radius: .75rem; padding: 1.5rem; margin-bottom: 1.2rem; }
  .narrow { max-width: 26rem; margin: 4rem auto; text-align: center; }
  h1 { font-size: 1.5rem; margin: 0 0 .6rem; }
  h2 { font-size: 1.1rem; margin: 0 0 .5rem; }
  p { margin: .4rem 0; }
  .muted { color: var(--muted); }
  button { font: inherit; font-weight: 600; color: #fff; background: var(--primary); border: 0; border-radius: .5rem; padding: .7rem 1.6rem; cursor: pointer; }
  button:hover { filter: brightness(1.1); }
  ol.steps { list-style: none; padding: 0; counter-reset: step; }
  ol.steps > li { counter-increment: step; }
  ol.steps h2::before { content: counter(step) ". "; color: var(--primary); }
  img, video { display: block; max-width: 100%; border: 1px solid var(--line); border-radius: .4rem; margin-top: .6rem; }
  figure.shot { position: relative; display: inline-block; max-width: 100%; margin: .6rem 0 0; }
  figure.shot img { margin-top: 0; }
  .press { position: absolute; width: 1.6rem; height: 1.6rem; margin: -.8rem 0 0 -.8rem; border: 3px solid #f43f5e; border-radius: 50%; background: rgba(244, 63, 94, .25); box-shadow: 0 0 0 2px #fff; pointer-events: none; }
  .badge { display: inline-block; font-size: .75rem; padding: .1rem .5rem; border-radius: 1rem; background: #eef2ff; color: var(--primary); }
  ul.plain { padding-left: 1.2rem; }
  .avatar { display: inline-flex; width: 1.6rem; height: 1.6rem; border-radius: .4rem; vertical-align: middle; align-items: center; justify-content: center; margin-right: .4rem; }
  .avatar img { width: 1.2rem; height: 1.2rem; border: 0; margin: 0; }
`;

function page(res, status, title, body) {
  const html = `<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title><style>${STYLE}</style></head>
<body>
<header><a href="/">Quorvel</a><small>local stand-in of the web service</small></header>
<main>${body}</main>
</body>
</html>`;
  res.setHeader("x-content-type-options", "nosniff");
  sendText(res, status, html, "text/html; charset=utf-8");
}

const localUser = (ctx) => ctx.store.users.get(LOCAL_USER_ID);

function notFoundPage(res, what) {
  page(res, 404, "Not found", `<div class="card narrow"><h1>Not found</h1><p class="muted">${escapeHtml(what)}</p></div>`);
}

function home(ctx) {
  const user = localUser(ctx);
  const guides = [...ctx.store.guides.values()];
  const sections = ctx.store.workspacesOf(user).map((workspace) => {
    const own = guides.filter((g) => g.workspaceId === workspace.id);
    const items = own.length
      ? own.map((g) => `<li><a href="/${g.workspaceId}/zarn/${g.id}">${escapeHtml(g.name || "Untitled guide")}</a> <span class="badge">${g.status}</span></li>`).join("")
      : `<li class="muted">No guides yet.</li>`;
    const emoji = escapeHtml(workspace.avatarEmoji || "1.png");
    return `<div class="card"><h2><span class="avatar" style="background:${escapeHtml(workspace.avatarBackground || "#fef2f2")}"><img alt="" src="/assets/images/avatars-workspace/${emoji}"></span>${escapeHtml(workspace.name)}</h2><ul class="plain">${items}</ul></div>`;
  });
  page(ctx.res, 200, "Quorvel", `<h1>Welcome back, ${escapeHtml(user.name)}</h1><p class="muted">Signed in as ${escapeHtml(user.email)}.</p>${sections.join("")}`);
}

function signUp(ctx) {
  const user = localUser(ctx);
  page(ctx.res, 200, "Create your Quorvel account", `<div class="card narrow"><h1>Create your Quorvel account</h1>
<p>This local stand-in has one account ready: <b>${escapeHtml(user.email)}</b>.</p>
<p class="muted">Go back to the desktop program and press Login to sign in with it.</p></div>`);
}

function signInPage(ctx) {
  const code = ctx.url.searchParams.get("code") ?? "";
  if (!ctx.store.isLiveCode(code)) {
    page(ctx.res, 404, "Sign-in link expired", `<div class="card narrow"><h1>This sign-in link is no longer valid</h1>
<p class="muted">Press Login in the desktop program again to get a new one.</p></div>`);
    return;
  }
  const user = localUser(ctx);
  page(ctx.res, 200, "Sign in to Quorvel", `<div class="card narrow"><h1>Sign in to Quorvel</h1>
<p>The desktop program asks to sign in as <b>${escapeHtml(user.email)}</b>.</p>
<form method="post" action="/oauth/desktop/release">
<input type="hidden" name="code" value="${escapeHtml(code)}">
<p><button type="submit">Sign in to the desktop program</button></p>
</form></div>`);
}

async function release(ctx) {
  // Only this service's own sign-in page may release a code: another site
  // must not sign a desktop program in behind the user's back.
  const origin = header(ctx.req, "origin");
  if (origin !== undefined && !ctx.ownOrigins.includes(origin)) {
    page(ctx.res, 403, "Refused", `<div class="card narrow"><h1>Refused</h1><p class="muted">Sign-in codes are released from this service's own page only.</p></div>`);
    return;
  }
  const form = new URLSearchParams((await readBody(ctx.req, 16 * 1024)).toString("utf8"));
  if (!ctx.store.releaseCode(form.get("code") ?? "", LOCAL_USER_ID)) {
    page(ctx.res, 404, "Sign-in link expired", `<div class="card narrow"><h1>This sign-in link is no longer valid</h1>
<p class="muted">Press Login in the desktop program again to get a new one.</p></div>`);
    return;
  }
  page(ctx.res, 200, "Signed in", `<div class="card narrow"><h1>You are signed in</h1>
<p>You can return to the desktop program.</p></div>`);
}

/** The guide of the page's path, when the local user may see it. */
function pathGuide(ctx) {
  const guide = ctx.store.guideFor(localUser(ctx), ctx.params.id);
  return guide && String(guide.workspaceId) === ctx.params.workspaceId ? guide : null;
}

/** A press position in percent of the image, when the step has a usable one. */
export function pressMark(step) {
  const inside = (v) => typeof v === "number" && Number.isFinite(v) && v >= 0 && v <= 100;
  return inside(step.x) && inside(step.y) ? { left: Number(step.x.toFixed(2)), top: Number(step.y.toFixed(2)) } : null;
}

/** The step's image with its press drawn as a ring where the user pressed. */
function stepFigure(step, src) {
  const img = `<img alt="${escapeHtml(step.title)}" src="${src}">`;
  const mark = pressMark(step);
  if (!mark) return img;
  return `<figure class="shot">${img}<span class="press" style="left: ${mark.left}%; top: ${mark.top}%" title="pressed here"></span></figure>`;
}

function guidePage(ctx) {
  const guide = pathGuide(ctx);
  if (!guide) return notFoundPage(ctx.res, "There is no such guide in this workspace.");
  const base = `/${guide.workspaceId}/zarn/${guide.id}/steps`;
  const steps = ctx.store.orderedSteps(guide).map((step) => {
    const upload = ctx.store.uploadOf(step);
    const media = [];
    if (step.image) media.push(stepFigure(step, `${base}/${step.id}/image`));
    if (upload?.status === "ready") media.push(`<video controls preload="metadata" src="${base}/${step.id}/video"></video>`);
    else if (upload) media.push(`<p class="muted">The video of this step is still on its way.</p>`);
    return `<li class="card" data-order="${step.orderId}"><h2>${escapeHtml(step.title || "Step")}</h2>${media.join("")}</li>`;
  });
  const status = guide.status === "finished" ? `<span class="badge">finished</span>` : `<span class="badge">still recording</span>`;
  const list = steps.length ? `<ol class="steps">${steps.join("")}</ol>` : `<p class="muted">This guide has no steps.</p>`;
  page(ctx.res, 200, guide.name || "Untitled guide", `<h1>${escapeHtml(guide.name || "Untitled guide")} ${status}</h1>
<p class="muted">${ctx.store.orderedSteps(guide).length} steps</p>${list}`);
}

/** Sends a stored file, with single byte ranges so videos can seek. */
async function sendFile(ctx, path, type) {
  const { size } = await stat(path);
  const headers = { "content-type": type, "accept-ranges": "bytes", "x-content-type-options": "nosniff" };
  const range = /^bytes=(\d*)-(\d*)$/.exec(header(ctx.req, "range") ?? "");
  let start = 0;
  let end = size - 1;
  let status = 200;
  if (range && (range[1] || range[2])) {
    if (range[1]) {
      start = Number(range[1]);
      if (range[2]) end = Math.min(Number(range[2]), size - 1);
    } else {
      start = Math.max(0, size - Number(range[2]));
    }
    if (start > end || start >= size) {
      ctx.res.writeHead(416, { "content-range": `bytes */${size}` });
      ctx.res.end();
      return;
    }
    status = 206;
    headers["content-range"] = `bytes ${start}-${end}/${size}`;
  }
  headers["content-length"] = size === 0 ? 0 : end - start + 1;
  ctx.res.writeHead(status, headers);
  if (ctx.req.method === "HEAD" || size === 0) return ctx.res.end();
  // pipeline closes the file also when the client goes away mid-way.
  await pipeline(createReadStream(path, { start, end }), ctx.res);
}

async function stepImage(ctx) {
  const guide = pathGuide(ctx);
  const step = guide && ctx.store.stepOf(guide, ctx.params.stepId);
  if (!step?.image) throw new HttpError(404, "no such image");
  await sendFile(ctx, ctx.store.imagePath(guide, step), step.image.type);
}

async function stepVideo(ctx) {
  const guide = pathGuide(ctx);
  const step = guide && ctx.store.stepOf(guide, ctx.params.stepId);
  const upload = step && ctx.store.uploadOf(step);
  if (upload?.status !== "ready") throw new HttpError(404, "no such video");
  await sendFile(ctx, ctx.store.uploadPath(upload), upload.type);
}

function avatar(ctx) {
  const png = /^[1-9]\d{0,2}$/.test(ctx.params.n) ? avatarPng(Number(ctx.params.n)) : null;
  if (!png) throw new HttpError(404, "no such avatar");
  ctx.res.writeHead(200, { "content-type": "image/png", "content-length": png.length, "cache-control": "public, max-age=86400" });
  ctx.res.end(png);
}

const segment = "([^/]+)";

/** [method, path pattern, parameter names, handler] */
export const webRoutes = [
  ["GET", "/", [], home],
  ["GET", "/auth/sign-up", [], signUp],
  ["GET", "/oauth/desktop", [], signInPage],
  ["POST", "/oauth/desktop/release", [], release],
  ["GET", "/assets/images/avatars-workspace/([^/]+)\\.png", ["n"], avatar],
  ["GET", `/(\\d+)/zarn/${segment}`, ["workspaceId", "id"], guidePage],
  ["GET", `/(\\d+)/zarn/${segment}/steps/${segment}/image`, ["workspaceId", "id", "stepId"], stepImage],
  ["GET", `/(\\d+)/zarn/${segment}/steps/${segment}/video`, ["workspaceId", "id", "stepId"], stepVideo],
];
