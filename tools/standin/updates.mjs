// The program's update service, as the stand-in plays it: both update
// endpoints of the default build (the bucket's release description and the
// update-check service) and the packages they name. Nothing is published at
// start; a test or a release maker publishes one release at a time:
//
//   POST   /_standin/releases {version, platform, package, signature, notes?, pub_date?}
//          package: Base64 of the .tar.gz; signature: Base64 of its .minisig text
//   DELETE /_standin/releases   withdraws it
//
// The stand-in passes the signature on as it got it: checking it is the
// program's job.

import { HttpError, readBody, sendEmpty, sendJson } from "./http-util.mjs";

const PUBLISH_LIMIT = 512 * 1024 * 1024;
const VERSION = /^v*(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$/;
const PLATFORM = /^[a-z0-9]+-[a-z0-9_]+$/;

/** Semantic-version order; null when either text is no version. */
export function compareVersions(a, b) {
  const x = VERSION.exec(a ?? "");
  const y = VERSION.exec(b ?? "");
  if (!x || !y) return null;
  for (let i = 1; i <= 3; i++) if (Number(x[i]) !== Number(y[i])) return Number(x[i]) < Number(y[i]) ? -1 : 1;
  if (!x[4] || !y[4]) return x[4] ? -1 : y[4] ? 1 : 0;
  const px = x[4].split(".");
  const py = y[4].split(".");
  for (let i = 0; i < Math.max(px.length, py.length); i++) {
    if (px[i] === undefined) return -1;
    if (py[i] === undefined) return 1;
    const nx = /^\d+$/.test(px[i]);
    const ny = /^\d+$/.test(py[i]);
    if (nx && ny && Number(px[i]) !== Number(py[i])) return Number(px[i]) < Number(py[i]) ? -1 : 1;
    if (nx !== ny) return nx ? -1 : 1;
    if (px[i] !== py[i]) return px[i] < py[i] ? -1 : 1;
  }
  return 0;
}

/** The published release, one per stand-in. */
export class Releases {
  #release = null; // {version, notes, pubDate, platform, file, package, signature}

  get current() {
    return this.#release;
  }

  publish(fields) {
    const { version, platform, package: pkg, signature, notes, pub_date: pubDate } = fields;
    if (typeof version !== "string" || compareVersions(version, version) === null)
      throw new HttpError(400, "version must be a semantic version");
    if (typeof platform !== "string" || !PLATFORM.test(platform))
      throw new HttpError(400, "platform must look like linux-x86_64");
    if (typeof pkg !== "string" || pkg.length === 0) throw new HttpError(400, "package must be the Base64 of the archive");
    if (typeof signature !== "string") throw new HttpError(400, "signature must be a text (Base64 of the .minisig file)");
    if (notes !== undefined && typeof notes !== "string") throw new HttpError(400, "notes must be a text");
    if (pubDate !== undefined && typeof pubDate !== "string") throw new HttpError(400, "pub_date must be a text");
    const bytes = Buffer.from(pkg, "base64");
    const clean = version.replace(/^v+/, "");
    this.#release = {
      version: clean,
      notes: notes ?? null,
      pubDate: pubDate ?? null,
      platform,
      file: `Quorvel-${clean}-${platform}.tar.gz`,
      package: bytes,
      signature,
    };
    return this.#release;
  }

  withdraw() {
    this.#release = null;
  }

  /** The release description an update endpoint serves. */
  description(baseUrl) {
    const r = this.#release;
    const body = { version: r.version };
    if (r.notes !== null) body.notes = r.notes;
    if (r.pubDate !== null) body.pub_date = r.pubDate;
    body.platforms = { [r.platform]: { url: `${baseUrl}/releases/${r.file}`, signature: r.signature } };
    return body;
  }
}

/** The bucket's file: the release description, or 404 while none is published. */
function latest(ctx) {
  if (!ctx.releases.current) throw new HttpError(404, "no release is published");
  sendJson(ctx.res, 200, ctx.releases.description(ctx.baseUrl));
}

/** The update-check service: 204 unless the published release is newer than the asker's version. */
function check(ctx) {
  const asked = ctx.url.searchParams.get("version");
  const release = ctx.releases.current;
  if (!release) return sendEmpty(ctx.res, 204);
  const order = compareVersions(release.version, asked);
  if (order === null) throw new HttpError(400, `version ${JSON.stringify(asked ?? "")} is not a semantic version`);
  const [system, arch] = [ctx.url.searchParams.get("platform"), ctx.url.searchParams.get("arch")];
  if (order <= 0 || (system && arch && `${system}-${arch}` !== release.platform)) return sendEmpty(ctx.res, 204);
  sendJson(ctx.res, 200, ctx.releases.description(ctx.baseUrl));
}

function packageFile(ctx) {
  const release = ctx.releases.current;
  if (!release || ctx.params.file !== release.file) throw new HttpError(404, "no such package");
  ctx.res.writeHead(200, { "content-type": "application/gzip", "content-length": release.package.length });
  ctx.res.end(ctx.req.method === "HEAD" ? undefined : release.package);
}

export const updateRoutes = [
  ["GET", "/releases/latest\\.json", [], latest, false],
  ["GET", "/desktop/update", [], check, false],
  ["GET", "/releases/([^/]+\\.tar\\.gz)", ["file"], packageFile, false],
];

/** POST and DELETE /_standin/releases; false for other paths. */
export async function releaseControl(req, res, pathname, releases) {
  if (pathname !== "/_standin/releases") return false;
  if (req.method === "POST") {
    const body = await readBody(req, PUBLISH_LIMIT);
    let fields;
    try {
      fields = JSON.parse(body.toString("utf8"));
    } catch {
      throw new HttpError(400, "the body is not valid JSON");
    }
    const published = releases.publish(fields ?? {});
    sendJson(res, 201, { version: published.version, platform: published.platform, file: published.file });
    return true;
  }
  if (req.method === "DELETE") {
    releases.withdraw();
    sendEmpty(res, 204);
    return true;
  }
  throw new HttpError(405, `${req.method} is not allowed on ${pathname}`);
}
