// How fast the player page reads a long film's own subtitles, and what memory it takes for them:
// a 2-hour Matroska film of about 4 GB with two SubRip tracks is made (a sparse file: ffmpeg's
// small film with each cluster padded inside by a Void element of zeros, so that the page reads
// the whole 4 GB as it would a real film's picture), picked in the page, and timed from the pick
// to the first cue in the shown track, to the first cue on screen and to the last cue read; the
// renderer's memory is read before the pick and every 250 ms after it. See bench/PAGE.md.
//
// node bench/page-subtitles.mjs EXE [--browsers chromium,firefox] [--gigabytes N] [--rounds N] [--no-index]
//   --no-index  the film without an index of its subtitle blocks: the page then reads every cluster
//   --no-subtitles  the same film without its subtitle tracks: what playing it costs alone
// Memory is read for at least 10 s after the pick, and until every cue is read.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { chromiumPath, onPath, startServer } from '../tests/page/lib/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../tests/page/package.json'));
const { chromium } = require('playwright-core');
const puppeteer = require('puppeteer-core');

const [exe, ...rest] = process.argv.slice(2);
const option = (name, fallback) => { const i = rest.indexOf(name); return i < 0 ? fallback : rest[i + 1]; };
const BROWSERS = option('--browsers', 'chromium,firefox').split(',');
const GIGABYTES = Number(option('--gigabytes', 4));
const ROUNDS = Number(option('--rounds', 3));
const INDEX = !rest.includes('--no-index');
const SUBTITLES = !rest.includes('--no-subtitles');
const HOURS = 2, CUE_EVERY = 4;
const CUES = HOURS * 3600 / CUE_EVERY;
const sleep = ms => new Promise(r => setTimeout(r, ms));

// SubRip of a cue every CUE_EVERY seconds over the film, the first at 0 s.
function srt(word) {
  const t = s => `${String(Math.floor(s / 3600)).padStart(2, '0')}:${String(Math.floor(s / 60) % 60).padStart(2, '0')}:${String(s % 60).padStart(2, '0')},000`;
  let out = '';
  for (let i = 0; i < CUES; i++) out += `${i + 1}\n${t(i * CUE_EVERY)} --> ${t(i * CUE_EVERY + 3)}\n${word} ${i + 1}\n\n`;
  return out;
}

// An EBML size in eight bytes.
const size8 = n => { const b = Buffer.alloc(8); b.writeBigUInt64BE(1n << 56n | BigInt(n)); return b; };
// An element's id and size at an offset: { id, idLen, size (-1 unknown), sizeLen }.
function element(buf, o) {
  const b = buf[o], idLen = b >= 128 ? 1 : b >= 64 ? 2 : b >= 32 ? 3 : 4;
  const id = buf.readUIntBE(o, idLen), first = buf[o + idLen];
  let sizeLen = 1;
  while (!(first & (0x80 >> (sizeLen - 1)))) sizeLen++;
  let size = first & (0xff >> sizeLen), unknown = size === (0xff >> sizeLen);
  for (let i = 1; i < sizeLen; i++) { size = size * 256 + buf[o + idLen + i]; unknown &&= buf[o + idLen + i] === 255; }
  return { id, idLen, size: unknown ? -1 : size, sizeLen };
}

