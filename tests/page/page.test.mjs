// The player page as served by the executable: document, outline, styles,
// layout, themes, skins and the equalizer.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  REPO, SINTEL_URL, JELLYFISH_URL, startPageSession,
} from './lib/harness.mjs';
import { SKIN_NAMES, THEME_NAMES, THEME_PALETTES } from './lib/catalogues.mjs';
import { contrastRatio, luminance } from './lib/wcag.mjs';

const PALETTES = THEME_PALETTES;
const DEFAULT = PALETTES['github-dark'];

// Colours as [r, g, b, alpha 0-255], from "#rgb(a)"/"#rrggbb(aa)" or a computed "rgb(a)(...)".
function rgba(c) {
  if (c.startsWith('#')) {
    let h = c.slice(1);
    if (h.length <= 4) h = [...h].map(x => x + x).join('');
    if (h.length === 6) h += 'ff';
    return [0, 2, 4, 6].map(i => parseInt(h.slice(i, i + 2), 16));
  }
  const n = c.match(/[\d.]+/g).map(Number);
  return [n[0], n[1], n[2], n.length > 3 ? Math.round(n[3] * 255) : 255];
}

// The contrast ratio of two opaque "#rrggbb" colours.
const contrast = (a, b) => contrastRatio(luminance(rgba(a)), luminance(rgba(b)));
const onAccent = acc => (contrast(acc, '#000000') >= contrast(acc, '#ffffff') ? '#000' : '#fff');

let session, open;
before(async () => {
  session = await startPageSession();
  open = session.open;
});
after(() => session?.stop());

// Reads the page's palette state: the root's inline properties, the selector
// and the computed colours where each property shows.
function paletteState(page) {
  return page.evaluate(() => {
    const cs = s => getComputedStyle(document.querySelector(s));
    const root = document.documentElement.style;
    return {
      inline: ['--bg', '--panel', '--txt', '--acc'].map(p => root.getPropertyValue(p)),
      order: [...Array(root.length).keys()].map(i => root[i]),
      selected: document.getElementById('theme').value,
      selectedIndex: document.getElementById('theme').selectedIndex,
      panel: cs('#panel').backgroundColor,
      text: cs('body').color,
      itemText: cs('.item').color,
      badge: cs('.badge').backgroundColor,
      buttons: [...document.querySelectorAll('.bar button')].map(b => getComputedStyle(b).backgroundColor),
      buttonText: cs('#play').color,
      badgeText: cs('.badge').color,
      body: cs('body').backgroundColor,
      header: cs('header').backgroundColor,
      bar: cs('.bar').backgroundColor,
    };
  });
}

function assertPalette(state, [bg, panel, txt, acc], label) {
  assert.deepEqual(state.inline, [bg, panel, txt, acc], label);
  assert.deepEqual(state.order, ['--bg', '--panel', '--txt', '--acc', '--on-acc', '--frame-txt'], label);
  assert.deepEqual(rgba(state.panel), rgba(panel), label);
  assert.deepEqual(rgba(state.text), rgba(txt), label);
  assert.deepEqual(rgba(state.itemText), rgba(txt), label);
  assert.deepEqual(rgba(state.badge), rgba(acc), label);
  for (const b of state.buttons) assert.deepEqual(rgba(b), rgba(acc), label);
  // Text on the accent is black or white, whichever reads better on it.
  assert.deepEqual(rgba(state.buttonText), rgba(onAccent(acc)), label);
  assert.deepEqual(rgba(state.badgeText), rgba(onAccent(acc)), label);
  // The frame fixes these under every theme.
  assert.deepEqual(rgba(state.body), rgba('#101014'), label);
  assert.deepEqual(rgba(state.header), rgba('#161b22d9'), label);
  assert.deepEqual(rgba(state.bar), rgba('#161b22d9'), label);
}

