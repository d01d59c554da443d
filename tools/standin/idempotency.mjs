// Idempotency-Key (the IETF HTTP draft of that name) on the requests that add
// to a guide: a request that carries a key is carried out once per user and
// key. A later request with the same key gets the first one's answer; one
// that comes while the first is still being handled gets 409, and one with
// the same key for another request (method, path and query) gets 422. Only a
// 2xx answer is kept: after a failure the key may be used again.

import { HttpError, header } from "./http-util.mjs";

/** The key of a request: the header's structured-field string ("..."), or null without one. */
export function idempotencyKey(req) {
  const text = header(req, "idempotency-key");
  if (text === undefined) return null;
  const m = /^"((?:[\x20\x21\x23-\x5b\x5d-\x7e]|\\["\\])*)"$/.exec(text.trim());
  if (!m || m[1] === "") throw new HttpError(400, `Idempotency-Key must be a quoted string, got ${JSON.stringify(text)}`);
  return m[1].replace(/\\(["\\])/g, "$1");
}

/** `handler` of a guide request, carried out once per key (the guide's id is `ctx.params.id`). */
export function keyed(handler) {
  return async (ctx) => {
    const key = idempotencyKey(ctx.req);
    if (key === null) return handler(ctx);
    const slot = `${ctx.user.id} ${key}`;
    const request = `${ctx.req.method} ${ctx.url.pathname}${ctx.url.search}`;
    const kept = ctx.store.keyedAnswers.get(slot);
    if (kept) {
      if (kept.request !== request) throw new HttpError(422, `Idempotency-Key ${JSON.stringify(key)} was used for another request`);
      ctx.req.resume();
      ctx.res.setHeader("idempotent-replayed", "true");
      ctx.res.writeHead(kept.status, kept.headers);
      return ctx.res.end(kept.body);
    }
    if (ctx.store.keysInFlight.has(slot)) throw new HttpError(409, `a request with Idempotency-Key ${JSON.stringify(key)} is still being handled`);
    ctx.store.keysInFlight.add(slot);
    // The answer is kept as the handler gives it, whatever becomes of its delivery.
    const { res } = ctx;
    const writeHead = res.writeHead;
    const end = res.end;
    let answer = null;
    res.writeHead = function (status, headers) {
      answer = { status, headers: { ...headers } };
      return writeHead.apply(this, arguments);
    };
    res.end = function (body) {
      if (answer && answer.status >= 200 && answer.status < 300) {
        ctx.store.keyedAnswers.set(slot, { request, guideId: ctx.params.id, ...answer, body: body === undefined ? "" : String(body) });
      }
      return end.apply(this, arguments);
    };
    try {
      await handler(ctx);
    } finally {
      ctx.store.keysInFlight.delete(slot);
    }
  };
}
