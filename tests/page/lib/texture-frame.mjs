// The drawn skin textures behind the player, run in one browser: a skin
// without a photo paints the frame with its texture, "none" removes it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDriverSession } from './drivers.mjs';

// The frame's background image as the browser decoded it: its natural size
// and the spread (standard deviation) of brightness over a grid of its
// pixels; null when there is no image or it does not decode.
const frameImage = () => new Promise(resolve => {
  const m = /^url\("(.*)"\)$/.exec(getComputedStyle(document.getElementById('playerframe')).backgroundImage);
  if (!m) return resolve(null);
  const img = new Image();
  img.onerror = () => resolve(null);
  img.onload = () => {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
    const grey = [];
    for (let y = 0; y < canvas.height; y += 7)
      for (let x = 0; x < canvas.width; x += 7) {
        const i = (y * canvas.width + x) * 4;
        grey.push((data[i] * 3 + data[i + 1] * 6 + data[i + 2]) / 10);
      }
    const mean = grey.reduce((a, b) => a + b, 0) / grey.length;
    const spread = Math.sqrt(grey.reduce((a, b) => a + (b - mean) ** 2, 0) / grey.length);
    resolve({ width: img.naturalWidth, height: img.naturalHeight, spread });
  };
  img.src = m[1];
});

export function textureFrame(kind) {
  let session;
  before(async () => { session = await startDriverSession(kind); });
  after(() => session?.stop());

  test(`${kind}: a skin without a photo paints the frame with its texture; none removes it`, async () => {
    const p = await session.open('?theme=github-dark&skin=');
    for (const skin of ['coral_gravel', 'leather_red_02', 'marble_cliff_04']) {
      if (skin !== 'coral_gravel') {
        await p.eval(s => { sk.value = s; sk.onchange(); }, skin);
        await p.waitFor(s => document.getElementById('playerframe').style.backgroundImage.includes(`/${s}.jpg`), skin);
      }
      const image = await p.eval(frameImage);
      // Big enough for a 1380 x 3600 px frame at most 2x magnified, and not flat.
      assert.ok(image, `${skin}: the frame shows no image`);
      assert.ok(image.width >= 690 && image.height >= 1800, `${skin}: ${image.width} x ${image.height}`);
      assert.ok(image.spread > 4, `${skin}: flat (brightness spread ${image.spread.toFixed(1)})`);
    }
    await p.eval(() => { sk.value = ''; sk.onchange(); });
    assert.equal(await p.eval(() => getComputedStyle(document.getElementById('playerframe')).backgroundImage), 'none');
    assert.deepEqual(p.errors, []);
    await p.close();
  });
}
