// Small images made in memory for the stand-in local-file scheme: a PNG source
// picture and an .ico holding six PNG images, as the converter writes them.
import zlib from 'node:zlib';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// pixel(x, y) returns [r, g, b, a] in 0..255.
export function makePng(width, height, pixel) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 4 + 1);
    raw[row] = 0; // filter: none
    for (let x = 0; x < width; x++) {
      const [r, g, b, a] = pixel(x, y);
      raw.set([r, g, b, a], row + 1 + x * 4);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// An indigo-to-violet disc with a white ring, drawn at any size.
export function badge(size) {
  return makePng(size, size, (x, y) => {
    const cx = (x + 0.5) / size - 0.5;
    const cy = (y + 0.5) / size - 0.5;
    const d = Math.hypot(cx, cy);
    if (d > 0.48) return [0, 0, 0, 0];
    if (d > 0.30 && d < 0.38) return [255, 255, 255, 255];
    const t = (x + y) / (2 * size);
    return [Math.round(102 + 16 * t), Math.round(126 - 51 * t), Math.round(234 - 72 * t), 255];
  });
}

// A landscape picture larger than the 150 px preview box.
export function landscape(width = 300, height = 200) {
  return makePng(width, height, (x, y) => {
    const sky = y < height * 0.6;
    return sky ? [135, 190, 235, 255] : [60 + (x % 40), 150, 70, 255];
  });
}

export function makeIco(pngsBySize) {
  const entries = [...pngsBySize];
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(entries.length, 4);
  const directory = Buffer.alloc(16 * entries.length);
  let offset = 6 + directory.length;
  entries.forEach(([size, png], i) => {
    const at = i * 16;
    directory[at] = size >= 256 ? 0 : size;
    directory[at + 1] = size >= 256 ? 0 : size;
    directory.writeUInt16LE(1, at + 4);
    directory.writeUInt16LE(32, at + 6);
    directory.writeUInt32LE(png.length, at + 8);
    directory.writeUInt32LE(offset, at + 12);
    offset += png.length;
  });
  return Buffer.concat([header, directory, ...entries.map(([, png]) => png)]);
}

export const ICON_SIZES = [256, 128, 64, 48, 32, 16];

export function badgeIco() {
  return makeIco(ICON_SIZES.map((n) => [n, badge(n)]));
}

// Reads back an 8-bit RGB or RGBA PNG without interlacing, as the browser's
// screenshots are: { width, height, pixel(x, y) -> [r, g, b, a] }.
export function decodePng(bytes) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('ascii', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6)) throw new Error('unsupported PNG');
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= channels ? out[y * stride + i - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? out[(y - 1) * stride + i - channels] : 0;
      let v;
      if (filter === 0) v = x;
      else if (filter === 1) v = x + a;
      else if (filter === 2) v = x + b;
      else if (filter === 3) v = x + ((a + b) >> 1);
      else {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v = x + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
      }
      out[y * stride + i] = v & 0xff;
    }
  }
  return {
    width,
    height,
    pixel(x, y) {
      const i = y * stride + x * channels;
      return [out[i], out[i + 1], out[i + 2], channels === 4 ? out[i + 3] : 255];
    },
  };
}

// The icon a conversion with proportions kept writes for a width x height
// picture: each size fits the picture by its long side, centred on a
// transparent square. pixel(u, v) gives the picture's colour at u, v in [0, 1).
export function proportionalIco(width, height, pixel) {
  return makeIco(ICON_SIZES.map((n) => {
    const [w, h] = width >= height
      ? [n, Math.max(1, Math.floor((2 * n * height + width) / (2 * width)))]
      : [Math.max(1, Math.floor((2 * n * width + height) / (2 * height))), n];
    const [x0, y0] = [Math.floor((n - w) / 2), Math.floor((n - h) / 2)];
    return [n, makePng(n, n, (x, y) => (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h
      ? [0, 0, 0, 0] : pixel((x - x0 + 0.5) / w, (y - y0 + 0.5) / h)))];
  }));
}
