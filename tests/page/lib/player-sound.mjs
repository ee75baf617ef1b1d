// Sound shaped for the user's own files, run in one browser and measured on
// what leaves the page's audio graph: a test's recorder is tapped after the
// graph's last node, where the page connects it to the speakers. Boost, the
// slider ending it, the night compressor's levels, the delay against a click
// track, the settings kept across a reload, another site's address left
// without a graph, heard after shaped sound, and subtitles that end on time
// while the graph plays.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { MEDIA_ORIGIN, startDriverSession } from './drivers.mjs';
import { holdAt, LAUNCH, pick, playingFile, stripMatches, stripShows } from './player-actions.mjs';

const OWN_FILES = 'Sound controls work on your own files';

// Stand-in sound, 48 kHz WAV: a 440 Hz tone at -20 dBFS (peak 0.1) with a
// burst 20 dB louder from 4 s to 6 s; a click track, a 1 ms click every 2.5 s.
function makeSounds(session) {
  const make = (expr, seconds, name) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi',
    '-i', `aevalsrc=${expr}:s=48000:d=${seconds}`, '-c:a', 'pcm_s16le', session.media.file(name)], { stdio: ['ignore', 'ignore', 'inherit'] });
  make("'if(between(t,4,6),1,0.1)*sin(2*PI*440*t)'", 10, 'levels.wav');
  make("'if(lt(mod(t,2.5),0.001),0.9,0)'", 12, 'clicks.wav');
  // Four cues of a second each, ending on whole seconds.
  fs.writeFileSync(session.media.file('ends.vtt'), 'WEBVTT\n' + [1, 3, 5, 7].map(t => `\n00:0${t}.000 --> 00:0${t + 1}.000\nCue ${t}\n`).join(''));
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-i', session.media.file('levels.wav'), '-c:a', 'libopus', '-b:a', '128k',
    session.media.file('levels.webm')], { stdio: ['ignore', 'ignore', 'inherit'] });
}

// Plays a file through Media Source Extensions on the page's video, as the
// page does when it remuxes an own file for another sound track.
const playBySourceBuffer = (p, base64) => p.eval(async b64 => {
  const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
  const ms = new MediaSource();
  v.src = URL.createObjectURL(ms);
  await new Promise(r => ms.addEventListener('sourceopen', r, { once: true }));
  const sb = ms.addSourceBuffer('audio/webm; codecs="opus"');
  sb.appendBuffer(bytes);
  await new Promise(r => sb.addEventListener('updateend', r, { once: true }));
  ms.endOfStream();
  await v.play();
}, base64);

// Put in the page before its scripts: the first connection of a node to the
// speakers also feeds a recorder, which keeps each block with the context's
// time of the block and the video's time when it came. Counts the graphs made on the video.
// With kept, the page starts with these sound settings kept from an earlier visit.
function tapBeforeLoad(kept) {
  if (kept) localStorage.setItem('pellax-player', JSON.stringify(kept));
  const connect = AudioNode.prototype.connect;
  const tap = { on: false, blocks: [], sources: 0, rate: 0 };
  window.soundTap = tap;
  const made = AudioContext.prototype.createMediaElementSource;
  AudioContext.prototype.createMediaElementSource = function (...args) {
    tap.sources++;
    return made.apply(this, args);
  };
  AudioNode.prototype.connect = function (to, ...rest) {
    const r = connect.call(this, to, ...rest);
    if (to instanceof AudioDestinationNode && !tap.recorder) {
      const ctx = this.context;
      tap.rate = ctx.sampleRate;
      tap.recorder = ctx.createScriptProcessor(1024, 1, 1);
      const silent = ctx.createGain();
      silent.gain.value = 0;
      connect.call(this, tap.recorder);
      connect.call(tap.recorder, silent);
      connect.call(silent, ctx.destination);
      tap.recorder.onaudioprocess = e => {
        if (tap.on && !v.paused && !v.seeking) tap.blocks.push({ at: e.playbackTime, media: v.currentTime, data: Float32Array.from(e.inputBuffer.getChannelData(0)) });
      };
    }
    return r;
  };
}

