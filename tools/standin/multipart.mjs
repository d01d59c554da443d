// multipart/form-data bodies, read whole from a buffer. Every way a body can
// be malformed ends in a MultipartError with a message fit for the client.

export class MultipartError extends Error {}

const MAX_PARTS = 64;
const CRLF = Buffer.from("\r\n");
const HEADERS_END = Buffer.from("\r\n\r\n");

/** The boundary named by a Content-Type header. */
export function boundaryOf(contentType) {
  const type = (contentType ?? "").split(";")[0].trim().toLowerCase();
  if (type !== "multipart/form-data") {
    throw new MultipartError(`expected a multipart/form-data body, got ${JSON.stringify(type || "no content type")}`);
  }
  const match = /;\s*boundary=(?:"([^"]*)"|([^;\s]*))/i.exec(contentType);
  const boundary = match ? (match[1] ?? match[2]) : "";
  // RFC 2046: 1 to 70 characters, not ending in a space.
  if (!boundary || boundary.length > 70 || boundary.endsWith(" ")) {
    throw new MultipartError("the multipart content type has no valid boundary");
  }
  return boundary;
}

/** Parameters of a header value such as `form-data; name="file"; filename="0.webp"`. */
function headerParams(value) {
  const params = new Map();
  const re = /;\s*([!#$%&'*+.^_`|~0-9A-Za-z-]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;\s]*))/g;
  for (const m of value.matchAll(re)) {
    params.set(m[1].toLowerCase(), m[2] !== undefined ? m[2].replace(/\\(.)/g, "$1") : m[3]);
  }
  return params;
}

function parsePartHeaders(text) {
  const headers = new Map();
  for (const line of text.split("\r\n")) {
    if (line === "") continue;
    const colon = line.indexOf(":");
    if (colon <= 0) throw new MultipartError(`malformed part header ${JSON.stringify(line.slice(0, 80))}`);
    headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
  }
  const disposition = headers.get("content-disposition") ?? "";
  if (!/^form-data\s*(;|$)/i.test(disposition)) {
    throw new MultipartError("a part has no form-data content disposition");
  }
  const params = headerParams(disposition);
  const name = params.get("name");
  if (!name) throw new MultipartError("a part has no field name");
  return { name, filename: params.get("filename") ?? null, type: headers.get("content-type") ?? "text/plain" };
}

/**
 * The parts of a multipart/form-data body: [{name, filename, type, data}].
 * A preamble before the first boundary and an epilogue after the last are
 * ignored, as the format allows.
 */
export function parseMultipart(body, contentType) {
  const delimiter = Buffer.from(`--${boundaryOf(contentType)}`);
  const between = Buffer.concat([CRLF, delimiter]);

  let pos;
  if (body.subarray(0, delimiter.length).equals(delimiter)) pos = 0;
  else {
    const found = body.indexOf(between);
    if (found < 0) throw new MultipartError("the body does not contain the boundary of its content type");
    pos = found + CRLF.length;
  }

  const parts = [];
  for (;;) {
    let p = pos + delimiter.length;
    if (body[p] === 0x2d && body[p + 1] === 0x2d) return parts; // "--": the closing delimiter
    while (body[p] === 0x20 || body[p] === 0x09) p++; // transport padding
    if (body[p] !== 0x0d || body[p + 1] !== 0x0a) throw new MultipartError("malformed boundary line");
    const start = p + CRLF.length;
    if (parts.length === MAX_PARTS) throw new MultipartError(`more than ${MAX_PARTS} parts`);

    const next = body.indexOf(between, start);
    if (next < 0) throw new MultipartError("the body ends before its closing boundary");
    // A part with no headers starts with the blank line right away.
    const headersEnd = body.subarray(start, start + 2).equals(CRLF) ? start : body.indexOf(HEADERS_END, start);
    if (headersEnd < 0 || headersEnd > next) throw new MultipartError("a part has no end of headers");
    const dataStart = headersEnd === start ? start + CRLF.length : headersEnd + HEADERS_END.length;
    const headers = parsePartHeaders(body.subarray(start, headersEnd).toString("utf8"));
    parts.push({ ...headers, data: body.subarray(dataStart, next) });
    pos = next + CRLF.length;
  }
}
