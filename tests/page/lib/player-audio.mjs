// A file's own sound tracks, run in one browser: the sound menu's entries
// (language, title, codec, channels) for MP4 and Matroska, a switch to the
// second track heard on the element's own output, with the position, rate,
// volume and subtitles kept, and a DTS track said to be out of reach.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { ffmpeg, SRT_TEXT, startDriverSession } from './drivers.mjs';
import { LAUNCH, pick, stripShows } from './player-actions.mjs';

// The two tracks' tones: the first (English) track low, the second high.
const LOW = 440, HIGH = 1000;

// A 12 s H.264 picture with a low-tone English track and a high-tone French
// "Commentary" track (mono and stereo), the second's codec given.
function makeTwoTracks(file, secondCodec, secondLanguage = 'fre', title = 'Commentary') {
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc=s=320x180:r=25:d=12', '-f', 'lavfi', '-i', `sine=f=${LOW}:d=12`, '-f', 'lavfi', '-i', `sine=f=${HIGH}:d=12`,
    '-map', '0', '-map', '1', '-map', '2', '-c:v', 'libx264', '-g', '25', '-pix_fmt', 'yuv420p', '-c:a:0', 'aac', '-c:a:1', ...secondCodec, '-ac:a:1', '2',
    '-metadata:s:a:0', 'language=eng', '-metadata:s:a:1', `language=${secondLanguage}`, ...(title ? ['-metadata:s:a:1', `title=${title}`] : []), file]);
}

// Which of the two tones the element itself gives out: its own output captured
// into an analyser of the test's (not a graph of the page's), listened to for
// half a second; "silent" when neither stands out.
const heard = p => p.eval(async ([low, high]) => {
  const stream = v.captureStream ? v.captureStream() : v.mozCaptureStream();
  // Between two sources the element gives no sound track at all.
  if (stream.getAudioTracks().length === 0) {
    await new Promise(r => setTimeout(r, 100));
    return 'silent';
  }
  const context = new AudioContext();
  // A context that does not start within 2 s hears nothing this time (the caller tries again).
  await Promise.race([context.resume(), new Promise(r => setTimeout(r, 2000))]);
  const analyser = context.createAnalyser();
  analyser.fftSize = 4096;
  context.createMediaStreamSource(stream).connect(analyser);
  const bins = new Float32Array(analyser.frequencyBinCount);
  const level = { low: -Infinity, high: -Infinity };
  const at = f => Math.round(f / (context.sampleRate / analyser.fftSize));
  for (let i = 0; i < 10; i++) {
    await new Promise(r => setTimeout(r, 50));
    analyser.getFloatFrequencyData(bins);
    for (const [key, f] of [['low', low], ['high', high]])
      for (let b = at(f) - 2; b <= at(f) + 2; b++) level[key] = Math.max(level[key], bins[b]);
  }
  await context.close();
  for (const t of stream.getTracks()) t.stop();
  if (level.low > level.high + 20) return 'low';
  if (level.high > level.low + 20) return 'high';
  return 'silent';
}, [LOW, HIGH]);

// Waits until the element's output is the tone wanted (a busy machine may take a while to start it).
async function hears(p, want) {
  let last = '';
  for (const until = Date.now() + 20000; Date.now() < until;) {
    last = await heard(p);
    if (last === want) return;
  }
  assert.fail(`heard ${last}, want the ${want} tone`);
}

// The sound menu's entries, or null while there is none on the stage.
const menuEntries = p => p.eval(() => {
  const m = document.querySelector('#stage > #soundmenu');
  return m && !m.hidden ? [...m.options].map(o => o.textContent) : null;
});
const waitForMenu = p => p.waitFor(() => {
  const m = document.querySelector('#stage > #soundmenu');
  return m !== null && !m.hidden;
});

// How often the page has fetched the media library.
const libraryFetches = p => p.eval(() => performance.getEntriesByType('resource').filter(e => new URL(e.name).pathname.startsWith('/lib/')).length);

// Chromium with its own sound tracks turned on (a flag today): the menu switches
// through them, on the same source, without the media library.
export function playerBrowserTracks() {
  let session;
  before(async () => {
    session = await startDriverSession('chromium', { soundDevice: true, chromiumFeatures: 'AudioVideoTracks' });
    makeTwoTracks(session.media.file('two.mp4'), ['aac']);
  });
  after(() => session?.stop());

  test('chromium with audioTracks: the second track is heard through them, on the same source', async () => {
    const p = await session.open(LAUNCH);
    await pick(session, p, 'two.mp4');
    await waitForMenu(p);
    await hears(p, 'low');
    const src = await p.eval(() => v.currentSrc);
    await p.select('#soundmenu', '1');
    await hears(p, 'high');
    assert.deepEqual(await p.eval(s => [v.currentSrc === s, [...v.audioTracks].map(t => t.enabled)], src), [true, [false, true]]);
    assert.equal(await libraryFetches(p), 0);
    await p.close();
  });
}

