// The player as a daily user tries it, run in one browser: keys, sound, the
// badge and the now-playing line, errors and loading, subtitles, several
// files, the system's media session and the remembered settings.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { MEDIA_ORIGIN, startDriverSession } from './drivers.mjs';

const LAUNCH = '?theme=github-dark&skin=none';
const NOTE = 'Load a local file or paste a video/YouTube URL below. Drivers/codecs inherited from your browser.';
const DEMO_BADGE = '▶ PLAYING demo video';
const PAUSED_BADGE = '❚❚ PAUSED';
const DEMO_SOURCE = 'Sintel (test-videos.co.uk)';

export function playerFeatures(kind) {
  let session;
  before(async () => {
    session = await startDriverSession(kind);
    session.served['/b.webm'] = { status: 200, type: 'video/webm', body: session.media.bytes('b.webm') };
    session.served['/missing.mp4'] = { status: 404, type: 'text/plain', body: 'not here' };
  });
  after(() => session?.stop());

  const open = (query = LAUNCH, options) => session.open(query, options);
  const state = p => p.eval(() => ({
    paused: v.paused, ended: v.ended, time: v.currentTime, muted: v.muted, volume: v.volume, rate: v.playbackRate,
    src: v.src, badge: document.querySelector('.playing')?.textContent ?? null, source: document.getElementById('srcname').textContent,
    note: document.getElementById('note').textContent, slider: vol.value, speed: speed.value,
  }));
  const demoPlaying = p => p.waitFor(() => !v.paused && v.currentTime > 0.2);
  // The demo playing and its badge saying so: a stall of the clip on a busy
  // machine shows "LOADING" until it plays on, which the badge tells.
  const demoPlayingShown = p => p.waitFor(b => !v.paused && v.currentTime > 0.2
    && document.querySelector('.playing').textContent === b, DEMO_BADGE);
  const playingFile = (p, name) => p.waitFor(n => !v.paused && v.currentTime > 0.2 && v.src.startsWith('blob:')
    && document.querySelector('.playing').textContent === '▶ ' + n, name);
  // A real click first: the browser lets a page start sound only after the user acted on it.
  async function pick(p, ...names) {
    await p.click('header h1');
    await p.setFiles('#file', names.map(n => session.media.file(n)));
  }
  // Pauses and puts the clip at a time, waiting until the seek is done.
  const holdAt = (p, t) => p.eval(async at => {
    v.pause();
    v.currentTime = at;
    if (v.seeking) await new Promise(r => v.addEventListener('seeked', r, { once: true }));
  }, t);
  const settled = p => p.waitFor(() => !v.seeking);

  describe(`${kind}: keys`, () => {
    // [key, setup (time, volume, rate), what the video must show afterwards]
    const seekCases = [
      ['ArrowRight', 12, 17], ['ArrowLeft', 12, 7], ['l', 12, 22], ['j', 12, 2], ['j', 4, 0],
      ['0', 12, 0], ['3', 12, 9], ['9', 12, 27],
    ];
    test('seeking keys move the clip by 5 s, 10 s or to tenths of it', async () => {
      const p = await open();
      await pick(p, 'a.webm');
      await playingFile(p, 'a.webm');
      await p.waitFor(() => v.duration > 29);
      for (const [key, from, want] of seekCases) {
        await holdAt(p, from);
        await p.press(key);
        await settled(p);
        const got = (await state(p)).time;
        assert.ok(Math.abs(got - want) < 0.3, `${key} from ${from}: ${got}, want ${want}`);
      }
      await p.close();
    });

    test('Space and k toggle playback; Space never scrolls', async () => {
      const p = await open();
      await pick(p, 'a.webm');
      await playingFile(p, 'a.webm');
      await p.eval(() => window.scrollTo(0, 0));
      for (const key of [' ', 'k', ' ', 'k']) {
        const before = (await state(p)).paused;
        await p.press(key);
        await p.waitFor(b => v.paused !== b, before);
      }
      await p.waitMs(200);
      assert.equal(await p.eval(() => window.scrollY), 0, 'Space scrolled the page');
      // With the video focused, Space and the arrows act once, not once by the page and once by the video's controls.
      await p.eval(() => v.focus());
      await holdAt(p, 10);
      await p.press(' ');
      await p.waitMs(400);
      assert.equal((await state(p)).paused, false, 'Space on the focused video');
      await p.press(' ');
      await p.waitMs(400);
      assert.equal((await state(p)).paused, true, 'Space again on the focused video');
      const t = (await state(p)).time;
      await p.press('ArrowRight');
      await settled(p);
      assert.ok(Math.abs((await state(p)).time - (t + 5)) < 0.3, 'ArrowRight on the focused video');
      await p.close();
    });

    test('volume keys step by 5 % and unmute; m mutes and unmutes', async () => {
      const p = await open();
      await demoPlaying(p);
      await p.eval(() => { v.volume = 0.5; });
      // [key, muted, volume] after each press, from the muted demo at 0.5
      const steps = [['ArrowUp', false, 0.55], ['ArrowUp', false, 0.6], ['m', true, 0.6], ['ArrowDown', false, 0.55], ['m', true, 0.55], ['m', false, 0.55]];
      for (const [key, muted, volume] of steps) {
        await p.press(key);
        const st = await state(p);
        assert.deepEqual([st.muted, st.volume, st.slider], [muted, volume, String(volume)], key);
      }
      await p.eval(() => { v.volume = 1; });
      await p.press('ArrowUp');
      assert.equal((await state(p)).volume, 1);
      await p.close();
    });

    test('< and > step through the speed selector and stop at its ends', async () => {
      const p = await open();
      await demoPlaying(p);
      const want = [['>', 1.5, '1.5'], ['>', 2, '2'], ['>', 2, '2'], ['<', 1.5, '1.5'], ['<', 1, '1'], ['<', 0.5, '.5'], ['<', 0.25, '.25'], ['<', 0.25, '.25']];
      for (const [key, rate, option] of want) {
        await p.press(key);
        const st = await state(p);
        assert.deepEqual([st.rate, st.speed], [rate, option], key);
      }
      await p.close();
    });

    test('f shows the stage in fullscreen and leaves it; p asks for picture-in-picture', async () => {
      const p = await open();
      await demoPlaying(p);
      await p.press('f');
      await p.waitFor(() => document.fullscreenElement === document.getElementById('stage'));
      await p.press('f');
      await p.waitFor(() => document.fullscreenElement === null);
      await p.press('p');
      // Where the browser offers picture-in-picture the video goes there (or the refusal is told);
      // where it does not, the note says to use the browser's own control.
      await p.waitFor(() => document.pictureInPictureElement === v
        || /^(Cannot show picture-in-picture: |Picture-in-picture: use the browser's own control)/.test(document.getElementById('note').textContent));
      await p.close();
    });

    test('keys typed in the address field or given to a selector stay there', async () => {
      const p = await open();
      await demoPlaying(p);
      await p.focus('#url');
      await p.type('k j0 m');
      assert.equal(await p.eval(() => url.value), 'k j0 m');
      let st = await state(p);
      assert.deepEqual([st.paused, st.muted], [false, true]);
      assert.ok(st.time > 0.2);
      await p.focus('#theme');
      await p.press('k');
      await p.press('m');
      st = await state(p);
      assert.deepEqual([st.paused, st.muted], [false, true]);
      await p.close();
    });
  });

  describe(`${kind}: sound, badge and now-playing`, () => {
    test('the demo plays muted; a picked file plays with sound at the slider\'s volume', async () => {
      const p = await open();
      await demoPlayingShown(p);
      let st = await state(p);
      assert.deepEqual([st.muted, st.badge, st.source], [true, DEMO_BADGE, DEMO_SOURCE]);
      await p.eval(() => { vol.value = '0.4'; });
      await pick(p, 'a.webm');
      await playingFile(p, 'a.webm');
      st = await state(p);
      assert.deepEqual([st.muted, st.volume, st.badge, st.source], [false, 0.4, '▶ a.webm', 'a.webm']);
      await p.close();
    });

    test('the badge and the now-playing line in each state', async () => {
      const p = await open();
      await demoPlayingShown(p);
      let st = await state(p);
      assert.deepEqual([st.badge, st.source], [DEMO_BADGE, DEMO_SOURCE]);
      await p.click('#play');
      await p.waitFor(b => document.querySelector('.playing').textContent === b, PAUSED_BADGE);
      assert.equal((await state(p)).source, DEMO_SOURCE);
      const address = MEDIA_ORIGIN + '/b.webm';
      await p.eval(a => { url.value = a; }, address);
      await p.click('#load');
      await p.waitFor(a => !v.paused && v.currentTime > 0.2 && document.querySelector('.playing').textContent === '▶ ' + a, address);
      assert.equal((await state(p)).source, address);
      await p.press('k');
      await p.waitFor(b => document.querySelector('.playing').textContent === b, PAUSED_BADGE);
      await pick(p, 'a.webm');
      await playingFile(p, 'a.webm');
      st = await state(p);
      assert.deepEqual([st.badge, st.source], ['▶ a.webm', 'a.webm']);
      await p.close();
    });
  });

  describe(`${kind}: errors, loading, Enter and embeds`, () => {
    test('a file that is no video and addresses that cannot be reached are told in words', async () => {
      const p = await open();
      await demoPlaying(p);
      await pick(p, 'notes.mp4');
      await p.waitFor(() => document.getElementById('note').textContent === 'Cannot play notes.mp4: not a video this browser can decode');
      // [address, note]
      const cases = [
        ['http://127.0.0.1:1/x.mp4', 'Cannot reach http://127.0.0.1:1/x.mp4'],
        [MEDIA_ORIGIN + '/missing.mp4', `Cannot reach ${MEDIA_ORIGIN}/missing.mp4: the server answers 404`],
        ['not-a-video.mp4', 'Cannot play not-a-video.mp4: not a video this browser can decode'],
      ];
      for (const [address, want] of cases) {
        await p.eval(a => { url.value = a; }, address);
        await p.click('#load');
        await p.waitFor(w => document.getElementById('note').textContent === w, want);
      }
      await p.close();
    });

    test('"Loading …" stands until the first frame; Enter in the address field loads', async () => {
      let release;
      const held = new Promise(r => { release = r; });
      session.served['/slow.webm'] = async () => { await held; return session.served['/b.webm']; };
      const p = await open();
      await demoPlaying(p);
      await p.focus('#url');
      await p.type(MEDIA_ORIGIN + '/slow.webm');
      await p.press('Enter');
      await p.waitFor(() => document.getElementById('note').textContent === 'Loading …');
      await p.waitMs(500);
      assert.equal((await state(p)).note, 'Loading …');
      release();
      await p.waitFor(() => !v.paused && v.currentTime > 0.2 && v.src.endsWith('/slow.webm'));
      assert.equal((await state(p)).note, NOTE);
      await p.close();
    });

    test('a file picked after a YouTube link replaces the embed', async () => {
      const p = await open();
      await demoPlaying(p);
      await p.eval(() => { url.value = 'https://youtu.be/AAAAAAAAAAA'; });
      await p.click('#load');
      await p.waitFor(() => document.querySelector('#stage iframe') !== null && !v.isConnected);
      assert.equal((await state(p)).source, 'YouTube video AAAAAAAAAAA');
      await pick(p, 'b.webm');
      await playingFile(p, 'b.webm');
      const kids = await p.eval(() => [...document.getElementById('stage').children].map(e => e.id || e.className));
      assert.deepEqual(kids, ['v', 'playing', 'msgs']);
      await p.close();
    });
  });

  describe(`${kind}: subtitles`, () => {
    // The texts of the cues that stand at a time: polled until they are the
    // wanted ones or 3 s have passed (the track updates its cues on its own time).
    async function cuesAt(p, t, want) {
      await holdAt(p, t);
      await p.waitFor(() => v.textTracks.length > 0 && v.textTracks[0].cues && v.textTracks[0].cues.length > 0);
      const read = () => p.eval(() => [...(v.textTracks[0].activeCues || [])].map(c => c.text));
      const deadline = Date.now() + 3000;
      let got = await read();
      while (JSON.stringify(got) !== JSON.stringify(want) && Date.now() < deadline) {
        await p.waitMs(50);
        got = await read();
      }
      return got;
    }

    test('a .srt picked with the video is converted and shown at its times; c turns it off and on', async () => {
      const p = await open();
      await pick(p, 'a.webm', 'subs.srt');
      await playingFile(p, 'a.webm');
      await p.waitFor(() => v.textTracks.length === 1 && v.textTracks[0].mode === 'showing');
      // [time, cue texts]
      for (const [t, want] of [[1, ['First line from SubRip']], [4.5, []], [6, ['Second line, <i>slanted</i>']], [9.5, []]]) {
        assert.deepEqual(await cuesAt(p, t, want), want, `at ${t} s`);
      }
      await p.press('c');
      assert.equal(await p.eval(() => v.textTracks[0].mode), 'hidden');
      await p.press('c');
      assert.equal(await p.eval(() => v.textTracks[0].mode), 'showing');
      await p.close();
    });

    test('a .vtt dropped after the video is added and shown', async () => {
      const p = await open();
      await pick(p, 'a.webm');
      await playingFile(p, 'a.webm');
      const text = session.media.bytes('subs.vtt').toString('utf8');
      await p.eval(t => {
        const dt = new DataTransfer();
        dt.items.add(new File([t], 'subs.vtt', { type: '' }));
        document.getElementById('stage').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
      }, text);
      await p.waitFor(() => v.textTracks.length === 1 && v.textTracks[0].mode === 'showing');
      for (const [t, want] of [[2, ['WebVTT cue one']], [4, []], [7, ['WebVTT cue two']]]) {
        assert.deepEqual(await cuesAt(p, t, want), want, `at ${t} s`);
      }
      assert.match((await state(p)).src, /^blob:/);
      await p.close();
    });
  });

  describe(`${kind}: several files and the media session`, () => {
    const RECORD_HANDLERS = () => {
      window.mediaHandlers = {};
      if (!('mediaSession' in navigator)) return;
      const set = navigator.mediaSession.setActionHandler.bind(navigator.mediaSession);
      navigator.mediaSession.setActionHandler = (action, handler) => { set(action, handler); window.mediaHandlers[action] = handler; };
    };

    test('picked files play in order of their names, N and P move through them, the last one stops at its end', async () => {
      const p = await open();
      await pick(p, 'b.webm', 'a.webm');
      await playingFile(p, 'a.webm');
      await p.eval(() => { v.currentTime = v.duration - 0.5; });
      await playingFile(p, 'b.webm');
      await p.press('Shift+P');
      await playingFile(p, 'a.webm');
      await p.press('Shift+P');
      await p.waitMs(300);
      assert.equal((await state(p)).badge, '▶ a.webm', 'P on the first file stays there');
      await p.press('Shift+N');
      await playingFile(p, 'b.webm');
      await p.press('Shift+N');
      await p.waitMs(300);
      assert.equal((await state(p)).badge, '▶ b.webm', 'N on the last file stays there');
      await p.eval(() => { v.currentTime = v.duration - 0.5; });
      await p.waitFor(() => v.ended && v.paused);
      await p.waitMs(500);
      const st = await state(p);
      assert.deepEqual([st.ended, st.paused, st.badge, st.source], [true, true, PAUSED_BADGE, 'b.webm']);
      await p.close();
    });

    test('a single file plays once; the media session names it and its handlers act on the player', async () => {
      const p = await open(LAUNCH, { beforeLoad: RECORD_HANDLERS });
      const hasSession = await p.eval(() => 'mediaSession' in navigator);
      await pick(p, 'b.webm');
      await playingFile(p, 'b.webm');
      if (hasSession) {
        assert.equal(await p.eval(() => navigator.mediaSession.metadata.title), 'b.webm');
        const actions = await p.eval(() => Object.keys(window.mediaHandlers).sort());
        for (const a of ['nexttrack', 'pause', 'play', 'previoustrack', 'seekto']) assert.ok(actions.includes(a), `no ${a} handler: ${actions}`);
        await p.eval(() => mediaHandlers.pause({ action: 'pause' }));
        await p.waitFor(() => v.paused);
        await p.eval(() => mediaHandlers.seekto({ action: 'seekto', seekTime: 3 }));
        await settled(p);
        assert.ok(Math.abs((await state(p)).time - 3) < 0.2);
        await p.eval(() => mediaHandlers.play({ action: 'play' }));
        await p.waitFor(() => !v.paused);
      }
      await p.waitFor(() => v.ended, null, 20000);
      await p.waitMs(500);
      const st = await state(p);
      assert.deepEqual([st.ended, st.paused], [true, true]);
      await p.close();
    });
  });

  describe(`${kind}: remembered settings`, () => {
    test('volume, mute and speed survive a reload; the demo still starts muted', async () => {
      const p = await open();
      await demoPlaying(p);
      await p.eval(() => { vol.value = '0.3'; vol.dispatchEvent(new Event('input')); speed.value = '1.5'; speed.dispatchEvent(new Event('change')); });
      await pick(p, 'b.webm');
      await playingFile(p, 'b.webm');
      await p.press('m');
      assert.equal((await state(p)).muted, true);
      await p.reload();
      await demoPlaying(p);
      let st = await state(p);
      assert.deepEqual([st.volume, st.slider, st.rate, st.speed, st.muted], [0.3, '0.3', 1.5, '1.5', true]);
      await pick(p, 'b.webm');
      await playingFile(p, 'b.webm');
      st = await state(p);
      assert.deepEqual([st.muted, st.volume, st.rate], [true, 0.3, 1.5], 'the user\'s mute is kept');
      await p.press('m');
      await p.waitFor(() => !v.muted);
      await p.reload();
      await pick(p, 'b.webm');
      await playingFile(p, 'b.webm');
      assert.equal((await state(p)).muted, false);
      await p.close();
    });
  });
}
