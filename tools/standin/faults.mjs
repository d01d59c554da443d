// Fault switches of the stand-in, for tests of how the pages live with a bad
// network. No part of the service: reached under /_standin/faults.
//
//   POST /_standin/faults {path, method?, kind, count?, ratio?, status?, retryAfter?, delayMs?, body?}
//     path: a regular expression the request's path, with its query, must
//           match ("/upload-image", "/upload-image\\?orderId=3&")
//     method: only requests of this method (any when absent)
//     kind: "status" answers `status` (500, 429, 401, ...; with `retryAfter`
//           seconds as Retry-After), "hang" never answers, "drop" closes the
//           connection without an answer, "slow" handles the request after
//           `delayMs`, "body" answers 200 with `body` (any JSON value) in
//           place of the service's answer, as a service of another version might;
//           "late" handles it at once and holds its answer for
//           `delayMs` (a service that stalls after taking a request), "lost"
//           handles it and closes the connection in place of its answer
//     count: how many matching requests the switch acts on (default 1; 0 = no end)
//     ratio: act on this share of the matching requests, evenly spread (default 1)
//   GET /_standin/faults: the switches and how often each acted
//   DELETE /_standin/faults: every switch off

import { HttpError, readJson, sendJson } from "./http-util.mjs";

const KINDS = new Set(["status", "hang", "drop", "slow", "body", "late", "lost"]);

function parseRule(body) {
  if (!body || typeof body !== "object") throw new HttpError(400, "a fault is a JSON object");
  const { path, method, kind, count = 1, ratio = 1, status, retryAfter, delayMs = 0, body: answer } = body;
  if (typeof path !== "string" || !path) throw new HttpError(400, "path must be a regular expression");
  let pattern;
  try {
    pattern = new RegExp(path);
  } catch (error) {
    throw new HttpError(400, `path is no regular expression: ${error.message}`);
  }
  if (!KINDS.has(kind)) throw new HttpError(400, `kind must be one of ${[...KINDS].join(", ")}`);
  if (!Number.isInteger(count) || count < 0) throw new HttpError(400, "count must be a whole number of at least 0");
  if (typeof ratio !== "number" || !(ratio > 0 && ratio <= 1)) throw new HttpError(400, "ratio must be above 0 and at most 1");
  if (kind === "status" && !(Number.isInteger(status) && status >= 400 && status <= 599)) {
    throw new HttpError(400, "status must be an error status, 400 to 599");
  }
  if (retryAfter !== undefined && !(Number.isInteger(retryAfter) && retryAfter >= 0)) {
    throw new HttpError(400, "retryAfter must be a whole number of seconds");
  }
  if (!(Number.isFinite(delayMs) && delayMs >= 0 && delayMs <= 600000)) throw new HttpError(400, "delayMs must be 0 to 600000");
  if (kind === "body" && answer === undefined) throw new HttpError(400, "a body fault needs the `body` to answer");
  return {
    path,
    pattern,
    method: typeof method === "string" ? method.toUpperCase() : null,
    kind,
    count,
    ratio,
    status,
    retryAfter,
    delayMs,
    answer,
    seen: 0,
    acted: 0,
  };
}

const publicView = ({ pattern, ...rule }) => rule;

export class Faults {
  #rules = [];
  #hanging = new Set();

  /** The switch that acts on this request, counted; null when none does. */
  #take(method, target) {
    for (const rule of this.#rules) {
      if (rule.method && rule.method !== method) continue;
      if (!rule.pattern.test(target)) continue;
      if (rule.count && rule.acted >= rule.count) continue;
      rule.seen++;
      // Acts whenever the running share of the matching requests passes a whole number.
      const due = (n) => Math.floor(n * rule.ratio + 1e-9);
      if (due(rule.seen) === due(rule.seen - 1)) continue;
      rule.acted++;
      return rule;
    }
    return null;
  }

  /** Handles /_standin/faults; answers whether the request was one. */
  async control(req, res, pathname) {
    if (pathname !== "/_standin/faults") return false;
    try {
      if (req.method === "GET") sendJson(res, 200, this.#rules.map(publicView));
      else if (req.method === "DELETE") {
        this.#rules = [];
        for (const res of this.#hanging) res.destroy();
        this.#hanging.clear();
        sendJson(res, 200, []);
      } else if (req.method === "POST") {
        const rule = parseRule(await readJson(req));
        this.#rules.push(rule);
        sendJson(res, 200, publicView(rule));
      } else throw new HttpError(405, `no ${req.method} on ${pathname}`);
    } catch (error) {
      sendJson(res, error.status ?? 500, { error: error.message, status: error.status ?? 500 });
    }
    return true;
  }

  /**
   * Acts on the request when a switch matches it. Answers true when the
   * request is taken care of (answered, hanging or dropped); false when the
   * service is to handle it (no switch, or a slow one whose delay is over).
   */
  async intercept(req, res, url) {
    const rule = this.#take(req.method, url.pathname + url.search);
    if (!rule) return false;
    switch (rule.kind) {
      case "status":
        req.resume();
        if (rule.retryAfter !== undefined) res.setHeader("retry-after", String(rule.retryAfter));
        res.setHeader("connection", "close");
        sendJson(res, rule.status, { error: `fault switched on for ${rule.path}`, status: rule.status });
        return true;
      case "body":
        req.resume();
        sendJson(res, 200, rule.answer);
        return true;
      case "hang":
        req.resume();
        this.#hanging.add(res);
        res.on("close", () => this.#hanging.delete(res));
        return true;
      case "drop":
        req.socket.destroy();
        return true;
      case "late": {
        const end = res.end;
        res.end = function (...args) {
          setTimeout(() => end.apply(this, args), rule.delayMs);
          return this;
        };
        return false;
      }
      case "lost":
        // The service does its work; its answer never leaves.
        res.writeHead = function () {
          return this;
        };
        res.end = function () {
          req.socket.destroy();
          return this;
        };
        return false;
      default:
        await new Promise((resolve) => setTimeout(resolve, rule.delayMs));
        return req.socket.destroyed;
    }
  }
}
