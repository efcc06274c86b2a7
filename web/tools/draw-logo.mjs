// Draws the product logo (a shield-shaped "Q" mark on a dark tile) into public/logo.png and
// the same bytes into public/companion-logos/quorvel.png. Run with `node tools/draw-logo.mjs`.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const SIZE = 1024;
const pixels = Buffer.alloc(SIZE * SIZE * 4);

const clamp = (v, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));
const mix = (a, b, t) => a.map((c, i) => c + (b[i] - c) * t);
const coverage = (distance) => clamp(0.5 - distance); // distance in pixels, <0 inside

function roundedBox(x, y, cx, cy, half, radius) {
  const qx = Math.abs(x - cx) - half + radius;
  const qy = Math.abs(y - cy) - half + radius;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - radius;
}

function segment(x, y, ax, ay, bx, by) {
  const px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  const t = clamp((px * dx + py * dy) / (dx * dx + dy * dy));
  return Math.hypot(px - dx * t, py - dy * t);
}

const navyTop = [15, 23, 42], navyBottom = [4, 8, 20];
const greenDark = [25, 109, 47], greenLight = [52, 211, 153];
const gold = [236, 200, 120];

function blend(dst, color, alpha) {
  for (let i = 0; i < 3; i++) dst[i] = dst[i] * (1 - alpha) + color[i] * alpha;
  dst[3] = dst[3] * (1 - alpha) + 255 * alpha;
}

const c = SIZE / 2;
for (let y = 0; y < SIZE; y++) {
  for (let x = 0; x < SIZE; x++) {
    const px = [0, 0, 0, 0];
    const fx = x + 0.5, fy = y + 0.5;
    // Tile.
    blend(px, mix(navyTop, navyBottom, fy / SIZE), coverage(roundedBox(fx, fy, c, c, 480, 180)));
    // Ring of the Q, coloured from the dark to the light green across the tile.
    const ring = Math.abs(Math.hypot(fx - c, fy - c + 20) - 270) - 56;
    blend(px, mix(greenDark, greenLight, clamp((fx + fy) / (2 * SIZE))), coverage(ring));
    // The tail.
    const tail = segment(fx, fy, c + 110, c + 130, c + 300, c + 330) - 58;
    blend(px, greenLight, coverage(tail));
    // A four-point spark in the centre.
    const dx = Math.abs(fx - c), dy = Math.abs(fy - c + 20);
    const spark = Math.pow(dx / 120, 0.6) + Math.pow(dy / 120, 0.6) - 1;
    blend(px, gold, clamp(0.5 - spark * 60));
    const o = (y * SIZE + x) * 4;
    for (let i = 0; i < 4; i++) pixels[o + i] = Math.round(px[i]);
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let v = n;
  for (let k = 0; k < 8; k++) v = v & 1 ? 0xedb88320 ^ (v >>> 1) : v >>> 1;
  return v >>> 0;
});
function crc32(buf) {
  let v = 0xffffffff;
  for (const b of buf) v = crcTable[(v ^ b) & 0xff] ^ (v >>> 8);
  return (v ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header[8] = 8; // bit depth
header[9] = 6; // RGBA
const rows = Buffer.alloc(SIZE * (SIZE * 4 + 1));
for (let y = 0; y < SIZE; y++) pixels.copy(rows, y * (SIZE * 4 + 1) + 1, y * SIZE * 4, (y + 1) * SIZE * 4);
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk("IHDR", header),
  chunk("IDAT", deflateSync(rows, { level: 9 })),
  chunk("IEND", Buffer.alloc(0)),
]);
const here = new URL("../public/", import.meta.url);
writeFileSync(new URL("logo.png", here), png);
writeFileSync(new URL("companion-logos/quorvel.png", here), png);
console.log(`logo.png: ${png.length} bytes`);
