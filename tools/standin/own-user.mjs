// The stand-in holds one user's guides, sign-ins and screenshots, and its
// port is open to every account on the machine: a request is answered only
// when the process at the other end of the connection belongs to the user
// the stand-in runs as. On Linux the kernel's socket tables (/proc/net/tcp
// and /proc/net/tcp6) name the owner of the peer's end of a loopback
// connection, so clients need no key. Where the owner cannot be told, the
// request is refused too.

import { readFile } from "node:fs/promises";
import { isIPv4, isIPv6 } from "node:net";
import { endianness } from "node:os";

import { sendJson } from "./http-util.mjs";

const TABLES = ["/proc/net/tcp", "/proc/net/tcp6"];
const MAPPED_PREFIX = Buffer.from([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff]);

/** The 4 bytes of an IPv4 address (IPv4-mapped IPv6 ones too) or the 16 of an IPv6 one; null for anything else. */
export function addressBytes(text) {
  if (typeof text !== "string") return null;
  if (isIPv4(text)) return Buffer.from(text.split(".").map(Number));
  const address = text.replace(/%.*$/, "");
  if (!isIPv6(address)) return null;
  let [head, tail] = address.includes("::") ? address.split("::") : [address, null];
  const groups = (part) => (part ? part.split(":") : []);
  const words = (list) =>
    list.flatMap((group) => {
      if (!group.includes(".")) return [parseInt(group, 16)];
      const [a, b, c, d] = group.split(".").map(Number);
      return [(a << 8) | b, (c << 8) | d];
    });
  head = words(groups(head));
  const rest = tail === null ? [] : words(groups(tail));
  const all = tail === null ? head : [...head, ...new Array(8 - head.length - rest.length).fill(0), ...rest];
  const bytes = Buffer.alloc(16);
  all.forEach((word, i) => bytes.writeUInt16BE(word, i * 2));
  return unmapped(bytes);
}

function unmapped(bytes) {
  return bytes.length === 16 && bytes.subarray(0, 12).equals(MAPPED_PREFIX) ? bytes.subarray(12) : bytes;
}

// "0100007F:1F90": the address as the kernel's 32-bit words in this machine's
// byte order, then the port in hex.
function tableAddress(text) {
  const [hex, port] = text.split(":");
  const bytes = Buffer.alloc(hex.length / 2);
  for (let i = 0; i < hex.length; i += 8) {
    const word = parseInt(hex.slice(i, i + 8), 16);
    if (endianness() === "LE") bytes.writeUInt32LE(word, i / 2);
    else bytes.writeUInt32BE(word, i / 2);
  }
  return { bytes: unmapped(bytes), port: parseInt(port, 16) };
}

function same(entry, bytes, port) {
  return entry.port === port && entry.bytes.equals(bytes);
}

/**
 * The uid of the process that holds the other end of a loopback TCP
 * connection, or null when no live socket of the tables matches it (a closed
 * peer's leftover entry names no owner: its inode is 0).
 */
export async function peerUid(socket) {
  const peer = addressBytes(socket.remoteAddress);
  const own = addressBytes(socket.localAddress);
  if (!peer || !own) return null;
  for (const table of TABLES) {
    let text;
    try {
      text = await readFile(table, "latin1");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10) continue;
      const [, local, remote] = fields;
      const uid = fields[7];
      const inode = fields[9];
      if (inode === "0") continue;
      if (same(tableAddress(local), peer, socket.remotePort) && same(tableAddress(remote), own, socket.localPort))
        return Number(uid);
    }
  }
  return null;
}

const owners = new WeakMap(); // socket -> Promise of its peer's uid

function ownerOf(socket) {
  let owner = owners.get(socket);
  if (!owner) {
    owner = peerUid(socket).catch(() => null);
    owners.set(socket, owner);
  }
  return owner;
}

/**
 * Wraps a request handler: requests from a process of another user (or of an
 * owner that cannot be told) get 403 and the connection is closed, before
 * `handler` sees them.
 */
export function ownUserOnly(handler, uid = process.geteuid()) {
  return async (req, res) => {
    const owner = await ownerOf(req.socket);
    if (owner === uid) return handler(req, res);
    console.log(`refused a request from a process of ${owner === null ? "an unknown user" : `user ${owner}`}`);
    res.setHeader("connection", "close");
    req.resume();
    sendJson(res, 403, { error: "this stand-in answers only the user it runs as", status: 403 });
  };
}
