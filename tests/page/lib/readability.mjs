// Whether every text of the page can be read, in one browser: axe-core over
// all twenty themes with no skin and over a busy texture, the contrast of
// each text against the pixels behind it, the 412 px wide layout and the
// letterboxed picture.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { startDriverSession } from './drivers.mjs';
import { THEME_NAMES, THEME_PALETTES } from './catalogues.mjs';
import { contrastRatio as ratio, luminance } from './wcag.mjs';

const require = createRequire(import.meta.url);
const { PNG } = require('pngjs');
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');


// The texts inside the frame that the page colours itself (form controls keep
// the browser's colours), each with its colour and its boxes in page pixels.
function collectTexts() {
  const out = [];
  const walker = document.createTreeWalker(document.getElementById('playerframe'), NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!n.data.trim() || el.closest('script, style, select, textarea, input')) continue;
    const rgb = getComputedStyle(el).color.match(/[\d.]+/g).slice(0, 3).map(Number);
    const range = document.createRange();
    range.selectNodeContents(n);
    const boxes = [...range.getClientRects()].filter(b => b.width >= 3 && b.height >= 3)
      .map(b => [Math.ceil(b.left + scrollX) + 1, Math.ceil(b.top + scrollY) + 1, Math.floor(b.right + scrollX) - 1, Math.floor(b.bottom + scrollY) - 1]);
    if (boxes.length) out.push({ text: n.data.trim().slice(0, 40), rgb, boxes });
  }
  return out;
}

// The lowest contrast of each text against any pixel behind it, measured on a
// full-page capture taken with all text made transparent.
async function pixelContrasts(p) {
  const texts = await p.eval(collectTexts);
  await p.eval(() => {
    const st = document.createElement('style');
    st.id = 'hide-text';
    st.textContent = '* { color: transparent !important; text-shadow: none !important; }';
    document.head.appendChild(st);
  });
  const png = PNG.sync.read(await p.screenshot());
  await p.eval(() => document.getElementById('hide-text').remove());
  return texts.map(t => {
    const fg = luminance(t.rgb);
    let worst = Infinity;
    for (const [x0, y0, x1, y1] of t.boxes) {
      for (let y = Math.max(0, y0); y <= Math.min(png.height - 1, y1); y++) {
        for (let x = Math.max(0, x0); x <= Math.min(png.width - 1, x1); x++) {
          const i = (y * png.width + x) * 4;
          worst = Math.min(worst, ratio(fg, luminance([png.data[i], png.data[i + 1], png.data[i + 2]])));
        }
      }
    }
    return { text: t.text, worst };
  });
}

async function axeFindings(p) {
  await p.eval(src => { if (!window.axe) (0, eval)(src); }, AXE_SOURCE);
  return p.eval(async () => {
    const r = await axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter(x => x.impact === 'serious' || x.impact === 'critical')
      .map(x => `${x.id}: ${x.nodes.slice(0, 3).map(n => n.target.join(' ')).join(', ')}`);
  });
}

// The dark themes, whose own text colour reads on the frame's dark header
// and bars; every other theme's text is dark and gives way to a light one there.
const DARK_THEMES = ['github-dark', 'one-dark', 'dracula', 'monokai', 'tokyo-night', 'catppuccin-mocha', 'nord',
  'solarized-dark', 'gruvbox-dark', 'hot-pink', 'muscle-car', 'rainbow', 'vintage-radio'];

// The colours, as "#rrggbb", of the texts on the frame's header and bars:
// the title, the tagline, a control bar label, the skin and equalizer headings.
const frameTextColours = () => ['header h1', 'header > span:not(.badge)', '.bar label', '#skinpicker h2', '#equnique h2']
  .map(s => '#' + getComputedStyle(document.querySelector(s)).color.match(/\d+/g).slice(0, 3)
    .map(c => Number(c).toString(16).padStart(2, '0')).join(''));

const choose = (p, selector, value) => p.eval(([s, val]) => {
  const el = document.querySelector(s);
  el.value = val;
  el.dispatchEvent(new Event('change'));
}, [selector, value]);

