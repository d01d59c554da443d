// The stand-in's state: sign-in codes, tokens, accounts, guides and their
// steps and video uploads. It lives in memory; the uploaded bytes go to
// files under the data folder, named by ids this store made. With `persist`
// the rest (all but the short-lived sign-in codes) is kept in state.json
// there too, written whole into a new file and renamed over the old one, so
// a crash leaves either the old state or the new one, never half of one.

import { randomBytes } from "node:crypto";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { mkdir, open, rename, rm } from "node:fs/promises";
import { dirname, join } from "node:path";

import { seedAccounts } from "./seed.mjs";

export const CODE_LIFETIME_MS = 10 * 60 * 1000;
const REFRESH_LIFETIME_MS = 30 * 24 * 3600 * 1000;
const SAFE_ID = /^[0-9a-f]{16}$/;

const newId = () => randomBytes(8).toString("hex");
const newSecret = () => randomBytes(32).toString("base64url");

/** Writes `data` to `path` so that `path` holds all of it or what it held before. */
export async function writeFileAtomic(path, data) {
  const temporary = `${path}.${newId()}.tmp`;
  try {
    const file = await open(temporary, "wx", 0o600);
    try {
      await file.writeFile(data);
      await file.sync();
    } finally {
      await file.close();
    }
    await rename(temporary, path);
  } catch (error) {
    await rm(temporary, { force: true });
    throw error;
  }
  // The rename itself survives a crash once the folder is on disk.
  const folder = await open(dirname(path), "r");
  try {
    await folder.sync();
  } finally {
    await folder.close();
  }
}

const STATE_VERSION = 1;

/** Ids reach file names only through this check. */
function fileId(id) {
  if (!SAFE_ID.test(id)) throw new Error(`refusing a file name from id ${JSON.stringify(id)}`);
  return id;
}

export class Store {
  #seq = 0; // arrival order of steps

  #saving = null; // the save under way
  #again = false; // another change came in meanwhile

  constructor({ dataDir, tokenLifetimeMs, now = Date.now, persist = false }) {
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
    this.signingSecret = newSecret(); // signs the upload addresses (object-store.mjs)
    this.keyedAnswers = new Map(); // "<user id> <Idempotency-Key>" -> answer (idempotency.mjs)
    this.keysInFlight = new Set(); // the same, of requests being handled
    mkdirSync(join(dataDir, "guides"), { recursive: true, mode: 0o700 });
    mkdirSync(join(dataDir, "uploads"), { recursive: true, mode: 0o700 });
    this.statePath = persist ? join(dataDir, "state.json") : null;
    if (this.statePath && this.#load()) return;
    // A finished guide the local user must not reach.
    const foreign = this.createGuide(40, "Colleague's onboarding", "fld-40-unsorted");
    foreign.status = "finished";
    foreign.finishedAt = foreign.createdAt;
  }

  // --- keeping the state -----------------------------------------------------

  /** True when a saved state was read. A damaged file stops the start: nothing is overwritten. */
  #load() {
    let text;
    try {
      text = readFileSync(this.statePath, "utf8");
    } catch (error) {
      if (error.code === "ENOENT") return false;
      throw error;
    }
    let state;
    try {
      state = JSON.parse(text);
    } catch {
      throw new Error(`${this.statePath} is damaged (not JSON); move it away to start afresh`);
    }
    if (state?.version !== STATE_VERSION) throw new Error(`${this.statePath} has an unknown format`);
    this.#seq = state.seq;
    this.users = new Map(state.users.map((u) => [u.id, u]));
    this.workspaces = new Map(state.workspaces.map((w) => [w.id, w]));
    this.accessTokens = new Map(state.accessTokens);
    this.refreshTokens = new Map(state.refreshTokens);
    this.guides = new Map(state.guides.map((g) => [g.id, g]));
    this.uploads = new Map(state.uploads.map((u) => [u.id, u]));
    this.signingSecret = state.signingSecret ?? this.signingSecret;
    this.keyedAnswers = new Map(state.keyedAnswers ?? []);
    return true;
  }

  #stateText() {
    return JSON.stringify({
      version: STATE_VERSION,
      seq: this.#seq,
      users: [...this.users.values()],
      workspaces: [...this.workspaces.values()],
      accessTokens: [...this.accessTokens],
      refreshTokens: [...this.refreshTokens],
      guides: [...this.guides.values()],
      uploads: [...this.uploads.values()],
      signingSecret: this.signingSecret,
      keyedAnswers: [...this.keyedAnswers],
    });
  }

  /**
   * Saves the state after a change (no-op without `persist`). Saves run one at
   * a time; changes during a save are written by one more save after it.
   */
  save() {
    if (!this.statePath) return Promise.resolve();
    if (this.#saving) {
      this.#again = true;
      return this.#saving;
    }
    this.#saving = (async () => {
      try {
        do {
          this.#again = false;
          await writeFileAtomic(this.statePath, this.#stateText());
        } while (this.#again);
      } finally {
        this.#saving = null;
      }
    })();
    return this.#saving;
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
    await mkdir(this.guideDir(guide), { recursive: true, mode: 0o700 });
    await writeFileAtomic(this.imagePath(guide, step), image.data);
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
    for (const [key, answer] of this.keyedAnswers) if (answer.guideId === guide.id) this.keyedAnswers.delete(key);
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

  /** How many steps the guide holds at each order id, so that a step sent twice shows. */
  stepsPerOrderId(guide) {
    const counts = {};
    for (const step of guide.steps) counts[step.orderId] = (counts[step.orderId] ?? 0) + 1;
    return counts;
  }

  /** For tests and debugging: everything but secrets. */
  snapshot() {
    return {
      pendingCodes: this.codes.size,
      accessTokens: this.accessTokens.size,
      refreshTokens: this.refreshTokens.size,
      guides: [...this.guides.values()].map((g) => ({ ...this.guideRecord(g), stepsPerOrderId: this.stepsPerOrderId(g) })),
      uploads: [...this.uploads.values()].map((u) => ({ ...u })),
    };
  }
}
