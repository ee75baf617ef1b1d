// The player frame's rounded corners, run in one browser: the frame clips
// nothing (a clipping frame nests a second rounded clip over the video, which
// a compositor without a GPU can only draw through a mask every frame); its
// first and last shown children round their outer corners to the frame's
// 20 px and every shown child clips its own overflow, so the page looks as a
// clipping frame made it look.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startDriverSession } from './drivers.mjs';

const require = createRequire(import.meta.url);
const { PNG } = require('pngjs');

const RADIUS = '20px';
// The body's backdrop (#101014): outside the frame a pixel is at most this
// bright, darker still where the frame's shadow falls.
const BACKDROP = [0x10, 0x10, 0x14];
// The frame's surfaces (#161b22 at 85 %) over any photo: blue at least this.
const SURFACE_BLUE_MIN = Math.floor(0x22 * 0xd9 / 255);

// The frame's computed rule and, for each child the frame lays out in its
// flow (shown, not taken out by fixed or absolute positioning), its tag,
// overflow and corner radii.
const frameRule = () => {
  const frame = document.getElementById('playerframe');
  const cs = getComputedStyle(frame);
  const children = [...frame.children].filter(e => {
    const s = getComputedStyle(e);
    return s.display !== 'none' && s.position !== 'fixed' && s.position !== 'absolute';
  }).map(e => {
    const s = getComputedStyle(e);
    return {
      name: e.id ? '#' + e.id : e.className ? '.' + e.className : e.tagName.toLowerCase(),
      overflowX: s.overflowX, overflowY: s.overflowY,
      corners: [s.borderTopLeftRadius, s.borderTopRightRadius, s.borderBottomRightRadius, s.borderBottomLeftRadius],
    };
  });
  return {
    frame: { overflowX: cs.overflowX, overflowY: cs.overflowY, display: cs.display, radius: cs.borderTopLeftRadius, outline: cs.outlineStyle, shadow: cs.boxShadow !== 'none' },
    children,
  };
};

// The frame's box in page coordinates.
const frameBox = () => {
  const r = document.getElementById('playerframe').getBoundingClientRect();
  return { left: r.left + scrollX, top: r.top + scrollY, right: r.right + scrollX, bottom: r.bottom + scrollY };
};

