// The small truths, run in one browser: the play clock's last word against
// sources that fail, wait or cannot be reached; the key list as a dialog and
// its ways out; sliders that keep Home, End, PageUp and PageDown; the badge
// off the subtitles; and axe with its "region" rule in every theme and width.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { MEDIA_ORIGIN, startDriverSession } from './drivers.mjs';
import { THEME_NAMES } from './catalogues.mjs';
import { holdAt, LAUNCH, pick, playingFile, settled, stripMatches, stripShows } from './player-actions.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// The clock's text and its last word.
const clock = p => p.eval(() => document.getElementById('playclock').textContent);
const clockWord = p => p.eval(() => document.getElementById('playclock').textContent.split(' · ').pop());
// Three ticks of the clock (250 ms each) and a margin for a loaded machine.
const TICKS = 1000;

// The key list's groups and lines, as the player's keys are documented.
const KEY_GROUPS = [
  ['Playback', ['Space', 'k', ',', '.', '<', '>']],
  ['Seeking', ['←', '→', 'j', 'l', 'Home', 'End', '0 9']],
  ['Sound', ['↑', '↓', 'm', '↑', 'n', 'g', 'h']],
  ['Subtitles', ['c', 'z', 'x']],
  ['Chapters', ['Shift PageUp', 'Shift PageDown']],
  ['Queue', ['Shift N', 'Shift P', '↑', '↓']],
  ['View', ['f', 'p', 's', 'Esc', '?']],
];

// Whether an element is drawn: displayed, visible and of some size.
function isDrawn(s) {
  const e = document.querySelector(s), st = getComputedStyle(e), b = e.getBoundingClientRect();
  return st.display !== 'none' && st.visibility === 'visible' && Number(st.opacity) > 0 && b.width > 0 && b.height > 0;
}
const drawn = (p, selector) => p.eval(isDrawn, selector);
// Waits a moment for an element to be drawn or not (the page follows events that come a task later).
const drawnSoon = (p, selector, want, what) => p.waitFor(([f, s, w]) => (0, eval)('(' + f + ')')(s) === w, [isDrawn.toString(), selector, want], 2000)
  .catch(() => assert.fail(what));

async function axeViolations(p) {
  await p.eval(src => { if (!window.axe) (0, eval)(src); }, AXE_SOURCE);
  return p.eval(async () => {
    const r = await axe.run(document, { resultTypes: ['violations'], rules: { region: { enabled: true } } });
    return r.violations.map(x => `${x.id} (${x.impact}): ${x.nodes.slice(0, 3).map(n => n.target.join(' ')).join(', ')}`);
  });
}