export function playerAudio(kind) {
  let session;
  before(async () => {
    session = await startDriverSession(kind, { soundDevice: true });
    const m = session.media;
    makeTwoTracks(m.file('two.mp4'), ['aac']);
    makeTwoTracks(m.file('two.mkv'), ['libopus']);
    makeTwoTracks(m.file('dts.mkv'), ['dca', '-strict', '-2'], 'ger', '');
    fs.writeFileSync(m.file('two.srt'), SRT_TEXT);
  });
  after(() => session?.stop());
  const open = () => session.open(LAUNCH);

  describe(`${kind}: a file's sound tracks`, () => {
    test('the sound menu on the stage names each track by language, title, codec and channels', async () => {
      for (const [file, entries] of [
        ['two.mp4', ['English · AAC · mono', 'French (Commentary) · AAC · stereo']],
        ['two.mkv', ['English · AAC · mono', 'French (Commentary) · Opus · stereo']],
        ['dts.mkv', ['English · AAC · mono', 'German · DTS · stereo']],
      ]) {
        const p = await open();
        await pick(session, p, file);
        await waitForMenu(p);
        assert.deepEqual(await menuEntries(p), entries, file);
        assert.equal(await p.eval(() => document.getElementById('soundmenu').value), '0', file);
        await p.close();
      }
    });

    test('the second track is heard once chosen, the position, rate, volume and subtitles kept; the first comes back', async () => {
      for (const file of ['two.mp4', 'two.mkv']) {
        const p = await open();
        await pick(session, p, file, 'two.srt');
        await p.waitFor(() => !v.paused && v.currentTime > 0.5 && v.textTracks.length === 1 && v.textTracks[0].mode === 'showing');
        await hears(p, 'low');
        await p.select('#speed', '1.5');
        await p.eval(() => {
          vol.value = '0.6';
          vol.dispatchEvent(new Event('input', { bubbles: true }));
          v.pause();
          v.currentTime = 4;
        });
        await p.waitFor(() => !v.seeking && v.paused && Math.abs(v.currentTime - 4) < 0.01);
        const state = () => p.eval(() => ({ src: v.currentSrc, at: v.currentTime, rate: v.playbackRate, volume: v.volume, muted: v.muted, paused: v.paused,
          subtitles: [...v.textTracks].map(t => [t.label, t.mode, t.cues.length]) }));
        const before = await state();
        assert.equal(await libraryFetches(p), 0, `${file}: the media library is fetched before it is needed`);
        assert.deepEqual([before.rate, before.volume, before.subtitles], [1.5, 0.6, [['two.srt', 'showing', 2]]], file);
        await p.select('#soundmenu', '1');
        await p.waitFor(s => v.currentSrc !== s && v.readyState >= 2 && !v.seeking, before.src);
        const kept = await state();
        assert.ok(Math.abs(kept.at - 4) <= 0.3, `${file}: position ${kept.at}, want 4 ± 0.3`);
        assert.deepEqual({ ...kept, src: '', at: 0 }, { ...before, src: '', at: 0 }, file);
        await stripShows(p, 'Sound: French (Commentary) · ' + (file.endsWith('mp4') ? 'AAC' : 'Opus') + ' · stereo');
        assert.equal(await libraryFetches(p), 1, file);
        await p.eval(() => { v.play(); });
        await hears(p, 'high');
        // Played on, the remuxed stream reaches the file's end as the file would.
        await p.eval(() => { v.currentTime = 10; });
        await p.waitFor(() => v.ended && v.currentTime > 11.5, undefined, 20000);
        const remuxed = await p.eval(() => v.currentSrc);
        await p.select('#soundmenu', '0');
        await p.waitFor(s => v.currentSrc !== s && v.readyState >= 2 && !v.seeking, remuxed);
        await p.eval(() => { v.currentTime = 2; v.play(); });
        await hears(p, 'low');
        await p.close();
      }
    });

    test('a DTS track is said to be out of reach, and the first track plays on', async () => {
      const p = await open();
      await pick(session, p, 'dts.mkv');
      await waitForMenu(p);
      await p.waitFor(() => !v.paused && v.currentTime > 0.5);
      const src = await p.eval(() => v.currentSrc);
      await p.select('#soundmenu', '1');
      await stripShows(p, "This file's second sound track (DTS) cannot be played in a browser");
      assert.equal(await p.eval(() => v.currentSrc), src);
      assert.equal(await p.eval(() => document.getElementById('soundmenu').value), '0');
      await hears(p, 'low');
      await p.close();
    });
  });
}