export function frameCorners(kind) {
  let session;
  before(async () => { session = await startDriverSession(kind); session.texture = true; });
  after(() => session?.stop());
  const open = size => session.open('?theme=github-dark&skin=gravel', size);

  describe(`${kind}: the player frame's corners`, () => {
    test('the frame clips nothing; its first and last shown children are rounded to 20 px outside and each shown child clips its own overflow', async () => {
      const p = await open();
      const r = await p.eval(frameRule);
      assert.deepEqual({ x: r.frame.overflowX, y: r.frame.overflowY }, { x: 'visible', y: 'visible' }, 'the frame clips');
      // A new formatting context keeps the children's margins inside the frame, as a clipping frame kept them.
      assert.equal(r.frame.display, 'flow-root');
      assert.equal(r.frame.radius, RADIUS, 'the frame keeps its rounded outline, shadow and photo');
      assert.equal(r.frame.outline, 'solid');
      assert.ok(r.frame.shadow);
      assert.deepEqual([r.children[0].name, r.children.at(-1).name], ['header', '#equnique']);
      for (const c of r.children) {
        assert.ok(['clip', 'hidden'].includes(c.overflowX) && ['clip', 'hidden'].includes(c.overflowY), `${c.name} lets its overflow out: ${c.overflowX} ${c.overflowY}`);
      }
      assert.deepEqual(r.children[0].corners.slice(0, 2), [RADIUS, RADIUS], 'the first child\'s top corners');
      assert.deepEqual(r.children.at(-1).corners.slice(2), [RADIUS, RADIUS], 'the last child\'s bottom corners');
      assert.deepEqual(p.errors, []);
      await p.close();
    });

    // [window, what]: at 412 px the equalizer is wider than the frame.
    for (const size of [{ width: 1440, height: 900 }, { width: 412, height: 915 }]) {
      test(`at ${size.width} px, just outside each rounded corner the backdrop shows, just inside the frame's surface; nothing spills past its sides`, async () => {
        const p = await open(size);
        await p.waitFor(() => performance.getEntriesByType('resource').some(e => e.name.endsWith('/skins/gravel.jpg') && e.responseEnd > 0));
        await p.eval(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
        const box = await p.eval(frameBox);
        const wide = await p.eval(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(wide <= 0, `the page scrolls ${wide} px sideways`);
        const png = PNG.sync.read(await p.screenshot());
        const at = (x, y) => { const i = (Math.floor(y) * png.width + Math.floor(x)) * 4; return [png.data[i], png.data[i + 1], png.data[i + 2]]; };
        const backdrop = (x, y) => at(x, y).every((c, i) => c <= BACKDROP[i]);
        // Each corner as (x, y) of its outer point and the direction inwards.
        const corners = {
          'top left': [box.left, box.top, 1, 1], 'top right': [box.right, box.top, -1, 1],
          'bottom right': [box.right, box.bottom, -1, -1], 'bottom left': [box.left, box.bottom, 1, -1],
        };
        for (const [name, [x, y, dx, dy]] of Object.entries(corners)) {
          // 1.5 to 2.5 px in from the box's corner: 26 px from the rounding's centre, beyond its 20 px and the 3 px outline.
          for (const [ix, iy] of [[1.5, 1.5], [2.5, 1.5], [1.5, 2.5]]) {
            assert.ok(backdrop(x + dx * ix, y + dy * iy), `${name}: ${at(x + dx * ix, y + dy * iy)} at ${ix}, ${iy} px in, where the backdrop should show`);
          }
          const inside = at(x + dx * 8, y + dy * 8);
          assert.ok(inside[2] >= SURFACE_BLUE_MIN, `${name}: ${inside} 8 px in, where the frame's surface should show`);
        }
        // Beside the frame, in the body's padding, all the way down.
        for (let y = box.top + 30; y < box.bottom - 30; y += 25) {
          assert.ok(backdrop(box.right + 8, y) && backdrop(box.left - 8, y), `beside the frame at ${Math.round(y)}: ${at(box.left - 8, y)} / ${at(box.right + 8, y)}`);
        }
        assert.deepEqual(p.errors, []);
        await p.close();
      });
    }
  });

  if (kind !== 'chromium') return;

  test('chromium: playing, the compositor draws most frames in one render pass, the video through no mask', async () => {
    const p = await open();
    await p.waitFor(() => !v.paused && v.currentTime > 0.3);
    await session.browser.startTracing(p.raw, { categories: ['viz'] });
    // 60 of the video's frames shown (6 s of the 10 frames a second clip, or longer on a busy machine).
    await p.eval(() => new Promise(resolve => {
      let shown = 0;
      const next = () => v.requestVideoFrameCallback(() => (++shown >= 60 ? resolve() : next()));
      next();
    }));
    const trace = JSON.parse((await session.browser.stopTracing()).toString());
    const events = (trace.traceEvents ?? trace).filter(e => e.ph === 'X');
    const passes = events.filter(e => e.name === 'DirectRenderer::DrawRenderPass');
    // The passes drawn within each frame, in the order of the frames.
    const perFrame = events.filter(e => e.name === 'DirectRenderer::DrawFrame').sort((a, b) => a.ts - b.ts)
      .map(f => passes.filter(r => r.pid === f.pid && r.ts >= f.ts && r.ts <= f.ts + f.dur).length);
    assert.ok(perFrame.length >= 20, `${perFrame.length} frames drawn while the video showed 60`);
    // Two nested rounded clips over the video draw it into a pass of its own
    // through a mask: two passes a frame. The browser draws one pass more a
    // frame for a second or so after the trace starts, clips or not, so the
    // later half of the frames is what counts.
    const later = perFrame.slice(Math.floor(perFrame.length / 2)).sort((a, b) => a - b);
    const median = later[Math.floor(later.length / 2)];
    assert.equal(median, 1, `render passes of each frame: ${perFrame.join(' ')}`);
    await p.close();
  });
}
