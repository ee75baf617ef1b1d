// Skin photos in the browser: a copy of the executable with a skins folder
// beside it serves the JPEGs that the frame asks for.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { makePhoto, startPageSession } from './lib/harness.mjs';

const { PNG } = createRequire(import.meta.url)('pngjs');

let session, open;
before(async () => {
  session = await startPageSession({ skins: true });
  open = session.open;
  // Known colours; asphalt_01 stays without a photo.
  makePhoto(path.join(session.launcher.skins, 'coral_gravel.jpg'), 'red');
  makePhoto(path.join(session.launcher.skins, 'gravel.jpg'), 'blue');
});
after(() => session?.stop());

// Loads the frame's current background image as an image of its own:
// its size when it decodes, or null when it is no image (the page).
function framePhotoSize(page) {
  return page.evaluate(() => new Promise(resolve => {
    const m = /^url\("(.*)"\)$/.exec(getComputedStyle(document.getElementById('playerframe')).backgroundImage);
    if (!m) return resolve(null);
    const img = new Image();
    img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
    img.onerror = () => resolve(null);
    img.src = m[1];
  }));
}

// The mean colour of a small patch of the frame where nothing covers it:
// inside the main area's padding, left of the stage.
async function framePatch(page) {
  const box = await page.evaluate(() => {
    const r = document.querySelector('#playerframe main').getBoundingClientRect();
    return { x: r.left + 3, y: r.top + 40, width: 8, height: 8 };
  });
  const png = PNG.sync.read(await page.screenshot({ clip: box }));
  const sum = [0, 0, 0];
  for (let i = 0; i < png.data.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += png.data[i + c];
  return sum.map(v => Math.round(v / (png.data.length / 4)));
}

const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 40);

// Chooses a skin and waits until the frame wears its photo, which goes on
// once it has arrived and decoded.
async function chooseSkin(page, skin) {
  await page.selectOption('#skin', skin);
  await page.waitForFunction(s => document.getElementById('playerframe').style.backgroundImage.includes(`/${s}.jpg`), skin);
}

// The spread (standard deviation) of brightness down a strip of the frame
// where nothing covers it: inside the main area's padding, left of the stage.
async function frameStripSpread(page) {
  const box = await page.evaluate(() => {
    const r = document.querySelector('#playerframe main').getBoundingClientRect();
    return { x: r.left + 3, y: r.top + 40, width: 8, height: 160 };
  });
  const png = PNG.sync.read(await page.screenshot({ clip: box }));
  const grey = [];
  for (let i = 0; i < png.data.length; i += 4) grey.push((png.data[i] * 3 + png.data[i + 1] * 6 + png.data[i + 2]) / 10);
  const mean = grey.reduce((a, b) => a + b, 0) / grey.length;
  return Math.sqrt(grey.reduce((a, b) => a + (b - mean) ** 2, 0) / grey.length);
}

// Waits until the strip shows a texture, not one flat colour.
async function waitForTexture(page, what) {
  const deadline = performance.now() + 10000;
  let spread = 0;
  while (performance.now() < deadline) {
    spread = await frameStripSpread(page);
    if (spread > 4) return;
    await new Promise(r => setTimeout(r, 100));
  }
  assert.fail(`${what}: the frame is flat (brightness spread ${spread.toFixed(1)})`);
}

// Waits until the patch shows the colour (the photo loads on its own time).
async function waitForPatch(page, want, what) {
  const deadline = performance.now() + 10000;
  let got;
  while (performance.now() < deadline) {
    got = await framePatch(page);
    if (near(got, want)) return;
    await new Promise(r => setTimeout(r, 100));
  }
  assert.fail(`${what}: the frame shows ${got}, not ${want}`);
}

const RED = [255, 0, 0];
const BLUE = [0, 0, 255];
const BACKDROP = [0x10, 0x10, 0x14];

test('the default skin shows its photo; none removes it; another skin shows its own; one without a photo its texture', async () => {
  const s = await open('?theme=github-dark&skin=');
  assert.deepEqual(await framePhotoSize(s.page), [16, 16]);
  await waitForPatch(s.page, RED, 'coral_gravel');

  await s.page.selectOption('#skin', '');
  assert.equal(await framePhotoSize(s.page), null);
  await waitForPatch(s.page, BACKDROP, 'none');

  await chooseSkin(s.page, 'gravel');
  assert.deepEqual(await framePhotoSize(s.page), [16, 16]);
  await waitForPatch(s.page, BLUE, 'gravel');

  // A skin whose photo is not in the folder gets the texture the launcher
  // draws for it: big enough for the frame (at most 2x magnified across
  // 1380 x 3600 px) and not flat; "none" removes it again.
  await chooseSkin(s.page, 'asphalt_01');
  const size = await framePhotoSize(s.page);
  assert.ok(size && size[0] >= 690 && size[1] >= 1800, `asphalt_01's texture is ${size}`);
  await waitForTexture(s.page, 'asphalt_01 without a photo');
  await s.page.selectOption('#skin', '');
  await waitForPatch(s.page, BACKDROP, 'none after a texture');
  assert.deepEqual(s.errors, []);
  await s.close();
});

test('/favicon.ico from the page server is the icon', async () => {
  const s = await open('?theme=github-dark&skin=gravel');
  // The automated browser refuses a page's own fetch of the bare path, so
  // the request carries a query, which the server ignores.
  const r = await s.page.evaluate(async () => {
    const res = await fetch('/favicon.ico?v=1');
    const bytes = new Uint8Array(await res.arrayBuffer());
    const img = new Image();
    img.src = '/favicon.ico?v=2';
    await img.decode();
    return { type: res.headers.get('content-type'), head: [...bytes.slice(0, 4)], width: img.naturalWidth };
  });
  // An icon file starts with a reserved zero and type 1.
  assert.deepEqual(r.type, 'image/x-icon');
  assert.deepEqual(r.head, [0, 0, 1, 0]);
  assert.ok(r.width >= 16, `icon width ${r.width}`);
  await s.close();
});
