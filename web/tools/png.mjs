// Reads a PNG into RGB pixels: the palette images ansilove writes (1, 2, 4 or 8 bits) and the
// RGB(A) screenshots Chromium takes; no interlacing. Used by the font tool and the pixel tests.
import zlib from 'node:zlib';

const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

function chunks(buf) {
  const out = [];
  for (let at = 8; at < buf.length;) {
    const size = buf.readUInt32BE(at), type = buf.toString('latin1', at + 4, at + 8);
    out.push({ type, data: buf.subarray(at + 8, at + 8 + size) });
    at += 12 + size;
  }
  return out;
}

function paeth(a, b, c) {
  const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes each row's filter in place; returns the rows' bytes without their filter bytes.
function unfilter(raw, height, stride, bpp) {
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)], src = y * (stride + 1) + 1, dst = y * stride;
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? out[dst + x - bpp] : 0, b = y ? out[dst - stride + x] : 0;
      const c = x >= bpp && y ? out[dst - stride + x - bpp] : 0;
      const v = raw[src + x];
      out[dst + x] = (filter === 0 ? v : filter === 1 ? v + a : filter === 2 ? v + b
        : filter === 3 ? v + ((a + b) >> 1) : v + paeth(a, b, c)) & 0xff;
    }
  }
  return out;
}

// {width, height, rgb(x, y) -> 0xRRGGBB}
export function decodePng(buf) {
  const parts = chunks(buf);
  const ihdr = parts.find((c) => c.type === 'IHDR').data;
  const width = ihdr.readUInt32BE(0), height = ihdr.readUInt32BE(4);
  const depth = ihdr[8], colourType = ihdr[9];
  if (ihdr[12] !== 0) throw new Error('interlaced PNGs are not read');
  const channels = CHANNELS[colourType];
  const bitsPerPixel = depth * channels, stride = Math.ceil(width * bitsPerPixel / 8);
  const raw = zlib.inflateSync(Buffer.concat(parts.filter((c) => c.type === 'IDAT').map((c) => c.data)));
  const rows = unfilter(raw, height, stride, Math.max(1, bitsPerPixel >> 3));
  const plte = parts.find((c) => c.type === 'PLTE')?.data;
  const sample = (x, y) => {
    const bit = x * bitsPerPixel, byte = rows[y * stride + (bit >> 3)];
    return depth >= 8 ? byte : (byte >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
  };
  const rgb = (x, y) => {
    if (colourType === 3) {
      const i = sample(x, y) * 3;
      return (plte[i] << 16) | (plte[i + 1] << 8) | plte[i + 2];
    }
    if (depth !== 8) throw new Error(`${depth}-bit samples are not read`);
    const at = y * stride + x * channels;
    if (channels < 3) return rows[at] * 0x010101;
    return (rows[at] << 16) | (rows[at + 1] << 8) | rows[at + 2];
  };
  return { width, height, rgb };
}