export function readability(kind) {
  let session;
  before(async () => { session = await startDriverSession(kind); });
  after(() => session?.stop());

  // [skin in the selector, texture served for it]
  for (const [skin, texture] of [['', false], ['gravel', true]]) {
    const what = texture ? 'over a busy texture' : 'with no skin';
    test(`${kind}: every text reads at 4.5 : 1 and axe finds nothing serious, all themes ${what}`, async () => {
      session.texture = texture;
      const p = await session.open(`?theme=github-dark&skin=${skin || 'none'}`);
      await p.waitFor(() => !v.paused && v.currentTime > 0.2);
      if (texture) {
        await p.waitFor(() => {
          const m = /url\("(.*)"\)/.exec(getComputedStyle(document.getElementById('playerframe')).backgroundImage);
          return m && performance.getEntriesByType('resource').some(e => e.name.endsWith('/skins/gravel.jpg'));
        });
        await p.waitMs(300);
        // The texture must show, busy, where nothing covers the frame: inside main's padding.
        const pad = await p.eval(() => { const b = document.querySelector('main').getBoundingClientRect(); return [Math.round(b.left + scrollX + 2), Math.round(b.top + scrollY + 40)]; });
        const png = PNG.sync.read(await p.screenshot());
        const lums = [];
        for (let y = pad[1]; y < pad[1] + 40; y++) for (let x = pad[0]; x < pad[0] + 10; x++) {
          const i = (y * png.width + x) * 4;
          lums.push(luminance([png.data[i], png.data[i + 1], png.data[i + 2]]));
        }
        assert.ok(Math.max(...lums) - Math.min(...lums) > 0.05, `no busy texture behind the frame: ${Math.min(...lums)}..${Math.max(...lums)}`);
      }
      const failures = [];
      const report = [];
      for (const theme of THEME_NAMES) {
        await choose(p, '#theme', theme);
        const contrasts = await pixelContrasts(p);
        const low = contrasts.filter(c => c.worst < 4.5);
        const least = Math.min(...contrasts.map(c => c.worst));
        const findings = await axeFindings(p);
        report.push(`${theme} ${least.toFixed(2)} ${findings.length}`);
        const own = THEME_PALETTES[theme][2];
        for (const colour of await p.eval(frameTextColours)) {
          if (DARK_THEMES.includes(theme) && colour !== own) failures.push(`${theme}: header and bars in ${colour}, not the theme's own ${own}`);
          if (!DARK_THEMES.includes(theme) && colour === own) failures.push(`${theme}: its dark ${own} on the dark header`);
        }
        for (const c of low) failures.push(`${theme}: "${c.text}" at ${c.worst.toFixed(2)} : 1`);
        for (const f of findings) failures.push(`${theme}: axe ${f}`);
      }
      if (process.env.PELLAX_CONTRAST_REPORT) console.log(`${kind} ${what}:\n` + report.join('\n'));
      assert.deepEqual(failures, []);
      assert.deepEqual(p.errors, []);
      await p.close();
    });
  }

  describe(`${kind}: 412 px wide`, () => {
    test('every control lies inside the window and the frame and takes a click at its centre; the header wraps', async () => {
      const p = await session.open('?theme=github-light&skin=none', { width: 412, height: 900 });
      const r = await p.eval(() => {
        const frame = document.getElementById('playerframe').getBoundingClientRect();
        const controls = [...document.querySelectorAll('#playerframe button, #playerframe input, #playerframe select, #playerframe video')];
        const out = [];
        for (const c of controls) {
          // A control the page keeps hidden until it applies (the strip's pickers, the queue's mode) is not drawn.
          if (c.getClientRects().length === 0) continue;
          c.scrollIntoView({ block: 'center', inline: 'center' });
          const b = c.getBoundingClientRect();
          const f = document.getElementById('playerframe').getBoundingClientRect();
          const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
          const ok = b.left >= 0 && b.right <= innerWidth && b.left >= f.left && b.right <= f.right && b.width > 0
            && hit !== null && (hit === c || c.contains(hit) || hit.control === c || hit.contains(c));
          if (!ok) out.push(`${c.id || c.tagName + ' ' + (c.textContent || c.getAttribute('aria-label') || '')}: ${Math.round(b.left)}..${Math.round(b.right)}`);
        }
        const header = [...document.querySelector('header').children].map(e => e.getBoundingClientRect());
        return {
          out, count: controls.length, frameRight: frame.right, scrollWidth: document.documentElement.scrollWidth,
          headerRows: new Set(header.map(b => Math.round(b.top))).size,
          headerInside: header.every(b => b.right <= document.querySelector('header').getBoundingClientRect().right),
        };
      });
      assert.deepEqual(r.out, [], `${r.out.length} of ${r.count} controls out of reach`);
      assert.ok(r.count > 90, `only ${r.count} controls found`);
      assert.ok(r.scrollWidth <= 412, `page ${r.scrollWidth} px wide`);
      assert.ok(r.headerRows > 1 && r.headerInside, JSON.stringify(r));
      await p.close();
    });

    // The colour at a point of the page, from a capture of the window.
    async function colourAt(p, x, y) {
      const png = PNG.sync.read(await p.raw.screenshot());
      const i = (Math.round(y) * png.width + Math.round(x)) * 4;
      return [png.data[i], png.data[i + 1], png.data[i + 2]];
    }
    const green = c => c[1] > 90 && c[0] < 60 && c[2] < 60;
    const black = c => c.every(x => x < 30);

    // Checks that the picture is whole: green at its left and right edges and
    // black above it, where a cropped picture would fill the box.
    async function assertWhole(p, where) {
      const r = await p.eval(() => {
        const b = v.getBoundingClientRect();
        const scale = Math.min(b.width / v.videoWidth, b.height / v.videoHeight);
        const h = v.videoHeight * scale;
        return { left: b.left, right: b.right, top: b.top + (b.height - h) / 2, mid: b.top + b.height / 2, boxTop: b.top, cx: b.left + b.width / 2 };
      });
      assert.ok(r.top - r.boxTop > 20, `${where}: no room for a letterbox`);
      assert.ok(black(await colourAt(p, r.cx, (r.boxTop + r.top) / 2)), `${where}: the picture fills the box above its own top: cropped`);
      assert.ok(green(await colourAt(p, r.cx, r.top + 4)), `${where}: the top of the picture is missing`);
      assert.ok(green(await colourAt(p, r.left + 3, r.mid)), `${where}: the left edge of the picture is missing`);
      assert.ok(green(await colourAt(p, r.right - 3, r.mid)), `${where}: the right edge of the picture is missing`);
    }

    test('a wide clip is letterboxed in the stage and in fullscreen, never cropped', async () => {
      const p = await session.open('?theme=github-dark&skin=none', { width: 412, height: 900 });
      await p.click('header h1');
      await p.setFiles('#file', [session.media.file('wide.webm')]);
      await p.waitFor(() => !v.paused && v.currentTime > 0.2 && v.videoWidth === 480);
      await p.eval(() => document.getElementById('stage').scrollIntoView({ block: 'start' }));
      await assertWhole(p, 'stage');
      await p.press('f');
      await p.waitFor(() => document.fullscreenElement === document.getElementById('stage'));
      await p.waitMs(500);
      await assertWhole(p, 'fullscreen');
      await p.close();
    });
  });
}
