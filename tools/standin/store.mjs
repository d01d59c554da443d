// The stand-in's state: sign-in codes, tokens, accounts, guides and their
// steps and video uploads. All of it lives in memory; only the uploaded
// bytes go to files under the data folder, named by ids this store made.

import { randomBytes } from "node:crypto";
import { mkdirSync, rmSync } from "node:fs";
import { mkdir, rm, writeFile } from "node:fs/promises";
import { join } from "node:path";

import { seedAccounts } from "./seed.mjs";

export const CODE_LIFETIME_MS = 10 * 60 * 1000;
const REFRESH_LIFETIME_MS = 30 * 24 * 3600 * 1000;
const SAFE_ID = /^[0-9a-f]{16}$/;

const newId = () => randomBytes(8).toString("hex");
const newSecret = () => randomBytes(32).toString("base64url");

/** Ids reach file names only through this check. */
function fileId(id) {
  if (!SAFE_ID.test(id)) throw new Error(`refusing a file name from id ${JSON.stringify(id)}`);
  return id;
}

export class Store {
  #seq = 0; // arrival order of steps

  constructor({ dataDir, tokenLifetimeMs, now = Date.now }) {
    this.dataDir = dataDir;
    this.tokenLifetimeMs = tokenLifetimeMs;
    this.now = now;
    const { users, workspaces } = seedAccounts();
    this.users = new Map(users.map((u) => [u.id, u]));
    this.workspaces = new Map(workspaces.map((w) => [w.id, w]));
    this.codes = new Map(); // code -> {expiresAt, userId | null}
    this.accessTokens = new Map(); // token -> {userId, expiresAt}
    this.refreshTokens = new Map(); // token -> {userId, expiresAt}
    this.guides = new Map(); // id -> guide
    this.uploads = new Map(); // id -> upload
    mkdirSync(join(dataDir, "guides"), { recursive: true });
    mkdirSync(join(dataDir, "uploads"), { recursive: true });
    // A finished guide the local user must not reach.
    const foreign = this.createGuide(40, "Colleague's onboarding", "fld-40-unsorted");
    foreign.status = "finished";
    foreign.finishedAt = foreign.createdAt;
  }

  // --- sign-in codes -------------------------------------------------------

