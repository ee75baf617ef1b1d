// Reads a PNG file's chunk structure and checks it for the capture's form:
// signature, IHDR first, IDAT chunks in one run, IEND last, no other chunk,
// every CRC right, 8-bit truecolour without alpha or interlace, and one zlib
// stream that inflates to exactly height * (1 + 3 * width) bytes.
import zlib from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

export function readChunks(buf) {
  if (!buf.subarray(0, 8).equals(SIGNATURE)) throw new Error('no PNG signature');
  const chunks = [];
  let at = 8;
  while (at < buf.length) {
    if (at + 12 > buf.length) throw new Error(`truncated chunk at ${at}`);
    const length = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const end = at + 8 + length;
    if (end + 4 > buf.length) throw new Error(`chunk ${type} at ${at} runs past the end`);
    const data = buf.subarray(at + 8, end);
    const crc = buf.readUInt32BE(end);
    chunks.push({ type, data, crc, crcOk: zlib.crc32(buf.subarray(at + 4, end)) === crc });
    at = end + 4;
  }
  return chunks;
}

// Returns { width, height, chunkTypes, idatCount } or throws with the first fault.
export function checkCapturePng(buf) {
  const chunks = readChunks(buf);
  const types = chunks.map(c => c.type);
  for (const c of chunks) if (!c.crcOk) throw new Error(`bad CRC in ${c.type}`);
  if (types[0] !== 'IHDR' || chunks[0].data.length !== 13) throw new Error('IHDR is not the first chunk');
  if (types.at(-1) !== 'IEND' || chunks.at(-1).data.length !== 0) throw new Error('IEND is not the last chunk');
  const middle = types.slice(1, -1);
  if (!middle.length || middle.some(t => t !== 'IDAT')) throw new Error(`chunks between IHDR and IEND: ${middle.join(' ')}`);
  const h = chunks[0].data;
  const ihdr = {
    width: h.readUInt32BE(0), height: h.readUInt32BE(4), bitDepth: h[8], colourType: h[9],
    compression: h[10], filter: h[11], interlace: h[12],
  };
  for (const [k, want] of [['bitDepth', 8], ['colourType', 2], ['compression', 0], ['filter', 0], ['interlace', 0]]) {
    if (ihdr[k] !== want) throw new Error(`IHDR ${k} is ${ihdr[k]}, not ${want}`);
  }
  const stream = Buffer.concat(chunks.filter(c => c.type === 'IDAT').map(c => c.data));
  if (stream[0] !== 0x78 || ((stream[0] << 8) | stream[1]) % 31 !== 0) throw new Error('image data is no zlib stream');
  const { buffer: raw, engine } = zlib.inflateSync(stream, { info: true });
  if (engine.bytesWritten !== stream.length) throw new Error(`${stream.length - engine.bytesWritten} bytes after the zlib stream`);
  const rowBytes = 1 + 3 * ihdr.width;
  if (raw.length !== ihdr.height * rowBytes) throw new Error(`inflated ${raw.length} bytes, want ${ihdr.height * rowBytes}`);
  for (let y = 0; y < ihdr.height; y++) if (raw[y * rowBytes] > 4) throw new Error(`row ${y} has filter type ${raw[y * rowBytes]}`);
  return { ...ihdr, chunkTypes: types, idatCount: middle.length, inflated: raw.length };
}