// An EBML element with an id of its bytes, an eight-byte size and its content.
const el = (id, ...content) => { const body = Buffer.concat(content); return Buffer.concat([Buffer.from(id, 'hex'), size8(body.length), body]); };
const uint8 = n => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); return b; };
// The film: ffmpeg writes it to a pipe (no seek head positions, no index, the segment of unknown
// size), then each cluster gets a Void element of zeros inside it (a hole of the sparse file).
// With index, a seek head at the segment's start points to the info, the tracks and an index at
// the end that places every subtitle block (as muxers write one); without, the page walks the clusters.
function makeFilm(dir, index, subtitles) {
  fs.writeFileSync(path.join(dir, 'en.srt'), srt('English'));
  fs.writeFileSync(path.join(dir, 'fr.srt'), srt('Français'));
  const tracks = subtitles ? ['-i', path.join(dir, 'en.srt'), '-i', path.join(dir, 'fr.srt'), '-map', '0', '-map', '1', '-map', '2', '-c:s', 'srt',
    '-metadata:s:s:0', 'language=eng', '-metadata:s:s:1', 'language=fre', '-disposition:s:0', 'default'] : ['-map', '0'];
  const small = execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', `color=c=red:s=64x36:r=1:d=${HOURS * 3600}`,
    ...tracks, '-c:v', 'libvpx', '-b:v', '10k', '-g', '5', '-cluster_time_limit', '5000', '-f', 'matroska', 'pipe:1'], { maxBuffer: 1 << 30 });
  const header = element(small, 0), segment = element(small, header.idLen + header.sizeLen + header.size);
  const segmentAt = header.idLen + header.sizeLen + header.size + segment.idLen + segment.sizeLen;
  const top = [];
  for (let o = segmentAt; o < small.length;) {
    const e = element(small, o);
    top.push({ ...e, at: o });
    o += e.idLen + e.sizeLen + e.size;
  }
  const clusters = top.filter(e => e.id === 0x1F43B675);
  const pad = Math.floor((GIGABYTES * 2 ** 30 - small.length) / clusters.length) - 9;
  const file = path.join(dir, index ? 'film.mkv' : 'film-unindexed.mkv'), fd = fs.openSync(file, 'w');
  let out = 0;
  const write = b => { fs.writeSync(fd, b, 0, b.length, out); out += b.length; };
  write(small.subarray(0, segmentAt));
  const segmentStart = out, places = {}, points = [];
  const seekHead = () => el('114D9B74', ...['1549A966', '1654AE6B', '1C53BB6B'].map(id => el('4DBB', el('53AB', Buffer.from(id, 'hex')), el('53AC', uint8(places[id] || 0)))));
  if (index) write(seekHead());
  for (const e of top) {
    const body = small.subarray(e.at + e.idLen + e.sizeLen, e.at + e.idLen + e.sizeLen + e.size);
    if (e.id === 0x1549A966) places['1549A966'] = out - segmentStart;
    if (e.id === 0x1654AE6B) places['1654AE6B'] = out - segmentStart;
    if (e.id !== 0x1F43B675) { write(small.subarray(e.at, e.at + e.idLen + e.sizeLen + e.size)); continue; }
    // The subtitle blocks (tracks 2 and 3) of the cluster: their times and places in it.
    let base = 0;
    for (let o = 0; o < body.length;) {
      const c = element(body, o), content = o + c.idLen + c.sizeLen;
      if (c.id === 0xE7) base = body.readUIntBE(content, c.size);
      const block = c.id === 0xA3 ? content : c.id === 0xA0 ? content + element(body, content).idLen + element(body, content).sizeLen : -1;
      if (block >= 0 && (body[block] & 0x7f) !== 1) points.push({ time: base + body.readInt16BE(block + 1), track: body[block] & 0x7f, cluster: out - segmentStart, relative: o });
      o = content + c.size;
    }
    write(Buffer.concat([Buffer.from([0x1F, 0x43, 0xB6, 0x75]), size8(body.length + 9 + pad), body, Buffer.from([0xEC]), size8(pad)]));
    out += pad;
  }
  if (index) {
    places['1C53BB6B'] = out - segmentStart;
    write(el('1C53BB6B', ...points.map(p => el('BB', el('B3', uint8(p.time)), el('B7', el('F7', Buffer.from([p.track])), el('F1', uint8(p.cluster)), el('F0', uint8(p.relative)))))));
    fs.writeSync(fd, seekHead(), 0, seekHead().length, segmentStart);
  }
  fs.ftruncateSync(fd, out);
  fs.closeSync(fd);
  return { file, bytes: out, clusters: clusters.length, indexed: index ? points.length : 0 };
}

// The pids of a process and all its descendants, from /proc.
function processTree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc').filter(n => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8'), ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch { /* gone */ }
  }
  const out = [], todo = [root];
  while (todo.length) { const p = todo.pop(); out.push(p); todo.push(...(children.get(p) || [])); }
  return out;
}
// The proportional set size (MB) of the largest page process (Chromium's renderer, Firefox's content process).
function pageMemory(rootPid) {
  let most = 0;
  for (const pid of processTree(rootPid)) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmd.includes('--type=renderer') && !cmd.includes('-contentproc')) continue;
      const m = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) most = Math.max(most, Number(m[1]) / 1024);
    } catch { /* gone */ }
  }
  return most;
}

