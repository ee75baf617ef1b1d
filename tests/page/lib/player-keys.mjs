// The keys people bring, run in one browser: Home and End, frame steps, Caps
// Lock, Space and Enter on focused controls, the subtitle delay, the tab order
// with the equalizer as a display, and a speed selector that follows the real rate.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDriverSession } from './drivers.mjs';
import { holdAt, LAUNCH, pick, playingFile, settled, stripShows } from './player-actions.mjs';

export function playerKeys(kind) {
  let session;
  before(async () => { session = await startDriverSession(kind); });
  after(() => session?.stop());
  const open = (query = LAUNCH, options) => session.open(query, options);
  const now = p => p.eval(() => ({ paused: v.paused, time: v.currentTime, muted: v.muted, badge: document.querySelector('.playing').textContent }));
  const near = (got, want, within, what) => assert.ok(Math.abs(got - want) <= within, `${what}: ${got}, want ${want}`);

  describe(`${kind}: Home, End and frame steps`, () => {
    test('Home and End go to the start and the end; , and . step one frame of the 10 fps clip while paused', async () => {
      const p = await open();
      await pick(session, p, 'a.webm');
      await playingFile(p, 'a.webm');
      // The browser tells the frame rate once frames have been shown.
      await p.waitFor(() => v.currentTime > 1.5);
      await holdAt(p, 12);
      await p.press('Home');
      await settled(p);
      near((await now(p)).time, 0, 0.05, 'Home');
      await p.press('End');
      await settled(p);
      near((await now(p)).time, await p.eval(() => v.duration), 0.05, 'End');
      // [key, time before, time after]: one frame is 0.1 s.
      for (const [key, from, want] of [['.', 2.05, 2.15], [',', 2.05, 1.95], ['.', 0.02, 0.12]]) {
        await holdAt(p, from);
        await p.press(key);
        await settled(p);
        const st = await now(p);
        assert.equal(st.paused, true, key);
        near(st.time, want, 0.005, `${key} from ${from}`);
      }
      // A press while playing pauses, so that the frame can be seen.
      await p.eval(() => v.play());
      await p.waitFor(() => !v.paused);
      await p.press('.');
      assert.equal((await now(p)).paused, true, '. while playing');
      await p.close();
    });
  });

  describe(`${kind}: Caps Lock`, () => {
    test('letters act the same with Caps Lock; Shift+N and Shift+P move through files; P without Shift is not previous', async () => {
      const p = await open();
      await pick(session, p, 'a.webm', 'b.webm');
      await playingFile(p, 'a.webm');
      await holdAt(p, 12);
      // What Caps Lock sends: capitals without Shift.
      await p.press('K');
      await p.waitFor(() => !v.paused);
      await p.press('K');
      await p.waitFor(() => v.paused);
      for (const [key, want] of [['L', 22], ['J', 12]]) {
        await p.press(key);
        await settled(p);
        near((await now(p)).time, want, 0.3, key);
      }
      const muted = (await now(p)).muted;
      await p.press('M');
      assert.equal((await now(p)).muted, !muted, 'M');
      await p.press('C');
      await stripShows(p, 'No subtitles: drop or pick a .vtt or .srt file');
      await p.press('Shift+N');
      await playingFile(p, 'b.webm');
      await p.press('P');
      await p.waitMs(400);
      assert.equal((await now(p)).badge, '▶ b.webm', 'P without Shift went to the previous file');
      await p.eval(() => document.pictureInPictureElement && document.exitPictureInPicture());
      await p.press('Shift+P');
      await playingFile(p, 'a.webm');
      await p.close();
    });
  });

  describe(`${kind}: Space and Enter on focused controls`, () => {
    // Records whether the page kept the browser from pressing the focused control.
    const RECORD = () => {
      window.keyLog = [];
      window.addEventListener('keydown', e => keyLog.push([e.key, e.defaultPrevented]));
    };
    test('Space and Enter press the focused button or file picker and never toggle playback', async () => {
      const p = await open(LAUNCH, { beforeLoad: RECORD });
      await pick(session, p, 'a.webm', 'b.webm');
      await playingFile(p, 'a.webm');
      await holdAt(p, 20);
      await p.eval(() => v.play());
      await p.waitFor(() => !v.paused);
      // [what, selector, key, what must follow]
      const cases = [
        ['-10s with Space', '#back', ' ', () => v.currentTime < 12],
        ['-10s with Enter', '#back', 'Enter', () => v.currentTime < 4],
        ['a panel item with Space', '#panel button.item:nth-of-type(1)', ' ', () => document.getElementById('note').textContent === 'Loom cams — active'],
        ['a panel item with Enter', '#panel button.item:nth-of-type(5)', 'Enter', () => document.getElementById('note').textContent === 'Bolt queue — active'],
        ['Fullscreen with Space', '#fs', ' ', () => document.fullscreenElement === document.getElementById('stage')],
      ];
      for (const [what, selector, key, follows] of cases) {
        await p.focus(selector);
        await p.press(key);
        await p.waitFor(follows, null, 3000).catch(() => assert.fail(`${what}: the control was not pressed`));
        assert.equal((await now(p)).paused, false, `${what} toggled playback`);
        if (await p.eval(() => document.fullscreenElement !== null)) await p.eval(() => document.exitFullscreen());
      }
      // The file picker: the keys are the browser's, which opens the picker.
      for (const key of [' ', 'Enter']) {
        await p.eval(() => { keyLog.length = 0; });
        await p.focus('#file');
        await p.press(key);
        await p.waitMs(300);
        assert.deepEqual(await p.eval(() => keyLog), [[key, false]], `${key} on the file picker`);
        assert.equal((await now(p)).paused, false, `${key} on the file picker toggled playback`);
      }
      // A link (the page has none of its own): Enter follows it.
      await p.eval(() => document.getElementById('note').after(Object.assign(document.createElement('a'), { id: 'testlink', href: '#followed', textContent: 'a link' })));
      await p.focus('#testlink');
      await p.press('Enter');
      await p.waitFor(() => location.hash === '#followed', null, 3000);
      assert.equal((await now(p)).paused, false, 'Enter on a link toggled playback');
      // An entry of the queue list: Space plays it.
      await p.eval(() => document.querySelectorAll('#queue button')[1].focus());
      await p.press(' ');
      await playingFile(p, 'b.webm');
      await p.close();
    });
  });

  describe(`${kind}: subtitle delay`, () => {
    test('x and z shift the subtitles 0.1 s later and earlier, told in the message strip', async () => {
      const p = await open();
      await pick(session, p, 'a.webm', 'subs.vtt');
      await playingFile(p, 'a.webm');
      await p.waitFor(() => v.textTracks.length === 1 && v.textTracks[0].cues && v.textTracks[0].cues.length === 2);
      const starts = () => p.eval(() => [...v.textTracks[0].cues].map(c => Math.round(c.startTime * 1000)));
      // [key, presses, cue starts in ms, message]
      const steps = [['x', 3, [1300, 6300], 'Subtitle delay +0.3 s (later)'], ['z', 5, [800, 5800], 'Subtitle delay −0.2 s (earlier)'], ['x', 2, [1000, 6000], 'Subtitle delay 0.0 s']];
      for (const [key, presses, want, told] of steps) {
        for (let i = 0; i < presses; i++) await p.press(key);
        assert.deepEqual(await starts(), want, `${key} × ${presses}`);
        await stripShows(p, told);
      }
      await p.close();
    });
  });

  describe(`${kind}: tab order and the equalizer`, () => {
    test('at most 30 tab stops, none in the equalizer, which is one display named "76-band equalizer, display only"', async () => {
      const p = await open();
      await p.eval(() => document.activeElement.blur());
      const stops = [];
      for (let i = 0; i < 150; i++) {
        await p.press('Tab');
        const at = await p.eval(() => {
          const e = document.activeElement;
          return e === document.body || e === null ? null : (e.id || e.getAttribute('aria-label') || e.textContent.slice(0, 20));
        });
        if (at !== null && at === stops[0]) break;
        if (at !== null) stops.push(at);
      }
      assert.ok(stops.length <= 30, `${stops.length} tab stops: ${stops.join(', ')}`);
      assert.ok(!stops.some(s => /Hz gain$/.test(s)), 'an equalizer slider took the focus');
      assert.ok(stops.includes('theme') && stops.includes('skin') && stops.includes('fs'), stops.join(', '));
      const display = await p.eval(() => {
        const named = document.querySelectorAll('[aria-label="76-band equalizer, display only"]');
        const sliders = named.length === 1 ? named[0].querySelectorAll('input[type=range]') : [];
        return { named: named.length, role: named[0]?.getAttribute('role'), sliders: sliders.length, first: sliders[0]?.value, last: sliders[75]?.value };
      });
      assert.deepEqual(display, { named: 1, role: 'img', sliders: 76, first: '6', last: '-2' });
      // The pointer does not reach the sliders either: a click in the middle of band 0 leaves it at +6.
      const at = await p.eval(() => {
        const s = document.querySelector('#equnique input[type=range]');
        s.scrollIntoView({ block: 'center' });
        const b = s.getBoundingClientRect();
        return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
      });
      await p.mouseClick(at.x, at.y);
      await p.waitMs(200);
      assert.equal(await p.eval(() => document.querySelector('#equnique input[type=range]').value), '6');
      await p.close();
    });
  });

  describe(`${kind}: the speed selector`, () => {
    test('a rate set from outside shows in the selector; < and > step from the real rate', async () => {
      const p = await open();
      await p.waitFor(() => !v.paused && v.currentTime > 0.2);
      const speedNow = () => p.eval(() => [v.playbackRate, speed.value, speed.selectedOptions[0].textContent]);
      // As the video's own menu or the media session sets it.
      await p.eval(() => { v.playbackRate = 1.25; });
      await p.waitFor(() => speed.value === '1.25');
      assert.deepEqual(await speedNow(), [1.25, '1.25', '1.25']);
      await stripShows(p, 'Speed ×1.25');
      await p.press('>');
      assert.deepEqual(await speedNow(), [1.5, '1.5', '1.5']);
      await p.eval(() => { v.playbackRate = 1.25; });
      await p.waitFor(() => speed.value === '1.25');
      await p.press('<');
      assert.deepEqual(await speedNow(), [1, '1', '1']);
      await p.close();
    });

    // [kept rate, rate after the reload]
    const kept = [[1.25, 1.25], [3, 3], [0.25, 0.25], [4, 4], [5, 1], [0.1, 1]];
    test('a remembered rate from 0.25 to 4 comes back after a reload, others give 1', async () => {
      for (const [rate, want] of kept) {
        const p = await open(LAUNCH, {
          beforeLoad: r => { if (!sessionStorage.getItem('seeded')) { localStorage.setItem('pellax-player', JSON.stringify({ rate: r })); sessionStorage.setItem('seeded', '1'); } },
          beforeLoadArg: rate,
        });
        await p.waitFor(() => v.readyState >= 1);
        assert.deepEqual(await p.eval(() => [v.playbackRate, Number(speed.value)]), [want, want], `kept ${rate}`);
        await p.close();
      }
    });
  });
}