// Plays from one time of the clip to another while the recorder keeps what comes out.
async function record(p, from, to) {
  await p.eval(async at => {
    v.pause();
    v.currentTime = at;
    if (v.seeking) await new Promise(r => v.addEventListener('seeked', r, { once: true }));
    soundTap.blocks = [];
    soundTap.on = true;
    await v.play();
  }, from);
  await p.waitFor(t => v.currentTime >= t, to, 30000);
  await p.eval(() => { soundTap.on = false; });
}

// The output's sample times on the clip's clock: the median of (video time - context time) over the blocks.
const CLOCK = `const tap = soundTap, offs = tap.blocks.map(b => b.media - b.at).sort((a, b) => a - b);
  const shift = offs[offs.length >> 1];
  const samples = function* () { for (const b of tap.blocks) for (let i = 0; i < b.data.length; i++) yield [b.at + i / tap.rate + shift, b.data[i]]; };`;

// The recorded peak level in dBFS between two times of the clip.
const peakDb = (p, from, to) => p.eval(new Function('[from, to]', `${CLOCK}
  let m = 0;
  for (const [t, x] of samples()) if (t >= from && t < to) m = Math.max(m, Math.abs(x));
  return 20 * Math.log10(m);`), [from, to]);

// The clip's times at which recorded clicks came out, each click's start.
const clickTimes = p => p.eval(new Function(`${CLOCK}
  const got = [];
  let quietSince = -Infinity;
  for (const [t, x] of samples()) {
    if (Math.abs(x) > 0.3) {
      if (t - quietSince > 0.5) got.push(t);
      quietSince = t;
    } else if (quietSince === -Infinity) quietSince = t - 1;
  }
  return got;`));

// How late the clicks come, on their 2.5 s cycle: the median of each click's
// time from its nearest click time, -1.25 s to 1.25 s.
function lateness(times) {
  const late = times.map(t => ((t + 1.25) % 2.5 + 2.5) % 2.5 - 1.25).sort((a, b) => a - b);
  assert.ok(late.length >= 2, `clicks heard: ${times}`);
  return late[late.length >> 1];
}

// A measured figure against its expected value; SOUND_FIGURES=1 prints each one.
function near(got, want, within, what) {
  if (process.env.SOUND_FIGURES) console.log(`${what}: ${got.toFixed(3)}, want ${want.toFixed(3)}`);
  assert.ok(Math.abs(got - want) <= within, `${what}: ${got.toFixed(3)}, want ${want.toFixed(3)} ± ${within}`);
}
const setSlider = (p, value) => p.eval(x => { vol.value = x; vol.dispatchEvent(new Event('input')); }, String(value));
const controls = p => p.eval(() => ({ boost: boost.value, night: night.getAttribute('aria-pressed'), delay: sounddelay.value, vol: vol.value }));
// Plain sound makes no graph: a delay moved out and back makes it, the sound left plain.
async function makeGraph(p) {
  await p.press('h');
  await stripShows(p, 'Sound delay 50 ms');
  await p.press('g');
  await stripShows(p, 'Sound delay 0 ms');
  assert.equal(await p.eval(() => soundTap.sources), 1, 'graphs made on the video');
}
// Loads an address through the bar, as a user types it.
async function loadAddress(p, address) {
  await p.eval(() => { url.value = ''; });
  await p.click('#url');
  await p.type(address);
  await p.click('#load');
}