export function playerTruths(kind) {
  let session;
  before(async () => {
    session = await startDriverSession(kind);
    session.served['/b.webm'] = { status: 200, type: 'video/webm', body: session.media.bytes('b.webm') };
  });
  after(() => session?.stop());
  const open = (query = LAUNCH, options) => session.open(query, options);
  // Holds the answer for an address until release() is called: the source waits.
  function heldSource(path) {
    let release;
    const held = new Promise(r => { release = r; });
    session.served[path] = async () => { await held; return session.served['/b.webm']; };
    return () => release();
  }

  describe(`${kind}: the play clock's last word`, () => {
    test('the markup\'s text before the first tick; then PLAYING while a file plays and PAUSED once paused', async () => {
      const p = await open(LAUNCH, {
        beforeLoad: () => document.addEventListener('DOMContentLoaded', () => { window.clockAtStart = document.getElementById('playclock').textContent; }),
      });
      assert.equal(await p.eval(() => window.clockAtStart), '00:00 / 00:00 · PLAYING');
      await pick(session, p, 'a.webm');
      await playingFile(p, 'a.webm');
      await p.waitFor(() => /^\d\d:\d\d \/ 00:30 · PLAYING$/.test(document.getElementById('playclock').textContent));
      await holdAt(p, 12);
      await p.waitFor(() => document.getElementById('playclock').textContent === '00:12 / 00:30 · PAUSED');
      await p.close();
    });

    test('PAUSED, never PLAYING, on a source that failed, one that waits for its data and an unreachable demo clip', async () => {
      const p = await open();
      await pick(session, p, 'notes.mp4');
      await stripMatches(p, '^Cannot play notes.mp4');
      await p.waitMs(TICKS);
      assert.equal(await clockWord(p), 'PAUSED', `failed source: ${await clock(p)} (paused ${await p.eval(() => v.paused)})`);

      const release = heldSource('/wait.webm');
      await p.eval(a => { url.value = a; }, MEDIA_ORIGIN + '/wait.webm');
      await p.click('#load');
      await p.waitFor(() => !v.paused);
      await p.waitMs(TICKS);
      assert.equal(await p.eval(() => v.readyState < 3 && !v.paused), true, 'the source is waiting');
      assert.equal(await clockWord(p), 'PAUSED', `waiting source: ${await clock(p)}`);
      release();
      await p.waitFor(a => v.src === a && !v.paused && v.currentTime > 0.2, MEDIA_ORIGIN + '/wait.webm');
      await p.waitFor(() => document.getElementById('playclock').textContent.endsWith(' · PLAYING'));
      await p.close();

      session.demoOffline = true;
      try {
        const q = await open();
        await stripMatches(q, '^Cannot reach the demo clip: ');
        await q.waitMs(TICKS);
        assert.equal(await clockWord(q), 'PAUSED', `unreachable demo: ${await clock(q)}`);
        await q.close();
      } finally {
        session.demoOffline = false;
      }
    });
  });

  describe(`${kind}: the key list`, () => {
    // The dialog's state: open, drawn in the window as a fixed layer, its groups and lines.
    const keyList = p => p.eval(() => {
      const d = document.getElementById('keylist'), b = d.getBoundingClientRect();
      const hit = d.open ? document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2) : null;
      return {
        open: d.open, position: getComputedStyle(d).position,
        inWindow: b.width > 0 && b.top >= 0 && b.left >= 0 && b.bottom <= innerHeight && b.right <= innerWidth,
        onTop: hit !== null && d.contains(hit),
        groups: [...d.querySelectorAll('h3')].map(h => [h.textContent, [...h.nextElementSibling.querySelectorAll('li')]
          .map(li => [...li.querySelectorAll('kbd')].map(k => k.textContent).join(' '))]),
        lineWithoutKey: [...d.querySelectorAll('li')].filter(li => li.querySelector('kbd') === null).map(li => li.textContent),
      };
    });
    const noteNow = p => p.eval(() => document.getElementById('note').textContent);

    test('? opens the grouped list in view, one key a line; ?, Esc and a click outside close it; the note line keeps its text', async () => {
      const p = await open();
      // "Pick log" writes the note line alone ("Loom cams" now also speaks in the strip).
      await p.click('#panel button.item:nth-of-type(4)');
      const before = await noteNow(p);
      assert.equal(before, 'Pick log — active');
      // [way of closing, action]
      const closings = [
        ['?', p => p.press('?')],
        ['Esc', p => p.press('Escape')],
        ['a click outside', p => p.mouseClick(4, 4)],
      ];
      for (const [what, close] of closings) {
        await p.press('?');
        const k = await keyList(p);
        assert.deepEqual([k.open, k.position, k.inWindow, k.onTop], [true, 'fixed', true, true], `${what}: ${JSON.stringify(k)}`);
        assert.deepEqual(k.groups, KEY_GROUPS);
        assert.deepEqual(k.lineWithoutKey, []);
        assert.equal(await p.eval(() => document.getElementById('msgstatus').textContent), '', 'the list is not in the strip');
        // A click inside the list leaves it open.
        await p.click('#keylisttitle');
        assert.equal((await keyList(p)).open, true, `${what}: a click inside closed the list`);
        await close(p);
        await p.waitFor(() => !document.getElementById('keylist').open, null, 3000).catch(() => assert.fail(`${what} left the list open`));
        assert.equal(await noteNow(p), before, `${what}: the note line`);
      }
      await p.close();
    });

    test('"? Keys" in the strip shows while no message does and opens the list; the list shows in fullscreen and at 412 px', async () => {
      const p = await open(LAUNCH, { width: 412, height: 915 });
      await p.waitFor(() => !v.paused && v.currentTime > 0.2);
      assert.equal(await drawn(p, '#keysbtn'), true, 'no "? Keys" with no message');
      assert.equal(await p.eval(() => document.getElementById('msgs').contains(document.getElementById('keysbtn'))), true);
      await p.press('ArrowUp');
      await stripShows(p, 'Volume 100 %');
      assert.equal(await drawn(p, '#keysbtn'), false, '"? Keys" over a message');
      await p.waitFor(() => document.getElementById('msgstatus').textContent === '', null, 8000);
      assert.equal(await drawn(p, '#keysbtn'), true, '"? Keys" back after the message');
      await p.click('#keysbtn');
      let k = await keyList(p);
      assert.deepEqual([k.open, k.inWindow, k.onTop], [true, true, true], `at 412 px: ${JSON.stringify(k)}`);
      await p.press('Escape');
      await p.waitFor(() => !document.getElementById('keylist').open);
      await p.press('f');
      await p.waitFor(() => document.fullscreenElement === document.getElementById('stage'));
      await p.press('?');
      k = await keyList(p);
      assert.deepEqual([k.open, k.inWindow, k.onTop], [true, true, true], `in fullscreen: ${JSON.stringify(k)}`);
      await p.press('?');
      await p.waitFor(() => !document.getElementById('keylist').open);
      assert.equal(await p.eval(() => document.fullscreenElement === document.getElementById('stage')), true, 'closing the list left fullscreen');
      await p.eval(() => document.exitFullscreen());
      await p.close();
    });
  });

  describe(`${kind}: sliders keep their keys`, () => {
    test('Home, End, PageUp and PageDown on a focused slider move it and do not seek; elsewhere Home and End seek', async () => {
      const p = await open();
      await pick(session, p, 'a.webm');
      await playingFile(p, 'a.webm');
      await holdAt(p, 12);
      // Every range input that takes the focus (the equalizer's do not, by design).
      const sliders = await p.eval(() => [...document.querySelectorAll('input[type=range]')]
        .filter(r => { r.focus(); return document.activeElement === r; }).map(r => r.id));
      assert.deepEqual(sliders, ['vol', 'boost']);
      for (const id of sliders) {
        const at = () => p.eval(s => ({ value: Number(document.getElementById(s).value), time: v.currentTime, volume: v.volume }), id);
        await p.eval(s => {
          const r = document.getElementById(s);
          r.value = (Number(r.min) + Number(r.max)) / 2;
          r.dispatchEvent(new Event('input'));
        }, id);
        await p.focus('#' + id);
        const { min, max } = await p.eval(s => ({ min: Number(document.getElementById(s).min), max: Number(document.getElementById(s).max) }), id);
        // [key, how the value must move]
        const keys = [
          ['Home', (before, after) => after === min],
          ['PageUp', (before, after) => after > before],
          ['End', (before, after) => after === max],
          ['PageDown', (before, after) => after < before],
        ];
        for (const [key, moved] of keys) {
          const before = await at();
          await p.press(key);
          await p.waitMs(200);
          const now = await at();
          assert.ok(moved(before.value, now.value), `${id} ${key}: ${before.value} to ${now.value}`);
          assert.equal(now.time, 12, `${id} ${key} moved the video to ${now.time}`);
          if (id === 'vol') assert.equal(now.volume, now.value, `${id} ${key}: the volume follows the slider`);
        }
      }
      // Off the slider, the player's Home and End.
      await p.focus('#back');
      await p.press('Home');
      await settled(p);
      assert.equal(await p.eval(() => v.currentTime), 0, 'Home on a button');
      await p.eval(() => document.activeElement.blur());
      await p.press('End');
      await settled(p);
      assert.equal(await p.eval(() => v.currentTime === v.duration), true, 'End on the page');
      await p.close();
    });
  });

  describe(`${kind}: the badge off the subtitles`, () => {
    // Whether a cue of a shown track is on the video.
    const cueOn = p => p.eval(() => [...v.textTracks].some(t => t.mode === 'showing' && t.activeCues && t.activeCues.length > 0));
    async function badgeAgainstCues(p, where) {
      // [time, cue shown]: cue one runs from 1 s to 3 s, cue two from 6 s to 8 s.
      for (const [t, shown] of [[2, true], [4.5, false], [7, true]]) {
        await holdAt(p, t);
        await p.waitFor(want => [...v.textTracks].some(x => x.mode === 'showing' && x.activeCues && x.activeCues.length > 0) === want, shown);
        await drawnSoon(p, '.playing', !shown, `${where} at ${t} s: the badge ${shown ? 'over the cue' : 'gone without a cue'}`);
      }
      // Subtitles turned off with a cue at hand: the badge is back.
      await p.press('c');
      await p.waitFor(() => v.textTracks[0].mode !== 'showing');
      await drawnSoon(p, '.playing', true, `${where}: no badge with the subtitles off`);
      await p.press('c');
      await p.waitFor(() => v.textTracks[0].mode === 'showing');
      await drawnSoon(p, '.playing', false, `${where}: the badge over the cue once the subtitles are back on`);
      // Playing on to the cue's end brings the badge back.
      await p.eval(() => v.play());
      await p.waitFor(() => v.currentTime > 8.2, null, 8000);
      assert.equal(await cueOn(p), false);
      await drawnSoon(p, '.playing', true, `${where}: no badge after the cue ended`);
      assert.equal(await p.eval(() => document.querySelector('.playing').textContent), '▶ a.webm');
    }

    test('at 412 px and in fullscreen the badge hides while a cue shows and comes back when it ends', async () => {
      const p = await open(LAUNCH, { width: 412, height: 915 });
      await pick(session, p, 'a.webm', 'subs.vtt');
      await playingFile(p, 'a.webm');
      await p.waitFor(() => v.textTracks.length === 1 && v.textTracks[0].cues && v.textTracks[0].cues.length === 2);
      await badgeAgainstCues(p, 'at 412 px');
      await p.press('f');
      await p.waitFor(() => document.fullscreenElement === document.getElementById('stage'));
      await badgeAgainstCues(p, 'in fullscreen');
      await p.eval(() => document.exitFullscreen());
      await p.close();
    });
  });

  describe(`${kind}: landmarks and names`, () => {
    for (const width of [1440, 412]) {
      test(`axe finds nothing, "region" on, in every theme at ${width} px; the video is named after its source`, async () => {
        const p = await open(LAUNCH, { width, height: 900 });
        await p.waitFor(() => !v.paused && v.currentTime > 0.2);
        assert.equal(await p.eval(() => v.getAttribute('aria-label')), 'Video: Sintel (test-videos.co.uk)');
        const failures = [];
        for (const theme of THEME_NAMES) {
          await p.eval(t => { const s = document.getElementById('theme'); s.value = t; s.dispatchEvent(new Event('change')); }, theme);
          for (const f of await axeViolations(p)) failures.push(`${theme}: ${f}`);
        }
        // The key list open, and a file of the user's playing.
        await p.press('?');
        for (const f of await axeViolations(p)) failures.push(`key list: ${f}`);
        await p.press('?');
        await pick(session, p, 'a.webm');
        await playingFile(p, 'a.webm');
        assert.equal(await p.eval(() => v.getAttribute('aria-label')), 'Video: a.webm');
        assert.deepEqual(failures, []);
        assert.deepEqual(p.errors, []);
        await p.close();
      });
    }
  });
}