async function launch(kind) {
  if (kind === 'chromium') {
    const args = ['--no-first-run', '--disable-gpu', '--disable-background-networking'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const before = new Set(processTree(process.pid));
    const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
    const root = processTree(process.pid).find(p => !before.has(p) && fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('chrom'));
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    // The demo clip's host is off this machine: refused.
    await context.route(url => !url.hostname.startsWith('127.'), route => route.abort());
    const page = await context.newPage();
    return { pid: root, page, setFiles: (sel, f) => page.setInputFiles(sel, f), eval: (fn, a) => page.evaluate(fn, a), close: () => browser.close() };
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pellax-bench-firefox-'));
  const browser = await puppeteer.launch({ browser: 'firefox', executablePath: process.env.FIREFOX || onPath('firefox-esr') || onPath('firefox'), headless: true, userDataDir: profile,
    extraPrefsFirefox: { 'network.proxy.type': 1, 'network.proxy.http': '127.0.0.1', 'network.proxy.http_port': 9, 'network.proxy.ssl': '127.0.0.1', 'network.proxy.ssl_port': 9 } });
  const page = await browser.newPage();
  await page.setViewport({ width: 1440, height: 900 });
  return {
    pid: browser.process().pid, page,
    setFiles: async (sel, f) => (await page.$(sel)).uploadFile(...f), eval: (fn, a) => page.evaluate(fn, a),
    close: async () => { await browser.close(); fs.rmSync(profile, { recursive: true, force: true }); },
  };
}

// One pick of the film in a fresh browser: seconds to the first cue in the shown track, to the first
// on screen, to every cue; memory (MB) before the pick and its peak above that.
async function round(kind, launcher, film) {
  const b = await launch(kind);
  try {
    await b.page.goto(launcher.origin + '/?theme=github-dark&skin=none');
    await sleep(3000);
    const start = pageMemory(b.pid);
    await b.eval(total => {
      const m = { t0: performance.now(), first: null, shown: null, all: null };
      window.benchSubs = m;
      const tick = () => {
        const tracks = [...document.getElementById('v').textTracks], on = tracks.find(t => t.mode === 'showing'), now = performance.now();
        if (m.first === null && on && on.cues && on.cues.length > 0) m.first = now - m.t0;
        if (m.shown === null && on && on.activeCues && on.activeCues.length > 0) m.shown = now - m.t0;
        if (m.all === null && tracks.reduce((n, t) => n + (t.cues ? t.cues.length : 0), 0) >= total) m.all = now - m.t0;
        if (m.all === null || m.shown === null) setTimeout(tick, 10);
      };
      tick();
    }, SUBTITLES ? 2 * CUES : 0);
    let peak = start;
    const setting = b.setFiles('#file', [film.file]);
    const deadline = Date.now() + 120000, least = Date.now() + 10000;
    let m;
    do {
      await sleep(250);
      peak = Math.max(peak, pageMemory(b.pid));
      m = await b.eval(() => window.benchSubs);
    } while ((m.all === null || Date.now() < least) && Date.now() < deadline);
    await setting;
    await sleep(2000);
    const after = pageMemory(b.pid);
    const s = x => x === null ? null : Math.round(x) / 1000;
    return { kind, first: s(m.first), shown: s(m.shown), all: s(m.all), start: Math.round(start), peakAbove: Math.round(peak - start), afterAbove: Math.round(after - start) };
  } finally {
    await b.close();
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellax-bench-subs-'));
const launcher = await startServer({ exe });
try {
  const film = makeFilm(dir, INDEX, SUBTITLES);
  console.log(`film: ${(film.bytes / 2 ** 30).toFixed(2)} GiB, ${film.clusters} clusters, ${HOURS} h, two tracks of ${CUES} cues, ${film.indexed} indexed (disk used: ${execFileSync('du', ['-h', film.file]).toString().split('\t')[0]})`);
  for (let r = 0; r < ROUNDS; r++) {
    for (const kind of BROWSERS) console.log(JSON.stringify(await round(kind, launcher, film)));
  }
} finally {
  await launcher.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