describe('document', () => {
  test('served bytes are the page file: UTF-8 without BOM, LF only, ends at </html>', async () => {
    const file = fs.readFileSync(path.join(REPO, 'assets', 'index.html'));
    const served = Buffer.from(await (await fetch(session.server.origin + '/')).arrayBuffer());
    assert.ok(served.equals(file), 'served page differs from assets/index.html');
    const text = file.toString('utf8');
    assert.ok(Buffer.from(text, 'utf8').equals(file), 'not valid UTF-8');
    assert.ok(text.startsWith('<!doctype html>\n'));
    assert.ok(text.endsWith('</html>'));
    assert.ok(!text.includes('\r') && !text.includes('\0'));
    assert.match(text.slice(0, text.indexOf('</head>')), /<meta charset=utf-8>/);
    const nonAscii = new Set([...text].filter(ch => ch.codePointAt(0) > 0x7f));
    // The badge's pause and failure signs, the loading ellipsis, the arrows of the key list,
    // the minus of a seek or subtitle delay back, the times sign of the speed.
    assert.deepEqual([...nonAscii].sort(), ['·', '—', '▶', '❚', '…', '←', '→', '↑', '↓', '−', '×', '✕'].sort());
    // Outside text reaches the page only through DOM properties and textContent.
    assert.doesNotMatch(text, /innerHTML|outerHTML|insertAdjacentHTML|document\.write/);
  });

  test('head: charset, title, then the three style blocks in order', async () => {
    const s = await open('?theme=github-dark&skin=');
    const head = await s.page.evaluate(() => ({
      mode: document.compatMode,
      htmlAttrs: document.documentElement.getAttributeNames().filter(n => n !== 'style'),
      lang: document.documentElement.lang,
      children: [...document.head.children].map(e => [e.tagName, ...e.getAttributeNames().map(n => `${n}=${e.getAttribute(n)}`)].join(' ')),
      title: document.title,
      charset: document.characterSet,
    }));
    assert.deepEqual(head, {
      mode: 'CSS1Compat',
      htmlAttrs: ['lang'],
      lang: 'en',
      children: ['META charset=utf-8', 'TITLE', 'STYLE', 'STYLE id=frametrim', 'STYLE id=panelside'],
      title: 'Marrowvale Player — PELLAX 597/600',
      charset: 'UTF-8',
    });
    await s.close();
  });

  test('outline: element tree, ids, classes and attributes as the markup gives them', async () => {
    // Parsed without running scripts: the page as it is before any script acts.
    const s = await open('?theme=github-dark&skin=');
    const outline = await s.page.evaluate(async () => {
      const html = await (await fetch('/')).text();
      const doc = new DOMParser().parseFromString(html, 'text/html');
      const shape = n => n.nodeType === 8 ? `<!--${n.data}-->` : n.nodeType === 3 ? (n.data.trim() ? `text:${n.data}` : 'ws')
        : n.tagName.toLowerCase() + (n.id ? '#' + n.id : '') + (n.className ? '.' + n.className : '');
      const kids = sel => [...doc.querySelector(sel).childNodes].map(shape).filter(x => x !== 'ws');
      const attrs = sel => Object.fromEntries(doc.querySelector(sel).getAttributeNames().map(a => [a, doc.querySelector(sel).getAttribute(a)]));
      const body = [...doc.body.childNodes].map(shape);
      return {
        body: body.filter(x => x !== 'ws'),
        tail: body.slice(body.indexOf('script')),
        header: kids('header'),
        main: kids('main'),
        stage: kids('#stage'),
        panel: kids('#panel'),
        bar: kids('.bar'),
        skinpicker: kids('#skinpicker'),
        equnique: kids('#equnique'),
        video: attrs('video'),
        vol: attrs('#vol'), url: attrs('#url'), file: attrs('#file'),
        speed: [...doc.querySelectorAll('#speed option')].map(o => [o.textContent, o.hasAttribute('value'), o.hasAttribute('selected')]),
        themeOptions: doc.querySelectorAll('#theme option').length,
        scripts: [...doc.scripts].map(sc => sc.getAttributeNames().map(a => `${a}=${sc.getAttribute(a)}`).join(' ')),
        skinScriptLast: doc.querySelector('#skinpicker').lastElementChild.tagName,
        equnique: attrs('#equnique'),
        hasViewportLinkBase: !!doc.querySelector('meta[name=viewport], link, base'),
      };
    });
    assert.deepEqual(outline.body, ['header', 'main', 'div.bar', 'script', '<!--SKIN-->', 'section#skinpicker', '<!--/SKIN-->',
      '<!--EQUNIQUE-->', 'section#equnique', 'script', '<!--/EQUNIQUE-->', 'script#framewrap']);
    // From the player script on, the nodes follow each other with nothing between them.
    assert.deepEqual(outline.tail, outline.body.slice(3));
    assert.deepEqual(outline.header, ['h1', 'span.badge', 'span', 'label']);
    assert.deepEqual(outline.main, ['section#stage', 'aside#panel']);
    // The message strip sits in the stage, so that it also shows in fullscreen.
    assert.deepEqual(outline.stage, ['video#v', 'div.playing', 'div#msgs']);
    assert.deepEqual(outline.panel, ['h2', 'button.item', 'button.item', 'button.item', 'button.item', 'button.item', 'p#note', 'div#queuebox', 'div#chapterbox', 'dialog#keylist']);
    // The folder picker and its button follow the bar's own controls.
    assert.deepEqual(outline.bar, ['button#play', 'button#back', 'button#fwd', 'label', 'label', 'input#url', 'button#load', 'input#file', 'button#fs', 'button#openfolder', 'input#folder', 'label', 'button#night', 'label']);
    assert.deepEqual(outline.skinpicker, ['h2', 'label', 'script']);
    assert.deepEqual(outline.equnique, {
      id: 'equnique', 'data-bands': '76', 'data-layout': 'horizontal sliders', 'data-size': 'cinema',
      'data-panel': 'bottom', 'data-skin': 'coral_gravel', 'aria-label': 'Equalizer and now playing', style: 'padding:10px;border-top:2px solid #888',
    });
    assert.deepEqual(outline.video, { id: 'v', controls: '', muted: '', loop: '', playsinline: '', 'aria-label': 'Video: Sintel (test-videos.co.uk)', src: SINTEL_URL });
    assert.deepEqual(outline.vol, { id: 'vol', type: 'range', min: '0', max: '1', step: '.05', value: '.8' });
    assert.deepEqual(outline.url, { id: 'url', 'aria-label': 'Video address', placeholder: 'MP4/WebM or YouTube URL', size: '34' });
    // Several videos or sound files and their subtitles can be picked at once.
    assert.deepEqual(outline.file, { id: 'file', type: 'file', accept: 'video/*,audio/*,.mp3,.m4a,.aac,.ogg,.opus,.flac,.wav,.vtt,.srt,.ass,.ssa', multiple: '', 'aria-label': 'Video, audio or subtitles files' });
    assert.deepEqual(outline.speed, [['.25', false, false], ['.5', false, false], ['1', false, true], ['1.5', false, false], ['2', false, false]]);
    assert.equal(outline.themeOptions, 0);
    assert.deepEqual(outline.scripts, ['', '', '', 'id=framewrap']);
    assert.equal(outline.skinScriptLast, 'SCRIPT');
    assert.equal(outline.hasViewportLinkBase, false);
    await s.close();
  });

  test('visible texts, byte for byte', async () => {
    const s = await open('?theme=github-dark&skin=');
    // The badge reads PLAYING only once the demo plays.
    await s.page.waitForFunction(() => !v.paused && v.readyState >= 3);
    const texts = await s.page.evaluate(() => {
      const t = sel => [...document.querySelectorAll(sel)].map(e => e.textContent);
      const lead = id => document.getElementById(id).parentElement.firstChild.data;
      const np = document.getElementById('srcname').parentElement;
      return {
        h1: t('header h1'), badge: t('header .badge'), tagline: t('header span:not([class])'),
        labels: ['theme', 'vol', 'speed', 'skin'].map(lead),
        labelKids: ['theme', 'vol', 'speed', 'skin'].map(id => document.getElementById(id).parentElement.childNodes.length),
        playing: t('#stage .playing'), panelHeading: t('#panel > h2'), items: t('#panel .item'), note: t('#note'),
        buttons: t('.bar button'),
        skinHeading: t('#skinpicker h2'), eqHeading: t('#equnique h2'),
        nowPlaying: [...np.childNodes].map(n => n.nodeType === 3 ? n.data : `${n.tagName.toLowerCase()}#${n.id}`),
        srcname: t('#srcname'),
        sources: t('#equnique ul li'),
      };
    });
    assert.deepEqual(texts, {
      h1: ['▶ PELLAX Marrowvale Player'],
      badge: ['PLAYER 597 / 600'],
      tagline: ['marrowvale, loom cams, shuttle trace, reed board'],
      labels: ['Theme ', 'Volume ', 'Speed ', 'Skin '],
      labelKids: [2, 2, 2, 2],
      playing: ['▶ PLAYING demo video'],
      panelHeading: ['Marrowvale Player controls'],
      items: ['Loom cams', 'Shuttle trace', 'Reed board', 'Pick log', 'Bolt queue'],
      note: ['Load a local file or paste a video/YouTube URL below. Drivers/codecs inherited from your browser.'],
      buttons: ['▶ Play/Pause', '-10s', '+10s', 'Load', 'Fullscreen', 'Open folder', 'Night'],
      skinHeading: ['Photo skin (100 real textures)'],
      eqHeading: ['76-band equalizer · horizontal sliders · cinema · panel bottom'],
      nowPlaying: ['Now playing source: ', 'b#srcname', ' · ', 'span#playclock'],
      srcname: ['Sintel (test-videos.co.uk)'],
      sources: [
        `Source 1: Sintel (test-videos.co.uk) — ${SINTEL_URL}`,
        `Source 2: Jellyfish (test-videos.co.uk) — ${JELLYFISH_URL}`,
        'YouTube URL embed + local file picker',
      ],
    });
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('scripts share one scope: declared names exist, control ids stay the elements', async () => {
    const s = await open('?theme=github-dark&skin=');
    const names = await s.page.evaluate(() => {
      const declared = ['THEMES', 'v', 'stage', 'items', 'note', 'sel', 'setTheme', 'sk', 'q', 'applySkin', 'vv']
        .map(n => [n, typeof (0, eval)(n)]);
      const ids = ['play', 'back', 'fwd', 'vol', 'speed', 'url', 'load', 'file', 'fs']
        .map(id => [id, (0, eval)(id) === document.getElementById(id)]);
      return {
        declared: Object.fromEntries(declared), ids: Object.fromEntries(ids),
        v: v === document.getElementById('v'), vv: vv === v, stage: stage === document.getElementById('stage'),
        items: [...items].map(b => b.textContent), sel: sel === document.getElementById('theme'), sk: sk === document.getElementById('skin'),
      };
    });
    assert.deepEqual(names.declared, {
      THEMES: 'object', v: 'object', stage: 'object', items: 'object', note: 'function', sel: 'object',
      setTheme: 'function', sk: 'object', q: 'string', applySkin: 'function', vv: 'object',
    });
    assert.ok(Object.values(names.ids).every(Boolean), JSON.stringify(names.ids));
    assert.deepEqual(names.items, ['Loom cams', 'Shuttle trace', 'Reed board', 'Pick log', 'Bolt queue']);
    assert.ok(names.v && names.vv && names.stage && names.sel && names.sk);
    await s.close();
  });

  test('after loading, the body holds only the frame, with the former children in order', async () => {
    const s = await open('?theme=github-dark&skin=');
    const r = await s.page.evaluate(() => ({
      body: [...document.body.childNodes].map(n => n.nodeName + (n.id ? '#' + n.id : '')),
      frame: [...document.getElementById('playerframe').childNodes].filter(n => n.nodeType !== 3 || n.data.trim())
        .map(n => n.nodeType === 8 ? `<!--${n.data}-->` : n.nodeName.toLowerCase() + (n.id ? '#' + n.id : '')),
      textNodesBlank: [...document.getElementById('playerframe').childNodes].filter(n => n.nodeType === 3).every(n => !n.data.trim()),
    }));
    assert.deepEqual(r.body, ['DIV#playerframe']);
    assert.deepEqual(r.frame, ['header', 'main', 'div', 'script', '<!--SKIN-->', 'section#skinpicker', '<!--/SKIN-->',
      '<!--EQUNIQUE-->', 'section#equnique', 'script', '<!--/EQUNIQUE-->', 'script#framewrap']);
    assert.ok(r.textNodesBlank);
    await s.close();
  });

  test('with scripts off: default palette, empty theme selector, no frame, video not started', async () => {
    const s = await open('?theme=dracula&skin=gravel', { contextOptions: { javaScriptEnabled: false } });
    const r = await s.page.evaluate(() => ({
      props: ['--bg', '--panel', '--txt', '--acc'].map(p => getComputedStyle(document.documentElement).getPropertyValue(p).trim()),
      inline: document.documentElement.getAttribute('style'),
      options: document.getElementById('theme').options.length,
      frame: !!document.getElementById('playerframe'),
      paused: document.getElementById('v').paused,
      src: document.getElementById('v').getAttribute('src'),
    }));
    assert.deepEqual(r, { props: DEFAULT, inline: null, options: 0, frame: false, paused: true, src: SINTEL_URL });
    await s.close();
  });
});

describe('styles and layout', () => {
  test('computed styles of the base and frame blocks', async () => {
    const s = await open('?theme=github-dark&skin=');
    // [selector, property, expected]; colours are compared by channel values.
    const table = [
      ['body', 'marginTop', '0px'], ['body', 'paddingTop', '22px'], ['body', 'paddingLeft', '22px'], ['body', 'fontFamily', 'system-ui'],
      ['header', 'display', 'flex'], ['header', 'columnGap', '16px'], ['header', 'alignItems', 'center'],
      ['header', 'paddingTop', '14px'], ['header', 'paddingLeft', '20px'], ['header', 'flexWrap', 'wrap'],
      ['h1', 'marginTop', '0px'], ['h1', 'fontSize', '28px'],
      ['.badge', 'paddingTop', '6px'], ['.badge', 'paddingLeft', '14px'],
      ['.badge', 'borderTopLeftRadius', '16px'], ['.badge', 'fontWeight', '700'],
      ['main', 'display', 'grid'], ['main', 'rowGap', '16px'], ['main', 'paddingTop', '16px'], ['main', 'backgroundColor', '#0000'],
      ['#stage', 'position', 'relative'], ['#stage', 'backgroundColor', '#000'], ['#stage', 'borderTopLeftRadius', '16px'],
      ['#stage', 'overflow', 'hidden'], ['#stage', 'minHeight', '480px'],
      ['video', 'width', '1348px'], ['video', 'minHeight', '480px'], ['video', 'objectFit', 'contain'], ['video', 'display', 'block'],
      ['.playing', 'position', 'absolute'], ['.playing', 'left', '14px'], ['.playing', 'bottom', '62px'],
      ['.playing', 'backgroundColor', '#000c'], ['.playing', 'color', '#7cfc9a'], ['.playing', 'paddingTop', '7px'],
      ['.playing', 'paddingLeft', '12px'], ['.playing', 'borderTopLeftRadius', '8px'], ['.playing', 'fontWeight', '700'], ['.playing', 'pointerEvents', 'none'],
      ['#panel', 'borderTopLeftRadius', '16px'], ['#panel', 'paddingTop', '16px'], ['#panel', 'order', '2'],
      ['.item', 'display', 'block'], ['.item', 'marginTop', '8px'], ['.item', 'paddingTop', '13px'], ['.item', 'borderTopLeftRadius', '10px'],
      ['.item', 'borderTopWidth', '1px'], ['.item', 'borderTopStyle', 'solid'], ['.item', 'borderTopColor', '#8906'],
      ['.item', 'backgroundColor', '#8902'], ['.item', 'fontWeight', '650'], ['.item', 'textAlign', 'left'], ['.item', 'cursor', 'pointer'],
      ['#url', 'fontFamily', 'system-ui'], ['#speed', 'fontFamily', 'system-ui'], ['.item', 'fontFamily', 'system-ui'],
      ['.bar', 'display', 'flex'], ['.bar', 'columnGap', '10px'], ['.bar', 'alignItems', 'center'], ['.bar', 'paddingTop', '12px'],
      ['.bar', 'paddingLeft', '16px'], ['.bar', 'flexWrap', 'wrap'],
      ['.bar button', 'borderTopWidth', '0px'], ['.bar button', 'paddingTop', '10px'], ['.bar button', 'paddingLeft', '16px'],
      ['.bar button', 'borderTopLeftRadius', '9px'], ['.bar button', 'fontWeight', '700'], ['.bar button', 'cursor', 'pointer'],
      ['#playerframe', 'maxWidth', '1380px'], ['#playerframe', 'borderTopLeftRadius', '20px'],
      // The frame clips nothing: its children make its corners (frame-corners tests).
      ['#playerframe', 'overflow', 'visible'], ['#playerframe', 'display', 'flow-root'],
      ['#playerframe', 'boxShadow', 'rgba(0, 0, 0, 0.8) 0px 18px 60px 0px'], ['#playerframe', 'outlineWidth', '3px'],
      ['#playerframe', 'outlineStyle', 'solid'], ['#playerframe', 'outlineColor', '#0008'], ['#playerframe', 'backgroundSize', 'cover'],
      ['#playerframe', 'backgroundPosition', '50% 50%'], ['#playerframe', 'backgroundColor', '#0000'],
      // Text on the frame stands on a scrim of the header's colour, over any skin.
      ['#skinpicker', 'backgroundColor', '#161b22d9'], ['#equnique', 'backgroundColor', '#161b22d9'],
      ['#skinpicker', 'color', '#e6edf3'], ['#equnique', 'color', '#e6edf3'], ['header', 'color', '#e6edf3'], ['.bar', 'color', '#e6edf3'],
      ['#equnique', 'paddingTop', '10px'], ['#equnique', 'borderTopWidth', '2px'], ['#equnique', 'borderTopStyle', 'solid'],
      ['#equnique', 'borderTopColor', '#888'],
    ];
    const got = await s.page.evaluate(t => t.map(([sel, prop]) => getComputedStyle(document.querySelector(sel))[prop]), table);
    table.forEach(([sel, prop, want], i) => {
      if (want.startsWith('#')) assert.deepEqual(rgba(got[i]), rgba(want), `${sel} ${prop}: ${got[i]}`);
      else assert.equal(got[i], want, `${sel} ${prop}`);
    });
    await s.close();
  });

  for (const [width, frameWidth, frameLeft] of [[1440, 1380, 30], [1424, 1380, 22], [1000, 956, 22]]) {
    test(`window ${width} px: frame ${frameWidth} px at x ${frameLeft}, panel in one column under the stage`, async () => {
      const s = await open('?theme=github-dark&skin=', { width });
      const r = await s.page.evaluate(() => {
        const box = sel => document.querySelector(sel).getBoundingClientRect().toJSON();
        return { frame: box('#playerframe'), stage: box('#stage'), panel: box('#panel'), main: box('main'), bar: box('.bar'),
          header: box('header'), cols: getComputedStyle(document.querySelector('main')).gridTemplateColumns.split(' ').length };
      });
      assert.equal(r.frame.width, frameWidth);
      assert.equal(r.frame.left, frameLeft);
      assert.equal(r.frame.top, 22);
      assert.equal(r.cols, 1);
      assert.equal(r.stage.left, r.frame.left + 16);
      assert.equal(r.stage.width, frameWidth - 32);
      assert.equal(r.panel.left, r.stage.left);
      assert.equal(r.panel.width, r.stage.width);
      assert.equal(r.panel.top, r.stage.bottom + 16);
      assert.ok(r.stage.height >= 480);
      assert.equal(r.main.top, r.header.bottom);
      assert.equal(r.bar.top, r.main.bottom);
      await s.close();
    });
  }

  test('without the panelside block the panel stands beside the stage in a 320 px column', async () => {
    const s = await open('?theme=github-dark&skin=');
    const r = await s.page.evaluate(() => {
      document.getElementById('panelside').remove();
      const box = sel => document.querySelector(sel).getBoundingClientRect().toJSON();
      return { stage: box('#stage'), panel: box('#panel') };
    });
    assert.equal(r.panel.width, 320);
    assert.equal(r.panel.top, r.stage.top);
    assert.equal(r.panel.left, r.stage.right + 16);
    await s.close();
  });

  test('narrow window: the header and the control bar wrap', async () => {
    const s = await open('?theme=github-dark&skin=', { width: 480 });
    const r = await s.page.evaluate(() => {
      const mid = e => { const b = e.getBoundingClientRect(); return Math.round(b.top + b.height / 2); };
      const tops = e => new Set([...e.children].map(c => Math.round(c.getBoundingClientRect().top)));
      return { header: new Set([...document.querySelector('header').children].map(mid)).size, bar: tops(document.querySelector('.bar')).size };
    });
    assert.ok(r.header > 1, `header rows: ${r.header}`);
    assert.ok(r.bar > 1, `bar rows: ${r.bar}`);
    await s.close();
  });

  test('glow and crt variants stay off until a body class turns them on', async () => {
    const s = await open('?theme=dracula&skin=');
    const r = await s.page.evaluate(() => {
      const stage = document.getElementById('stage');
      const before = { classed: document.querySelectorAll('.glow, .crt').length, shadow: getComputedStyle(stage).boxShadow,
        filter: getComputedStyle(document.getElementById('v')).filter, after: getComputedStyle(stage, '::after').content };
      document.body.classList.add('glow', 'crt');
      return { before, shadow: getComputedStyle(stage).boxShadow, filter: getComputedStyle(document.getElementById('v')).filter,
        after: getComputedStyle(stage, '::after'), afterBg: getComputedStyle(stage, '::after').backgroundImage,
        afterContent: getComputedStyle(stage, '::after').content, afterEvents: getComputedStyle(stage, '::after').pointerEvents };
    });
    assert.deepEqual(r.before, { classed: 0, shadow: 'none', filter: 'none', after: 'none' });
    assert.equal(r.shadow, 'rgb(139, 233, 253) 0px 0px 70px 0px');
    assert.equal(r.filter, 'contrast(1.15) saturate(0.75)');
    assert.equal(r.afterContent, '""');
    assert.equal(r.afterEvents, 'none');
    assert.match(r.afterBg, /^repeating-linear-gradient\(0deg, rgba\(0, 0, 0, 0\.2\) 0px, rgba\(0, 0, 0, 0\.2\) 2px, rgba\(0, 0, 0, 0\) 2px, rgba\(0, 0, 0, 0\) 4px\)$/);
    await s.close();
  });
});

describe('themes', () => {
  test('the selector lists the catalogue names in order, bare, none marked selected', async () => {
    const s = await open('?theme=nord&skin=');
    const opts = await s.page.$$eval('#theme option', os => os.map(o => [o.value, o.textContent, o.defaultSelected]));
    assert.deepEqual(opts, THEME_NAMES.map(n => [n, n, false]));
    assert.deepEqual(Object.keys(PALETTES), THEME_NAMES, 'palette table in this test follows the catalogue');
    await s.close();
  });

  for (const name of THEME_NAMES) {
    test(`theme ${name} from the launch URL`, async () => {
      const s = await open(`?theme=${name}&skin=`);
      const st = await paletteState(s.page);
      assertPalette(st, PALETTES[name], name);
      assert.equal(st.selected, name);
      await s.close();
    });
  }

  test('the selector switches every palette in turn, and back to the first', async () => {
    const s = await open('?theme=github-dark&skin=');
    for (const name of [...THEME_NAMES.slice(1), THEME_NAMES[0]]) {
      await s.page.selectOption('#theme', name);
      const st = await paletteState(s.page);
      assertPalette(st, PALETTES[name], `selected ${name}`);
      assert.equal(st.selected, name);
    }
    await s.close();
  });

  // [query, palette used, selector value]
  const cases = [
    ['', 'github-dark', 'github-dark'],
    ['?theme=&skin=', 'github-dark', 'github-dark'],
    ['?theme=Dracula&skin=', 'github-dark', ''],
    ['?theme=DRACULA', 'github-dark', ''],
    ['?theme=no-such-theme', 'github-dark', ''],
    ['?theme=constructor', 'github-dark', ''],
    ['?theme=__proto__', 'github-dark', ''],
    ['?theme=dracula+', 'github-dark', ''],
    ['?theme=hot%2Dpink&skin=', 'hot-pink', 'hot-pink'],
    ['?theme=%6E%6F%72%64', 'nord', 'nord'],
    ['?theme=dracula&theme=nord', 'dracula', 'dracula'],
    ['?skin=&theme=toy&theme=', 'toy', 'toy'],
  ];
  for (const [query, used, shown] of cases) {
    test(`theme query ${JSON.stringify(query)}: ${used} colours, selector ${JSON.stringify(shown)}`, async () => {
      const s = await open(query);
      const st = await paletteState(s.page);
      assertPalette(st, PALETTES[used], query);
      assert.equal(st.selected, shown);
      if (shown === '') assert.equal(st.selectedIndex, -1);
      assert.deepEqual(s.errors, []);
      await s.close();
    });
  }

  test('after an unknown name, choosing github-dark or another theme applies it', async () => {
    const s = await open('?theme=Nord');
    await s.page.selectOption('#theme', 'github-dark');
    let st = await paletteState(s.page);
    assertPalette(st, DEFAULT, 'github-dark chosen');
    assert.equal(st.selected, 'github-dark');
    await s.page.selectOption('#theme', 'candy');
    st = await paletteState(s.page);
    assertPalette(st, PALETTES.candy, 'candy chosen');
    await s.close();
  });
});

describe('skins', () => {
  const EXCEPTIONS = { brushed_concrete: 'Brushed Concrete ', brown_floor_tiles: 'Brown Floor Tilles' };
  const label = n => EXCEPTIONS[n] ?? n.split('_').map(w => w[0].toUpperCase() + w.slice(1)).join(' ');

  function skinState(page) {
    return page.evaluate(() => {
      const sk = document.getElementById('skin'), f = document.getElementById('playerframe');
      return {
        value: sk.value, index: sk.selectedIndex, shown: sk.selectedIndex >= 0 ? sk.options[sk.selectedIndex].textContent : null,
        style: f.getAttribute('style'), image: f.style.backgroundImage, size: f.style.backgroundSize, props: f.style.length,
      };
    });
  }
  const photos = s => s.local.filter(u => new URL(u).pathname.startsWith('/skins/')).map(u => new URL(u).pathname);

  test('101 options: none first, then the catalogue names with their labels, none marked selected', async () => {
    const s = await open('?theme=github-dark&skin=');
    const opts = await s.page.$$eval('#skin option', os => os.map(o => [o.getAttribute('value'), o.textContent, o.defaultSelected]));
    assert.equal(opts.length, 101);
    assert.deepEqual(opts[0], ['', 'none', false]);
    assert.deepEqual(opts.slice(1), SKIN_NAMES.map(n => [n, label(n), false]));
    const byValue = Object.fromEntries(opts);
    assert.equal(byValue.anti_slip_concrete, 'Anti Slip Concrete');
    assert.equal(byValue.beige_wall_001, 'Beige Wall 001');
    assert.equal(byValue.brick_4, 'Brick 4');
    assert.equal(byValue.bi_stretch, 'Bi Stretch');
    assert.equal(byValue.brushed_concrete, 'Brushed Concrete ');
    assert.equal(byValue.brown_floor_tiles, 'Brown Floor Tilles');
    await s.close();
  });

  for (const query of ['?theme=github-dark&skin=', '?theme=github-dark', '']) {
    test(`default skin for ${JSON.stringify(query)}: Coral Gravel and its photo requested`, async () => {
      const s = await open(query);
      const st = await skinState(s.page);
      assert.equal(st.value, 'coral_gravel');
      assert.equal(st.shown, 'Coral Gravel');
      assert.equal(st.image, 'url("../skins/coral_gravel.jpg")');
      assert.equal(st.size, 'cover');
      assert.equal(st.props, 2);
      assert.deepEqual(photos(s), ['/skins/coral_gravel.jpg']);
      await s.close();
    });
  }

  test('a skin from the query: gravel', async () => {
    const s = await open('?theme=github-dark&skin=gravel');
    const st = await skinState(s.page);
    assert.deepEqual([st.value, st.shown, st.image, st.size], ['gravel', 'Gravel', 'url("../skins/gravel.jpg")', 'cover']);
    assert.deepEqual(photos(s), ['/skins/gravel.jpg']);
    await s.close();
  });

  for (const skin of ['none', 'Gravel', 'no_such_skin', 'gravel%20']) {
    test(`a skin no option carries (${skin}): nothing selected, no photo`, async () => {
      const s = await open(`?theme=github-dark&skin=${skin}`);
      const st = await skinState(s.page);
      assert.equal(st.value, '');
      assert.equal(st.index, -1);
      assert.ok(st.style === null || st.style === '', `frame style: ${st.style}`);
      assert.deepEqual(photos(s), []);
      assert.deepEqual(s.errors, []);
      await s.close();
    });
  }

  test('choosing none removes the photo, a skin chosen afterwards sets its photo', async () => {
    const s = await open('?theme=github-dark&skin=asphalt_01');
    await s.page.selectOption('#skin', '');
    let st = await skinState(s.page);
    assert.deepEqual([st.image, st.size, st.props], ['', 'cover', 1]);
    await s.page.selectOption('#skin', 'clay_roof_tiles_02');
    // The photo goes on once it has arrived and decoded.
    await s.page.waitForFunction(() => document.getElementById('playerframe').style.backgroundImage !== '');
    st = await skinState(s.page);
    assert.deepEqual([st.image, st.size, st.shown], ['url("../skins/clay_roof_tiles_02.jpg")', 'cover', 'Clay Roof Tiles 02']);
    await s.page.waitForFunction(() => performance.getEntriesByType('resource').some(e => e.name.endsWith('/skins/clay_roof_tiles_02.jpg')));
    assert.deepEqual([...new Set(photos(s))], ['/skins/asphalt_01.jpg', '/skins/clay_roof_tiles_02.jpg']);
    const bg = await s.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.deepEqual(rgba(bg), rgba('#101014'));
    await s.close();
  });
});

describe('equalizer', () => {
  test('76 static rows follow f(k)=floor(31*2^(2k/15)) and g(k)=((7k+12) mod 13)-6', async () => {
    const s = await open('?theme=github-dark&skin=');
    const rows = await s.page.evaluate(() => {
      const box = document.querySelector('#equnique > div');
      return {
        box: box.getAttribute('style'),
        rows: [...box.children].map(l => ({
          tag: l.tagName, style: l.getAttribute('style'),
          nodes: [...l.childNodes].map(n => n.nodeType === 3 ? n.data : n.tagName),
          input: Object.fromEntries(l.querySelector('input').getAttributeNames().map(a => [a, l.querySelector('input').getAttribute(a)])),
          cols: getComputedStyle(l).gridTemplateColumns.split(' ')[0],
        })),
      };
    });
    assert.equal(rows.box, 'display:flex;gap:5px;flex-wrap:wrap;flex-direction:column;align-items:stretch');
    assert.equal(rows.rows.length, 76);
    rows.rows.forEach((r, k) => {
      const f = Math.floor(31 * 2 ** (2 * k / 15));
      const g = ((7 * k + 12) % 13) - 6;
      assert.equal(r.tag, 'LABEL');
      assert.equal(r.style, 'display:grid;grid-template-columns:76px 1fr 44px;gap:10px;align-items:center;font-size:11px');
      assert.equal(r.cols, '76px');
      assert.deepEqual(r.nodes, [`${f}Hz`, 'INPUT', `${g < 0 ? '-' : '+'}${Math.abs(g)}dB`], `band ${k}`);
      assert.deepEqual(r.input, { type: 'range', 'aria-label': `${f}Hz gain`, min: '-12', max: '12', value: String(g), style: 'width:100%' }, `band ${k}`);
    });
    // Spot values that the formulas must reproduce.
    assert.deepEqual([0, 45, 71, 75].map(k => rows.rows[k].nodes.join('|')),
      ['31Hz|INPUT|+6dB', '1984Hz|INPUT|-4dB', '21933Hz|INPUT|-4dB', '31744Hz|INPUT|-2dB']);
    await s.close();
  });

  test('a band slider set by a script changes only that slider (the page takes them out of the user\'s reach)', async () => {
    const s = await open('?theme=github-dark&skin=');
    const snapshot = () => s.page.evaluate(() => document.getElementById('equnique').querySelector('div').textContent
      + document.getElementById('note').textContent + document.getElementById('v').volume);
    const before = await snapshot();
    await s.page.evaluate(() => {
      const band = document.querySelector('input[aria-label="1984Hz gain"]');
      band.value = '11';
      for (const type of ['input', 'change']) band.dispatchEvent(new Event(type, { bubbles: true }));
    });
    assert.equal(await s.page.locator('input[aria-label="1984Hz gain"]').inputValue(), '11');
    assert.equal(await snapshot(), before);
    await s.close();
  });
});