  #liveCode(code) {
    const entry = this.codes.get(code);
    if (entry && entry.expiresAt <= this.now()) {
      this.codes.delete(code);
      return null;
    }
    return entry ?? null;
  }

  createCode() {
    for (const [code, entry] of this.codes) if (entry.expiresAt <= this.now()) this.codes.delete(code);
    const code = newSecret();
    this.codes.set(code, { expiresAt: this.now() + CODE_LIFETIME_MS, userId: null });
    return code;
  }

  /** True when the code is live (released now or before). */
  releaseCode(code, userId) {
    const entry = this.#liveCode(code);
    if (!entry) return false;
    entry.userId = userId;
    return true;
  }

  isLiveCode(code) {
    return this.#liveCode(code) !== null;
  }

  /** null: unknown, expired or spent; "pending": not released yet; else the token pair, once. */
  collectCode(code) {
    const entry = this.#liveCode(code);
    if (!entry) return null;
    if (entry.userId === null) return "pending";
    this.codes.delete(code);
    return this.#issuePair(entry.userId);
  }

  // --- tokens --------------------------------------------------------------

  #issuePair(userId) {
    const accessToken = newSecret();
    const refreshToken = newSecret();
    this.accessTokens.set(accessToken, { userId, expiresAt: this.now() + this.tokenLifetimeMs });
    this.refreshTokens.set(refreshToken, { userId, expiresAt: this.now() + REFRESH_LIFETIME_MS });
    return { accessToken, refreshToken };
  }

  /** {user} for a live access token, else {error}. */
  authenticate(token) {
    const entry = token ? this.accessTokens.get(token) : undefined;
    if (!entry) return { error: "invalid access token" };
    if (entry.expiresAt <= this.now()) {
      this.accessTokens.delete(token);
      return { error: "access token expired" };
    }
    return { user: this.users.get(entry.userId) };
  }

  /** A new pair for a live refresh token, which is spent; null otherwise. */
  refresh(token) {
    const entry = typeof token === "string" ? this.refreshTokens.get(token) : undefined;
    if (!entry) return null;
    this.refreshTokens.delete(token);
    if (entry.expiresAt <= this.now()) return null;
    return this.#issuePair(entry.userId);
  }

  // --- accounts ------------------------------------------------------------

  userRecord(user) {
    return {
      id: user.id,
      email: user.email,
      name: user.name,
      lastWorkspaceId: user.lastWorkspaceId,
      Member: user.workspaceIds.map((id) => {
        const { name } = this.workspaces.get(id);
        return { workspaceId: id, role: "owner", workspace: { id, name } };
      }),
    };
  }

  workspacesOf(user) {
    return user.workspaceIds.map((id) => this.workspaces.get(id));
  }

  isMember(user, workspaceId) {
    return user.workspaceIds.includes(workspaceId);
  }

  /** The folder new guides go into when none is named: the first locked one with a parent. */
  defaultFolder(workspace) {
    return workspace.Folders.find((f) => f.locked && f.parentId != null) ?? null;
  }

  // --- guides --------------------------------------------------------------

  createGuide(workspaceId, name, folderId) {
    const guide = {
      id: newId(),
      workspaceId,
      folderId,
      name,
      status: "draft",
      createdAt: new Date(this.now()).toISOString(),
      finishedAt: null,
      steps: [],
    };
    this.guides.set(guide.id, guide);
    return guide;
  }

  /** The guide, when `user` may see it; null otherwise (also for other users' guides). */
  guideFor(user, id) {
    const guide = this.guides.get(id);
    return guide && (!user || this.isMember(user, guide.workspaceId)) ? guide : null;
  }

  stepOf(guide, stepId) {
    return guide.steps.find((s) => s.id === stepId) ?? null;
  }

  /** Steps in guide order: by order id, then by arrival. */
  orderedSteps(guide) {
    return [...guide.steps].sort((a, b) => a.orderId - b.orderId || a.seq - b.seq);
  }

  #newStep(guide, fields) {
    return {
      id: newId(),
      seq: this.#seq++,
      title: "",
      x: null,
      y: null,
      width: null,
      height: null,
      website: "",
      domain: "",
      image: null,
      videoUploadId: null,
      ...fields,
    };
  }

  guideDir(guide) {
    return join(this.dataDir, "guides", fileId(guide.id));
  }

  imagePath(guide, step) {
    return join(this.guideDir(guide), `${fileId(step.id)}.image`);
  }

  /** Writes the image, then adds its step: a failed write leaves the guide as it was. */
  async addImageStep(guide, fields, image) {
    const step = this.#newStep(guide, { kind: "image", ...fields });
    await mkdir(this.guideDir(guide), { recursive: true });
    await writeFile(this.imagePath(guide, step), image.data);
    step.image = { type: image.type, size: image.data.length };
    // The guide may have been deleted while the file was written.
    if (this.guides.get(guide.id) !== guide) {
      await rm(this.imagePath(guide, step), { force: true });
      return null;
    }
    guide.steps.push(step);
    return step;
  }

  addVideoSlide(guide, orderId, title) {
    const step = this.#newStep(guide, { kind: "video", orderId, title });
    guide.steps.push(step);
    return step;
  }

  createUpload(guide, step) {
    const upload = { id: newId(), guideId: guide.id, stepId: step.id, status: "waiting", type: null, size: 0 };
    this.uploads.set(upload.id, upload);
    return upload;
  }

  uploadPath(upload) {
    return join(this.dataDir, "uploads", `${fileId(upload.id)}.video`);
  }

  uploadOf(step) {
    return step.videoUploadId ? this.uploads.get(step.videoUploadId) ?? null : null;
  }

  deleteGuide(guide) {
    for (const [id, upload] of this.uploads) {
      if (upload.guideId !== guide.id) continue;
      this.uploads.delete(id);
      rmSync(this.uploadPath(upload), { force: true });
    }
    this.guides.delete(guide.id);
    rmSync(this.guideDir(guide), { recursive: true, force: true });
  }

  // --- answers ---------------------------------------------------------------

  stepRecord(step) {
    const upload = this.uploadOf(step);
    return {
      id: step.id,
      orderId: step.orderId,
      kind: step.kind,
      title: step.title,
      x: step.x,
      y: step.y,
      width: step.width,
      height: step.height,
      website: step.website,
      domain: step.domain,
      image: step.image,
      video: upload ? { uploadId: upload.id, status: upload.status, type: upload.type, size: upload.size } : null,
    };
  }

  guideRecord(guide) {
    return {
      id: guide.id,
      workspaceId: guide.workspaceId,
      folderId: guide.folderId,
      name: guide.name,
      status: guide.status,
      createdAt: guide.createdAt,
      finishedAt: guide.finishedAt,
      steps: this.orderedSteps(guide).map((s) => this.stepRecord(s)),
    };
  }

  /** For tests and debugging: everything but secrets. */
  snapshot() {
    return {
      pendingCodes: this.codes.size,
      accessTokens: this.accessTokens.size,
      refreshTokens: this.refreshTokens.size,
      guides: [...this.guides.values()].map((g) => this.guideRecord(g)),
      uploads: [...this.uploads.values()].map((u) => ({ ...u })),
    };
  }
}