// Another site that gives no CORS answer (a second server on 127.0.0.1 is
// another origin): a page may play its video but not read its sound.
async function startOtherSite(body) {
  const server = http.createServer((req, res) => {
    const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
    const head = { 'content-type': 'video/webm', 'accept-ranges': 'bytes' };
    if (!m) {
      res.writeHead(200, head);
      res.end(body);
      return;
    }
    const from = Number(m[1]), to = m[2] === '' ? body.length - 1 : Math.min(Number(m[2]), body.length - 1);
    res.writeHead(206, { ...head, 'content-range': `bytes ${from}-${to}/${body.length}` });
    res.end(body.subarray(from, to + 1));
  });
  await new Promise(r => server.listen(0, '127.0.0.1', r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise(r => {
      server.closeAllConnections();
      server.close(r);
    }),
  };
}

export function playerSound(kind) {
  let session;
  before(async () => {
    session = await startDriverSession(kind, { soundDevice: true });
    makeSounds(session);
    session.served['/b.webm'] = { status: 200, type: 'video/webm', body: session.media.bytes('b.webm') };
  });
  after(() => session?.stop());
  const open = kept => session.open(LAUNCH, { beforeLoad: tapBeforeLoad, beforeLoadArg: kept ?? null });
  const start = async (p, name) => {
    await pick(session, p, name);
    await playingFile(p, name);
  };

  describe(`${kind}: heard at once`, () => {
    test('with a kept sound setting, a picked file is heard through the graph while it plays, without a further press', async () => {
      const p = await open({ soundDelayMs: 50 });
      await start(p, 'levels.wav');
      assert.equal(await p.eval(() => soundTap.sources), 1, 'graphs made on the video');
      await p.eval(() => { soundTap.on = true; });
      await p.waitFor(() => soundTap.blocks.some(b => b.data.some(x => Math.abs(x) > 0.05)), null, 5000)
        .catch(() => assert.fail('no sound came out of the graph within 5 s of playing'));
      await p.close();
    });
  });

  describe(`${kind}: volume past 100 %`, () => {
    test('↑ past full volume boosts 150 % by +3.5 dB while the slider shows 1; the slider moved down ends the boost', async () => {
      const p = await open();
      await start(p, 'levels.wav');
      await makeGraph(p);
      await setSlider(p, 1);
      await record(p, 1, 2.2);
      const full = await peakDb(p, 1.2, 2);
      near(full, -20, 0.5, 'the tone at full volume');
      for (let i = 0; i < 10; i++) await p.press('ArrowUp');
      await stripShows(p, 'Volume 150 %');
      assert.deepEqual(await controls(p), { boost: '1.5', night: 'false', delay: '0', vol: '1' });
      await record(p, 1, 2.2);
      near(await peakDb(p, 1.2, 2) - full, 20 * Math.log10(1.5), 0.3, 'boost 150 % over full volume');
      await setSlider(p, 0.5);
      assert.equal((await controls(p)).boost, '1', 'the boost after the slider went down');
      await record(p, 1, 2.2);
      near(await peakDb(p, 1.2, 2) - full, 20 * Math.log10(0.5), 0.3, 'the slider at half after a boost');
      await p.close();
    });
  });

  describe(`${kind}: night sound`, () => {
    test('a tone at -20 dBFS keeps its level within 1 dB and a burst 20 dB louder comes out at least 10 dB lower; off, the burst is as loud as it was', async () => {
      const p = await open();
      await start(p, 'levels.wav');
      await makeGraph(p);
      await setSlider(p, 1);
      await record(p, 2.8, 6.1);
      near(await peakDb(p, 4.3, 5.8), 0, 0.5, 'the burst without night sound');
      await p.press('n');
      await stripShows(p, 'Night sound on: loud and soft evened out');
      assert.equal((await controls(p)).night, 'true');
      await record(p, 2.8, 6.1);
      near(await peakDb(p, 3, 3.9), -20, 1, 'the tone with night sound');
      const burst = await peakDb(p, 4.3, 5.8);
      assert.ok(burst <= -10, `the burst with night sound: ${burst.toFixed(2)} dBFS`);
      await p.press('n');
      await stripShows(p, 'Night sound off');
      await record(p, 2.8, 6.1);
      near(await peakDb(p, 4.3, 5.8), 0, 0.5, 'the burst after night sound went off');
      await p.close();
    });
  });

  describe(`${kind}: sound delay`, () => {
    test('h 14 times puts the sound 700 ms behind the clicks\' times, said in the strip; g takes 50 ms off; none below 0', async () => {
      const p = await open();
      await start(p, 'clicks.wav');
      await makeGraph(p);
      await record(p, 0.5, 10.8);
      const before = lateness(await clickTimes(p));
      for (let i = 0; i < 14; i++) await p.press('h');
      await stripShows(p, 'Sound delay 700 ms');
      await record(p, 0.5, 10.8);
      near(lateness(await clickTimes(p)) - before, 0.7, 0.03, 'the clicks\' delay');
      await p.press('g');
      await stripShows(p, 'Sound delay 650 ms');
      for (let i = 0; i < 14; i++) await p.press('g');
      await stripShows(p, 'Sound delay 0 ms');
      await record(p, 0.5, 10.8);
      near(lateness(await clickTimes(p)), before, 0.03, 'the clicks back on time');
      await p.close();
    });
  });

  describe(`${kind}: kept across a reload`, () => {
    test('boost, night sound and delay come back after a reload, in the controls and in the sound', async () => {
      const p = await open();
      await start(p, 'levels.wav');
      await setSlider(p, 1);
      for (let i = 0; i < 10; i++) await p.press('ArrowUp');
      await p.press('n');
      for (let i = 0; i < 6; i++) await p.press('h');
      await stripShows(p, 'Sound delay 300 ms');
      await p.reload();
      await p.waitFor(() => document.readyState === 'complete');
      assert.deepEqual(await controls(p), { boost: '1.5', night: 'true', delay: '300', vol: '1' });
      await start(p, 'levels.wav');
      await record(p, 2.8, 6.6);
      // The delay moves the clip's sound 0.3 s later on the recording's clock.
      near(await peakDb(p, 3.3, 4.2), -20 + 20 * Math.log10(1.5), 1, 'the boosted tone with night sound');
      const burst = await peakDb(p, 4.6, 6.1);
      assert.ok(burst <= -10 + 20 * Math.log10(1.5), `the boosted burst with night sound: ${burst.toFixed(2)} dBFS`);
      await p.close();
    });
  });

  describe(`${kind}: another site's address and the demo`, () => {
    test('the sound controls say they work on own files, change nothing and build no graph', async () => {
      const p = await open();
      await p.click('header h1');
      await setSlider(p, 1);
      await p.press('n');
      await stripShows(p, OWN_FILES);
      await p.eval(() => { document.getElementById('msgstatus').textContent = ''; });
      await p.eval(() => { url.value = ''; });
      await p.click('#url');
      await p.type(MEDIA_ORIGIN + '/b.webm');
      await p.click('#load');
      await p.waitFor(() => !v.paused && v.currentTime > 0.2);
      await setSlider(p, 1);
      await p.click('header h1');
      // [what, action]: each must leave the sound as it was.
      const actions = [
        ['↑ past 100 %', () => p.press('ArrowUp')], ['n', () => p.press('n')], ['h', () => p.press('h')],
        ['Night', () => p.click('#night')],
        ['Boost', () => p.eval(() => { boost.value = '1.8'; boost.dispatchEvent(new Event('input')); })],
      ];
      for (const [what, act] of actions) {
        await p.eval(() => { document.getElementById('msgstatus').textContent = ''; });
        await act();
        await stripShows(p, OWN_FILES);
        assert.deepEqual(await controls(p), { boost: '1', night: 'false', delay: '0', vol: '1' }, what);
      }
      assert.equal(await p.eval(() => soundTap.sources), 0, 'graphs made on the video');
      await p.close();
    });
  });

  describe(`${kind}: another site's address after own files`, () => {
    test('after plain sound the video gets no graph, so an address plays as the browser plays it', async () => {
      const p = await open();
      await start(p, 'levels.wav');
      await loadAddress(p, MEDIA_ORIGIN + '/b.webm');
      await p.waitFor(o => !v.paused && v.currentTime > 0.5 && v.currentSrc.startsWith(o), MEDIA_ORIGIN);
      assert.equal(await p.eval(() => soundTap.sources), 0, 'graphs made on the video');
      await p.close();
    });

    test('after shaped sound a site that lets its sound be read is heard at full volume, unshaped; one that refuses plays and says why it is silent', async () => {
      const p = await open();
      await start(p, 'levels.wav');
      await setSlider(p, 1);
      for (let i = 0; i < 10; i++) await p.press('ArrowUp');
      await stripShows(p, 'Volume 150 %');
      await p.press('n');
      await stripShows(p, 'Night sound on: loud and soft evened out');
      await loadAddress(p, MEDIA_ORIGIN + '/b.webm');
      await p.waitFor(o => !v.paused && v.currentTime > 0.5 && v.currentSrc.startsWith(o), MEDIA_ORIGIN);
      await record(p, 0.5, 2.5);
      // The stand-in's tone is ffmpeg's sine at its amplitude of 1/8.
      near(await peakDb(p, 0.7, 2.3), 20 * Math.log10(1 / 8), 0.5, "another site's tone after shaped sound");
      const other = await startOtherSite(session.media.bytes('b.webm'));
      try {
        await loadAddress(p, other.origin + '/b.webm');
        await p.waitFor(o => !v.paused && v.currentTime > 0.5 && v.currentSrc.startsWith(o), other.origin);
        await stripMatches(p, '^No sound from .*: its site keeps its sound from the page\'s sound controls \\(reload the page to hear it\\)$');
        assert.equal(await p.eval(() => v.error), null);
      } finally {
        await p.close();
        await other.stop();
      }
    });
  });

  describe(`${kind}: an own file through Media Source`, () => {
    test('the graph keeps shaping when the video plays an own file by Media Source: heard, and boosted by +3.5 dB', async () => {
      const p = await open();
      await start(p, 'levels.wav');
      await makeGraph(p);
      await setSlider(p, 1);
      await playBySourceBuffer(p, session.media.bytes('levels.webm').toString('base64'));
      await record(p, 1, 2.2);
      const full = await peakDb(p, 1.2, 2);
      near(full, -20, 1, 'the tone by Media Source at full volume');
      for (let i = 0; i < 10; i++) await p.press('ArrowUp');
      await stripShows(p, 'Volume 150 %');
      await record(p, 1, 2.2);
      near(await peakDb(p, 1.2, 2) - full, 20 * Math.log10(1.5), 0.3, 'boost 150 % by Media Source');
      await p.close();
    });
  });

  describe(`${kind}: subtitles while the graph plays`, () => {
    test('each cue goes off within half a second of its end, in two runs through four cues', async () => {
      const p = await open();
      await pick(session, p, 'a.webm', 'ends.vtt');
      await playingFile(p, 'a.webm');
      await p.waitFor(() => v.textTracks.length === 1 && v.textTracks[0].mode === 'showing' && v.textTracks[0].cues?.length === 4);
      await makeGraph(p);
      for (let run = 1; run <= 2; run++) {
        // From 0.2 s the graph's clock, in steps of 8 ms, meets each whole second exactly.
        await holdAt(p, 0.2);
        await p.eval(() => v.play());
        for (const end of [2, 4, 6, 8]) {
          await p.waitFor(e => v.currentTime > e - 1 && v.textTracks[0].activeCues.length > 0, end);
          await p.waitFor(e => v.currentTime > e + 0.5 || v.currentTime > e && v.textTracks[0].activeCues.length === 0, end);
          const at = await p.eval(() => ({ time: v.currentTime, cues: v.textTracks[0].activeCues.length }));
          assert.equal(at.cues, 0, `run ${run}: the cue ending at ${end} s still shows at ${at.time.toFixed(3)} s`);
        }
      }
      await p.close();
    });
  });
}
