// Draws the program's raster icon (public/assets/icons/icon.png, 32 x 32 RGBA): a blue
// speech bubble with a white "N". The output is committed; run this again only to change it:
//   node web/tools/make-icons.mjs

import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const SIZE = 32;
const BLUE = [0x33, 0x90, 0xec, 255];
const WHITE = [255, 255, 255, 255];
const CLEAR = [0, 0, 0, 0];

function insideRoundedRect(x, y, left, top, right, bottom, r) {
  if (x < left || x > right || y < top || y > bottom) return false;
  const cx = Math.min(Math.max(x, left + r), right - r);
  const cy = Math.min(Math.max(y, top + r), bottom - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

function insideTail(x, y) {
  // A small triangle below the bubble's lower left part.
  return y >= 25 && y <= 30 && x >= 7 && x <= 14 - (y - 25) * 1.4;
}

function insideLetterN(x, y) {
  if (y < 8 || y > 21) return false;
  const left = x >= 10 && x <= 12;
  const right = x >= 19 && x <= 21;
  const t = (y - 8) / 13; // diagonal from the top left to the bottom right
  const diag = Math.abs(x - (11 + t * 9)) <= 1.3;
  return left || right || diag;
}

function pixel(px, py) {
  const x = px + 0.5;
  const y = py + 0.5;
  if (insideLetterN(x, y) && insideRoundedRect(x, y, 2, 3, 30, 26, 7)) return WHITE;
  if (insideRoundedRect(x, y, 2, 3, 30, 26, 7) || insideTail(x, y)) return BLUE;
  return CLEAR;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

export function drawIconPng() {
  const rows = [];
  for (let y = 0; y < SIZE; y++) {
    const row = [0]; // filter: none
    for (let x = 0; x < SIZE; x++) row.push(...pixel(x, y));
    rows.push(Buffer.from(row));
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIZE, 0);
  header.writeUInt32BE(SIZE, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'public', 'assets', 'icons', 'icon.png');
  fs.writeFileSync(out, drawIconPng());
  console.log(`wrote ${out}`);
}
