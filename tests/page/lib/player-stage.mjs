// What the stage shows, run in one browser: nothing plays unseen behind an
// embed, messages stand where the eyes are and go when they no longer hold,
// the badge keeps off the video's controls and tells the truth, a drag of
// files is seen, and "Reed board" loops.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { MEDIA_ORIGIN, startDriverSession } from './drivers.mjs';
import { asDropped, holdAt, LAUNCH, NOTE, pick, playingFile, strip, stripMatches, stripShows } from './player-actions.mjs';

const EMBED_TOLD = 'The embedded player has its own controls: use them on the video';
// A name longer than any badge can show.
const LONG_NAME = 'A holiday film with a name much longer than the stage is wide, as downloads are often named, part one of three, the director\'s cut, remastered.webm';

export function playerStage(kind) {
  let session;
  before(async () => {
    session = await startDriverSession(kind);
    session.served['/b.webm'] = { status: 200, type: 'video/webm', body: session.media.bytes('b.webm') };
    fs.copyFileSync(session.media.file('a.webm'), session.media.file(LONG_NAME));
  });
  after(() => session?.stop());
  const open = (query = LAUNCH, options) => session.open(query, options);
  const reedBoard = p => p.click('#panel button.item:nth-of-type(3)');
  // Holds the answer for an address until release() is called.
  function heldSource(path) {
    let release;
    const held = new Promise(r => { release = r; });
    session.served[path] = async () => { await held; return session.served['/b.webm']; };
    return () => release();
  }

  describe(`${kind}: an embed on the stage`, () => {
    // [what, action]: each must leave the video off the page as it was.
    const actions = [
      ['Space', p => p.press(' ')], ['k', p => p.press('k')], ['→', p => p.press('ArrowRight')], ['l', p => p.press('l')],
      ['↑', p => p.press('ArrowUp')], ['m', p => p.press('m')], ['End', p => p.press('End')], ['.', p => p.press('.')],
      ['3', p => p.press('3')], ['>', p => p.press('>')],
      ['▶ Play/Pause', p => p.click('#play')], ['+10s', p => p.click('#fwd')], ['-10s', p => p.click('#back')],
      ['volume slider', p => p.eval(() => { vol.value = '0.2'; vol.dispatchEvent(new Event('input')); })],
      ['speed selector', p => p.select('#speed', '2')],
      ['Reed board', p => reedBoard(p)],
    ];
    test('no control or key plays, seeks or changes the video that left the page; the strip says why', async () => {
      const p = await open();
      await pick(session, p, 'a.webm');
      await playingFile(p, 'a.webm');
      await holdAt(p, 12);
      await p.eval(() => { url.value = 'https://youtu.be/AAAAAAAAAAA'; });
      await p.click('#load');
      await p.waitFor(() => document.querySelector('#stage iframe') !== null && !v.isConnected);
      const look = () => p.eval(() => ({ paused: v.paused, time: v.currentTime, volume: v.volume, muted: v.muted, rate: v.playbackRate }));
      const first = await look();
      // The keys go to the page, not to the Load button that has the focus.
      await p.eval(() => document.activeElement.blur());
      for (const [what, act] of actions) {
        await p.eval(() => { document.getElementById('msgstatus').textContent = ''; });
        await act(p);
        // Time for a start or a seek of the video to show.
        await p.waitMs(200);
        assert.deepEqual(await look(), first, what);
        await stripShows(p, EMBED_TOLD, 3000).catch(() => assert.fail(`${what}: nothing told`));
      }
      await p.waitMs(500);
      assert.deepEqual(await look(), first, 'the video stays as it was');
      await p.close();
    });
  });

  describe(`${kind}: the message strip`, () => {
    const inWindow = s => s.box !== null && s.box.top >= 0 && s.box.bottom <= s.window.height && s.box.left >= 0 && s.box.right <= s.window.width;

    test('an error shows in the window at 1440 x 900 in an alert region, and goes once the next file plays', async () => {
      const p = await open(LAUNCH, { width: 1440, height: 900 });
      await pick(session, p, 'notes.mp4');
      const error = 'Cannot play notes.mp4: not a video this browser can decode';
      await stripShows(p, error);
      const s = await strip(p);
      assert.equal(s.role, 'alert');
      assert.ok(inWindow(s), JSON.stringify(s));
      assert.equal(await p.eval(() => document.getElementById('note').textContent), error, 'the note line keeps its text');
      await pick(session, p, 'b.webm');
      await playingFile(p, 'b.webm');
      await p.waitFor(() => [...document.querySelectorAll('#msgs [role]')].every(e => e.textContent === ''));
      assert.equal(await p.eval(() => document.getElementById('note').textContent), NOTE, 'the note from before the failure');
      await p.close();
    });

    test('"Loading …" stands in a status region while the source is held, and goes when it plays', async () => {
      const release = heldSource('/held.webm');
      const p = await open();
      await p.eval(a => { url.value = a; }, MEDIA_ORIGIN + '/held.webm');
      await p.click('#load');
      await stripShows(p, 'Loading …');
      await p.waitMs(500);
      const s = await strip(p);
      assert.deepEqual([s.text, s.role], ['Loading …', 'status']);
      release();
      await p.waitFor(() => !v.paused && v.currentTime > 0.2 && v.src.endsWith('/held.webm'));
      await p.waitFor(() => [...document.querySelectorAll('#msgs [role]')].every(e => e.textContent === ''));
      await p.close();
    });

    test('key feedback shows briefly in the window, also with the page scrolled to its foot and in fullscreen', async () => {
      const p = await open();
      await pick(session, p, 'a.webm');
      await playingFile(p, 'a.webm');
      await p.eval(() => { v.volume = 0.5; window.scrollTo(0, document.body.scrollHeight); });
      await p.press('ArrowUp');
      await stripShows(p, 'Volume 55 %');
      const s = await strip(p);
      assert.equal(s.role, 'status');
      assert.ok(s.box.top >= 0 && s.box.bottom <= s.window.height, JSON.stringify(s));
      await p.waitFor(() => [...document.querySelectorAll('#msgs [role]')].every(e => e.textContent === ''), null, 8000);
      await p.press('f');
      await p.waitFor(() => document.fullscreenElement === document.getElementById('stage'));
      await p.press('>');
      await stripShows(p, 'Speed ×1.5');
      const shown = await p.eval(() => {
        const b = document.getElementById('msgstatus').getBoundingClientRect();
        return { inside: document.fullscreenElement.contains(document.getElementById('msgstatus')), top: b.top, bottom: b.bottom, h: innerHeight };
      });
      assert.ok(shown.inside && shown.top >= 0 && shown.bottom <= shown.h, JSON.stringify(shown));
      await p.eval(() => document.exitFullscreen());
      await p.close();
    });
  });

  describe(`${kind}: the playing badge`, () => {
    // The badge's box against the video's: its lowest point above the native control strip.
    const boxes = p => p.eval(() => {
      const b = document.querySelector('.playing'), bb = b.getBoundingClientRect(), vb = v.getBoundingClientRect();
      return { gap: vb.bottom - bb.bottom, right: bb.right, videoRight: vb.right, cut: b.scrollWidth > b.clientWidth, overflow: getComputedStyle(b).textOverflow };
    });

    test('the badge keeps clear of the bottom 48 px of the video, in the window and in fullscreen; a long name ends in an ellipsis', async () => {
      const p = await open();
      await pick(session, p, LONG_NAME);
      await playingFile(p, LONG_NAME);
      let r = await boxes(p);
      assert.ok(r.gap >= 48, `in the window ${r.gap} px above the video's bottom`);
      assert.ok(r.right <= r.videoRight && r.cut && r.overflow === 'ellipsis', JSON.stringify(r));
      await p.press('f');
      await p.waitFor(() => document.fullscreenElement === document.getElementById('stage'));
      await p.waitMs(300);
      r = await boxes(p);
      assert.ok(r.gap >= 48, `in fullscreen ${r.gap} px above the video's bottom`);
      await p.eval(() => document.exitFullscreen());
      await p.close();
    });

    test('the badge never reads PLAYING while the source fails or waits', async () => {
      const badge = p => p.eval(() => document.querySelector('.playing').textContent);
      const p = await open();
      await pick(session, p, 'notes.mp4');
      await stripMatches(p, '^Cannot play notes.mp4');
      assert.match(await badge(p), /^✕ CANNOT PLAY notes\.mp4$/);
      const release = heldSource('/wait.webm');
      await p.eval(a => { url.value = a; }, MEDIA_ORIGIN + '/wait.webm');
      await p.click('#load');
      await p.waitFor(() => !v.paused);
      await p.waitMs(500);
      assert.match(await badge(p), /^… LOADING /);
      release();
      await p.waitFor(a => document.querySelector('.playing').textContent === '▶ ' + a, MEDIA_ORIGIN + '/wait.webm');
      await p.close();
    });

    test('an unreachable demo clip is told in words with what plays offline; a picked file still plays', async () => {
      session.demoOffline = true;
      try {
        const p = await open();
        await stripMatches(p, '^Cannot reach the demo clip: ');
        const s = await strip(p);
        assert.equal(s.role, 'alert');
        assert.match(s.text, /file picker/);
        assert.match(s.text, /drop/);
        assert.match(await p.eval(() => document.querySelector('.playing').textContent), /^✕ /);
        await pick(session, p, 'b.webm');
        await playingFile(p, 'b.webm');
        await p.waitFor(() => document.getElementById('msgalert').textContent === '');
        await p.close();
      } finally {
        session.demoOffline = false;
      }
    });
  });

  describe(`${kind}: dragging files over the page`, () => {
    // The sign's text and whether the layer over the stage that shows it is drawn.
    const dropSign = p => p.eval(() => {
      const layer = getComputedStyle(document.getElementById('stage'), '::before');
      return { drop: document.getElementById('stage').dataset.drop ?? null, shown: !['none', 'normal'].includes(layer.content) && layer.position === 'fixed' };
    });
    const drag = (p, type, files) => p.eval(([t, withFiles]) => {
      const dt = new DataTransfer();
      if (withFiles) dt.items.add(new File(['x'], 'clip.webm', { type: 'video/webm' }));
      else dt.items.add('plain words', 'text/plain');
      document.querySelector('#panel h2').dispatchEvent(new DragEvent(t, { bubbles: true, cancelable: true, dataTransfer: dt }));
    }, [type, files]);

    test('the stage says it takes the files while they are over the page, and not for dragged text', async () => {
      const p = await open();
      await drag(p, 'dragenter', true);
      assert.deepEqual(await dropSign(p), { drop: 'Drop to play', shown: true });
      await drag(p, 'dragleave', true);
      assert.deepEqual(await dropSign(p), { drop: null, shown: false });
      await drag(p, 'dragenter', false);
      assert.deepEqual(await dropSign(p), { drop: null, shown: false });
      await pick(session, p, 'a.webm');
      await playingFile(p, 'a.webm');
      await drag(p, 'dragenter', true);
      assert.equal((await dropSign(p)).drop, 'Drop to add to the queue');
      await drag(p, 'drop', true);
      assert.equal((await dropSign(p)).drop, null);
      await p.close();
    });
  });

  describe(`${kind}: Reed board and Pick log`, () => {
    test('Reed board sets A, then B, and playback loops between them; the third press ends the loop', async () => {
      const p = await open();
      await pick(session, p, 'a.webm');
      await playingFile(p, 'a.webm');
      await holdAt(p, 4.2);
      await reedBoard(p);
      await stripMatches(p, '^Loop from 0:04');
      assert.equal(await p.eval(() => document.getElementById('note').textContent), 'A-B loop active');
      await holdAt(p, 6.3);
      await reedBoard(p);
      await stripShows(p, 'Loop from 0:04 to 0:06');
      await p.eval(() => v.play());
      // Over four seconds the position stays between A and B (a frame or a tick past B at most) and goes back to A.
      const seen = [];
      for (let i = 0; i < 40; i++) {
        seen.push(await p.eval(() => v.currentTime));
        await p.waitMs(100);
      }
      assert.ok(seen.every(t => t >= 4.1 && t <= 6.8), JSON.stringify(seen));
      assert.ok(seen.some((t, i) => i > 0 && seen[i - 1] > 5.6 && t < 5), `never back at A: ${JSON.stringify(seen)}`);
      await reedBoard(p);
      await stripShows(p, 'Loop off');
      assert.equal(await p.eval(() => document.getElementById('note').textContent), 'Loop off');
      await p.waitFor(() => v.currentTime > 7, null, 8000);
      await p.close();
    });

    test('Pick log fades the video over 0.6 s', async () => {
      const p = await open();
      await p.click('#panel button.item:nth-of-type(4)');
      assert.deepEqual(await p.eval(() => [v.style.transition, v.style.opacity]), ['opacity 0.6s', '0.2']);
      await p.close();
    });
  });
}

// Pick log in a browser whose system asks for reduced motion.
export function playerReducedMotion(kind) {
  let session;
  before(async () => { session = await startDriverSession(kind, { reducedMotion: true }); });
  after(() => session?.stop());

  test(`${kind}: with reduced motion asked for, Pick log dims and restores the video without a transition`, async () => {
    const p = await session.open(LAUNCH);
    assert.equal(await p.eval(() => matchMedia('(prefers-reduced-motion: reduce)').matches), true, 'the browser reports reduced motion');
    await p.click('#panel button.item:nth-of-type(4)');
    const r = await p.eval(() => ({ opacity: v.style.opacity, duration: getComputedStyle(v).transitionDuration }));
    assert.deepEqual(r, { opacity: '0.2', duration: '0s' });
    await p.waitFor(() => v.style.opacity === '1', null, 3000);
    await p.close();
  });
}
