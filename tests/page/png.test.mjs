// The committed capture is a plain PNG: IHDR, IDAT..., IEND only, 8-bit RGB,
// no interlace, one zlib stream; and it is 1440 px wide.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import { REPO } from './lib/harness.mjs';
import { checkCapturePng, readChunks } from './lib/png.mjs';

const { PNG } = createRequire(import.meta.url)('pngjs');

test('assets/screenshot.png is a 1440 px wide truecolour PNG without ancillary chunks', () => {
  const buf = fs.readFileSync(path.join(REPO, 'assets', 'screenshot.png'));
  const form = checkCapturePng(buf);
  assert.equal(form.width, 1440);
  assert.ok(form.height > 900, `height ${form.height}`);
  assert.deepEqual(form.chunkTypes, ['IHDR', ...Array(form.idatCount).fill('IDAT'), 'IEND']);
  assert.equal(form.inflated, form.height * (1 + 3 * 1440));
  assert.deepEqual(buf.subarray(-12), Buffer.from('0000000049454e44ae426082', 'hex'));
});

describe('the PNG check refuses what the capture must not be', () => {
  const pixels = (w, h) => ({ width: w, height: h, data: Buffer.alloc(w * h * 4, 0x80) });
  const good = PNG.sync.write(pixels(4, 3), { colorType: 2 });
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(zlib.crc32(body), 8 + data.length);
    return out;
  };
  const rebuild = chunks => Buffer.concat([good.subarray(0, 8), ...chunks.map(c => chunk(c.type, c.data))]);
  const parts = readChunks(good);

  test('a well-formed file passes', () => {
    assert.equal(checkCapturePng(good).width, 4);
  });

  // [what, file, message pattern]
  const bad = [
    ['an alpha channel', PNG.sync.write(pixels(4, 3), { colorType: 6 }), /colourType is 6/],
    ['a text chunk', rebuild([parts[0], { type: 'tEXt', data: Buffer.from('k\0v') }, ...parts.slice(1)]), /tEXt/],
    ['a gamma chunk', rebuild([parts[0], { type: 'gAMA', data: Buffer.from([0, 0, 0xb1, 0x8f]) }, ...parts.slice(1)]), /gAMA/],
    ['a flipped CRC', Buffer.concat([good.subarray(0, 29), Buffer.from([good[29] ^ 1]), good.subarray(30)]), /bad CRC in IHDR/],
    ['a missing IEND', good.subarray(0, -12), /IEND/],
    ['interlacing', rebuild([{ type: 'IHDR', data: Buffer.concat([parts[0].data.subarray(0, 12), Buffer.from([1])]) }, ...parts.slice(1)]), /interlace/],
    ['bytes after the zlib stream', rebuild([parts[0], { type: 'IDAT', data: Buffer.concat([parts[1].data, Buffer.from([0])]) }, parts[2]]), /after the zlib stream/],
    ['too few rows', rebuild([parts[0], { type: 'IDAT', data: zlib.deflateSync(Buffer.alloc(2 * 13)) }, parts[2]]), /inflated 26 bytes, want 39/],
  ];
  for (const [what, file, message] of bad) {
    test(`refuses ${what}`, () => assert.throws(() => checkCapturePng(file), message));
  }
});
