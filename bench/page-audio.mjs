// The file's sound tracks: what a switch by remux costs, and what the page's
// first paint and the demo's first frame cost before and after the change.
// See bench/PAGE.md ("A file's sound tracks") for the method and the figures.
//
// node bench/page-audio.mjs BEFORE_EXE AFTER_EXE [--rounds N] [--browsers chromium,firefox] [--switch-only]
//   BEFORE_EXE  a launcher built from the commit before (first paint and demo only)
//   AFTER_EXE   a launcher built from this tree
// Run it under taskset (e.g. taskset -c 12-14) to hold it and the browsers it starts to some CPUs.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ffmpeg, startDriverSession } from '../tests/page/lib/drivers.mjs';
import { LAUNCH, pick } from '../tests/page/lib/player-actions.mjs';

const [beforeExe, afterExe, ...rest] = process.argv.slice(2);
const option = (name, fallback) => { const i = rest.indexOf(name); return i < 0 ? fallback : rest[i + 1]; };
const ROUNDS = Number(option('--rounds', 5));
const BROWSERS = option('--browsers', 'chromium,firefox').split(',');
const SWITCH_ONLY = rest.includes('--switch-only');
if (!beforeExe || !afterExe) throw new Error('usage: node bench/page-audio.mjs BEFORE_EXE AFTER_EXE [--rounds N]');
const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = xs => `median ${median(xs).toFixed(3)} (${xs.map(x => x.toFixed(3)).join(', ')})`;

// Marks the page's first paint and the demo's first frame against the navigation's start, in ms.
function markFirsts() {
  window.benchFirsts = { paint: null, frame: null };
  new PerformanceObserver(list => {
    for (const e of list.getEntries()) if (e.name === 'first-contentful-paint' || e.name === 'first-paint') window.benchFirsts.paint ??= e.startTime;
  }).observe({ type: 'paint', buffered: true });
  document.addEventListener('loadeddata', e => {
    if (e.target.id !== 'v' || window.benchFirsts.frame !== null) return;
    const t = performance.now();
    if (e.target.requestVideoFrameCallback) e.target.requestVideoFrameCallback(now => { window.benchFirsts.frame ??= now; });
    setTimeout(() => { window.benchFirsts.frame ??= t; }, 1000);
  }, true);
}

async function firsts(kind, exe) {
  process.env.PELLAX_EXE = exe;
  const session = await startDriverSession(kind);
  try {
    const p = await session.open(LAUNCH, { beforeLoad: markFirsts });
    await p.waitFor(() => window.benchFirsts.paint !== null && window.benchFirsts.frame !== null, undefined, 20000);
    const got = await p.eval(() => window.benchFirsts);
    await p.close();
    return got;
  } finally {
    await session.stop();
  }
}

// Hears the element's own output until the high tone stands out; gives the
// time from the choice in ms, and the play position on either side of the switch
// (the old source's when the page gives the element the new one, the new one's first played).
const switchOnce = (p, high) => p.eval(async f => {
  const context = new AudioContext();
  await context.resume();
  // The position the old source had at the moment the page gave the element its new one.
  const track = { before: null, after: null };
  const given = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
  Object.defineProperty(v, 'src', { configurable: true, get: () => given.get.call(v), set: x => {
    track.before ??= v.currentTime;
    given.set.call(v, x);
  } });
  const src = v.currentSrc;
  const menu = document.getElementById('soundmenu');
  const t0 = performance.now();
  menu.value = '1';
  menu.dispatchEvent(new Event('change'));
  const highHeard = async () => {
    const stream = v.captureStream ? v.captureStream() : v.mozCaptureStream();
    if (stream.getAudioTracks().length === 0) {
      await new Promise(r => setTimeout(r, 20));
      return false;
    }
    const analyser = context.createAnalyser();
    analyser.fftSize = 2048;
    const node = context.createMediaStreamSource(stream);
    node.connect(analyser);
    await new Promise(r => setTimeout(r, 100));
    const bins = new Float32Array(analyser.frequencyBinCount);
    analyser.getFloatFrequencyData(bins);
    node.disconnect();
    const at = x => bins[Math.round(x / (context.sampleRate / analyser.fftSize))];
    return at(f) > at(440) + 20;
  };
  while (!(await highHeard() && v.currentSrc !== src)) if (performance.now() - t0 > 10000) return null;
  const ms = performance.now() - t0;
  await new Promise(r => setTimeout(r, 100));
  track.after = v.played.length ? v.played.start(v.played.length - 1) : NaN;
  await context.close();
  return { ms, before: track.before, after: track.after };
}, high);

async function remuxSwitches(kind, exe, clip) {
  process.env.PELLAX_EXE = exe;
  const session = await startDriverSession(kind, { soundDevice: true });
  fs.copyFileSync(clip, session.media.file('film.mp4'));
  const runs = [];
  // A round that fails ends the bench, but never leaves the launcher or the browser behind.
  try {
  for (let i = 0; i < ROUNDS; i++) {
    const p = await session.open(LAUNCH);
    await pick(session, p, 'film.mp4');
    await p.waitFor(() => !v.paused && v.currentTime > 1 && document.getElementById('soundmenu') && !document.getElementById('soundmenu').hidden, undefined, 20000);
    await p.eval(t => { v.currentTime = t; }, 20 + 7 * i);
    await p.waitFor(() => !v.seeking && !v.paused);
    await p.waitMs(1000);
    runs.push(await switchOnce(p, 1000));
    await p.close();
  }
  } finally {
    await session.stop();
  }
  return runs;
}

const clipDir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellax-bench-audio-'));
const clip = path.join(clipDir, 'film.mp4');
// 60 s of 1280 x 720 H.264 at 30 frames a second (a key frame each 2 s), an English 440 Hz and a French 1000 Hz AAC track.
ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=s=1280x720:r=30:d=60', '-f', 'lavfi', '-i', 'sine=f=440:d=60', '-f', 'lavfi', '-i', 'sine=f=1000:d=60',
  '-map', '0', '-map', '1', '-map', '2', '-c:v', 'libx264', '-preset', 'veryfast', '-g', '60', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
  '-metadata:s:a:0', 'language=eng', '-metadata:s:a:1', 'language=fre', clip]);
for (const kind of BROWSERS) {
  const paint = { before: [], after: [] }, frame = { before: [], after: [] };
  for (let i = 0; i < (SWITCH_ONLY ? 0 : ROUNDS); i++) {
    // Every other round the other order, so that a busy spell meets both.
    for (const side of i % 2 ? ['after', 'before'] : ['before', 'after']) {
      const got = await firsts(kind, side === 'before' ? beforeExe : afterExe);
      paint[side].push(got.paint);
      frame[side].push(got.frame);
    }
  }
  for (const [name, m] of SWITCH_ONLY ? [] : [['first paint', paint], ['demo first frame', frame]]) {
    console.log(`${kind} ${name} before (ms): ${fmt(m.before)}`);
    console.log(`${kind} ${name} after  (ms): ${fmt(m.after)}  ratio ${(median(m.after) / median(m.before)).toFixed(3)}`);
  }
  const runs = await remuxSwitches(kind, afterExe, clip);
  const ok = runs.filter(Boolean);
  console.log(`${kind} remux switch: new track heard after (ms): ${fmt(ok.map(r => r.ms))}${ok.length < runs.length ? `, ${runs.length - ok.length} not heard within 10 s` : ''}`);
  console.log(`${kind} remux switch: position jump (s): ${fmt(ok.map(r => Math.abs(r.after - r.before)))}`);
}
fs.rmSync(clipDir, { recursive: true, force: true });
