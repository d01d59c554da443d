// The workspace avatar pictures (1.png to 8.png): small smiling faces drawn
// in code, each in its own colour, on a transparent ground so the
// workspace's avatarBackground shows around them.

import { deflateSync } from "node:zlib";

export const AVATAR_COUNT = 8;
const SIZE = 64;

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** An 8-bit RGBA PNG of `width` x `height` from `pixel(x, y) -> [r, g, b, a]`. */
export function encodePng(width, height, pixel) {
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 4 + 1);
    rows[row] = 0; // filter: none
    for (let x = 0; x < width; x++) rows.set(pixel(x, y), row + 1 + x * 4);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // colour type: RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function hueToRgb(hue) {
  const f = (n) => {
    const k = (n + hue / 30) % 12;
    return Math.round(255 * (0.55 - 0.4 * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

function face(n) {
  const colour = hueToRgb((n - 1) * 45);
  const ink = [40, 40, 48, 255];
  const c = SIZE / 2;
  return (x, y) => {
    const dx = x + 0.5 - c;
    const dy = y + 0.5 - c;
    const r = Math.hypot(dx, dy);
    if (r > c - 2) return [0, 0, 0, 0];
    const eye = Math.hypot(Math.abs(dx) - 9, dy + 7) < 4;
    const smile = dy > 2 && Math.abs(Math.hypot(dx, dy + 2) - 14) < 2 && Math.abs(dx) < 12;
    return eye || smile ? ink : [...colour, 255];
  };
}

const cache = new Map();

/** The PNG bytes of avatar n (1 to AVATAR_COUNT), or null. */
export function avatarPng(n) {
  if (!Number.isInteger(n) || n < 1 || n > AVATAR_COUNT) return null;
  if (!cache.has(n)) cache.set(n, encodePng(SIZE, SIZE, face(n)));
  return cache.get(n);
}
