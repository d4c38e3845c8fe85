// Draws the app logo (256x256 PNG) without any image library: a rounded square in the
// brand colour with a white "N" made of three strokes, anti-aliased by 4x4 supersampling.
// Run: node tools/make-logo.js  (writes public/logo.png and public/tarvelon-logo.png)
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';

const SIZE = 256;
const BRAND = [106, 64, 64];
const CORNER = 56;

function insideRoundedSquare(x, y) {
  const cx = Math.min(Math.max(x, CORNER), SIZE - CORNER);
  const cy = Math.min(Math.max(y, CORNER), SIZE - CORNER);
  return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER ** 2;
}

function distanceToSegment(px, py, ax, ay, bx, by) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

const STROKES = [
  [84, 70, 84, 186],
  [84, 70, 172, 186],
  [172, 70, 172, 186],
];
const HALF_WIDTH = 15;

function insideGlyph(x, y) {
  return STROKES.some(([ax, ay, bx, by]) => distanceToSegment(x, y, ax, ay, bx, by) <= HALF_WIDTH);
}

const raw = Buffer.alloc(SIZE * (SIZE * 4 + 1));
for (let y = 0; y < SIZE; y++) {
  raw[y * (SIZE * 4 + 1)] = 0;
  for (let x = 0; x < SIZE; x++) {
    let cover = 0;
    let glyph = 0;
    for (let sy = 0; sy < 4; sy++) {
      for (let sx = 0; sx < 4; sx++) {
        const px = x + (sx + 0.5) / 4;
        const py = y + (sy + 0.5) / 4;
        if (insideRoundedSquare(px, py)) {
          cover++;
          if (insideGlyph(px, py)) glyph++;
        }
      }
    }
    const o = y * (SIZE * 4 + 1) + 1 + x * 4;
    const g = cover ? glyph / cover : 0;
    for (let c = 0; c < 3; c++) raw[o + c] = Math.round(BRAND[c] * (1 - g) + 255 * g);
    raw[o + 3] = Math.round((cover / 16) * 255);
  }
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

const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header[8] = 8; // bit depth
header[9] = 6; // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
const here = new URL('../public/', import.meta.url);
writeFileSync(new URL('logo.png', here), png);
writeFileSync(new URL('tarvelon-logo.png', here), png);
console.log(`logo: ${png.length} bytes`);
