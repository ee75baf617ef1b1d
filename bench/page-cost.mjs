// What the player page costs the browser: CPU of the whole browser's process
// tree with the page idle (video paused) and with a 720p clip playing, against
// a bare <video> page playing the same clip, and the renderer's memory after
// each of the 100 skins. Run by bench/page-cost.sh, which builds the launcher and
// makes the clip; see bench/PAGE.md for the method and the figures.
//
// node bench/page-cost.mjs EXE CLIP [options]
//   --seconds N   length of each CPU window (default 20)
//   --rounds N    rounds of each case, interleaved (default 3)
//   --cases LIST  comma-separated among chromium-idle, chromium-play,
//                 chromium-bare, firefox-idle, firefox-play, firefox-bare,
//                 chromium-memory (default these), and chromium-bare-stage,
//                 firefox-bare-stage: the bare page with the video drawn as
//                 large as the player's stage draws it (1348 x 758 px), and
//                 chromium-bare-idle, firefox-bare-idle: that page paused
//   --headful     windows on the display in DISPLAY (else headless)
// Environment: BENCH_CPUS, a CPU list (as taskset takes it, e.g. 12-14) the
// browsers under measurement are held to, apart from the rest of a shared
// machine. For finding where the cost lies: BENCH_EVAL, a script run in the
// measured page before each CPU window; BENCH_CHROMIUM_ARGS, more Chromium
// switches; BENCH_GC=1, a forced garbage collection before the 30 s memory
// reading.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { chromiumPath, onPath, startServer } from '../tests/page/lib/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../tests/page/package.json'));
const { chromium } = require('playwright-core');
const puppeteer = require('puppeteer-core');

const [exe, clipFile, ...rest] = process.argv.slice(2);
const option = (name, fallback) => { const i = rest.indexOf(name); return i < 0 ? fallback : rest[i + 1]; };
const SECONDS = Number(option('--seconds', 20));
const ROUNDS = Number(option('--rounds', 3));
const HEADFUL = rest.includes('--headful');
const CASES = option('--cases', 'chromium-idle,chromium-play,chromium-bare,firefox-idle,firefox-play,firefox-bare,chromium-memory').split(',');
const TICKS = 100; // clock ticks a second in /proc (USER_HZ)
const sleep = ms => new Promise(r => setTimeout(r, ms));

// The browser's executable, started through taskset when BENCH_CPUS holds the
// browser to some CPUs: a one-line script that execs it, so that the browser
// keeps the script's pid and every process it starts inherits the CPUs.
let pinDir = null;
function pinned(executable) {
  const cpus = process.env.BENCH_CPUS;
  if (!cpus) return executable;
  pinDir ||= fs.mkdtempSync(path.join(os.tmpdir(), 'pellax-bench-cpus-'));
  const script = path.join(pinDir, path.basename(executable));
  fs.writeFileSync(script, `#!/bin/sh\nexec taskset -c ${cpus} ${executable} "$@"\n`, { mode: 0o755 });
  return script;
}

// Serves the clip (with single ranges) and the bare page on 127.0.0.1.
function startClipServer() {
  const clip = fs.readFileSync(clipFile);
  const bare = '<!doctype html><meta charset=utf-8><title>bare</title><video src="/clip.mp4" controls muted autoplay loop playsinline></video>';
  const server = http.createServer((req, res) => {
    if (req.url === '/bare.html') return res.end(bare);
    if (req.url === '/bare-stage.html' || req.url === '/bare-idle.html') return res.end(bare.replace('<video ', '<video style="width:1348px;height:758px" '));
    if (req.url !== '/clip.mp4') { res.statusCode = 404; return res.end(); }
    const m = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
    const headers = { 'content-type': 'video/mp4', 'accept-ranges': 'bytes' };
    if (!m) { res.writeHead(200, { ...headers, 'content-length': clip.length }); return res.end(clip); }
    const start = m[1] === '' ? clip.length - Number(m[2]) : Number(m[1]);
    const end = m[1] === '' || m[2] === '' ? clip.length - 1 : Math.min(Number(m[2]), clip.length - 1);
    res.writeHead(206, { ...headers, 'content-length': end - start + 1, 'content-range': `bytes ${start}-${end}/${clip.length}` });
    res.end(clip.subarray(start, end + 1));
  });
  return new Promise(r => server.listen(0, '127.0.0.1', () => r({ origin: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() })));
}

// The pids of a process and all its descendants, from /proc.
function processTree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch { /* gone */ }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) || []));
  return out;
}

// The pids whose parent is pid.
function directChildren(pid) {
  return processTree(pid).filter(p => {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
    } catch { return false; }
  });
}

// CPU seconds used so far by a process tree: user and system time of each
// live process and of the children each has reaped.
function treeCpuSeconds(root) {
  let ticks = 0;
  for (const pid of processTree(root)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]);
    } catch { /* gone */ }
  }
  return ticks / TICKS;
}

// A browser of the kind, with every address off this machine unreachable and
// its cache on; gives { pid, open(url), close() }.
async function launch(kind) {
  if (kind === 'chromium') {
    const args = ['--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    args.push(...(process.env.BENCH_CHROMIUM_ARGS || '').split(' ').filter(Boolean));
    const before = new Set(directChildren(process.pid));
    const browser = await chromium.launch({ executablePath: pinned(chromiumPath()), headless: !HEADFUL, args });
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const started = directChildren(process.pid).filter(pid => !before.has(pid));
    if (started.length !== 1) throw new Error(`cannot tell the browser's process among ${started}`);
    return {
      pid: started[0],
      open: async url => { const p = await context.newPage(); await p.goto(url); return p; },
      close: () => browser.close(),
    };
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pellax-bench-'));
  const browser = await puppeteer.launch({
    browser: 'firefox', executablePath: pinned(process.env.FIREFOX || onPath('firefox-esr') || onPath('firefox')), headless: !HEADFUL, userDataDir: profile,
    extraPrefsFirefox: {
      'network.proxy.type': 1, 'network.proxy.http': '127.0.0.1', 'network.proxy.http_port': 9,
      'network.proxy.ssl': '127.0.0.1', 'network.proxy.ssl_port': 9,
    },
  });
  return {
    pid: browser.process().pid,
    open: async url => { const p = await browser.newPage(); await p.setViewport({ width: 1440, height: 900 }); await p.goto(url); return p; },
    close: async () => { await browser.close(); fs.rmSync(profile, { recursive: true, force: true }); },
  };
}

const waitUntil = async (page, fn, arg) => {
  for (let i = 0; i < 600; i++) {
    if (await page.evaluate(fn, arg)) return;
    await sleep(50);
  }
  throw new Error('timed out: ' + fn);
};

// Opens the launcher's page with its default skin, plays the clip through the
// address field and Load, and pauses it for the idle case.
async function launcherPage(browser, launcher, clip, state) {
  const page = await browser.open(launcher.launchUrl({ theme: 'github-dark', skin: 'coral_gravel' }));
  await page.evaluate(address => { url.value = address; load.click(); }, clip.origin + '/clip.mp4');
  await waitUntil(page, () => !v.paused && v.currentTime > 1);
  if (state === 'idle') await page.evaluate(() => v.pause());
  return page;
}

// One CPU window: % of one core the browser's whole tree used.
async function cpuCase(name, launcher, clip) {
  const [kind, ...words] = name.split('-');
  const state = words.join('-');
  const browser = await launch(kind);
  try {
    const bare = state.startsWith('bare');
    const page = bare ? await browser.open(`${clip.origin}/${state}.html`) : await launcherPage(browser, launcher, clip, state);
    if (bare) await waitUntil(page, () => { const x = document.querySelector('video'); return !x.paused && x.currentTime > 1; });
    if (state === 'bare-idle') await page.evaluate(() => document.querySelector('video').pause());
    if (process.env.BENCH_EVAL) await page.evaluate(process.env.BENCH_EVAL);
    await sleep(3000);
    const before = treeCpuSeconds(browser.pid);
    const started = performance.now();
    await sleep(SECONDS * 1000);
    const used = treeCpuSeconds(browser.pid) - before;
    const wall = (performance.now() - started) / 1000;
    const check = await page.evaluate(() => { const x = document.querySelector('video'); return { paused: x.paused, time: x.currentTime, frames: x.getVideoPlaybackQuality?.().totalVideoFrames }; });
    return { percent: 100 * used / wall, check };
  } finally {
    await browser.close();
  }
}

// Memory of a renderer process: resident and proportional set size, in MB.
function rendererMemory(rootPid) {
  let best = null;
  for (const pid of processTree(rootPid)) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = key => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(rollup)[1]);
      const m = { pid, rss: kb('Rss') / 1024, pss: kb('Pss') / 1024 };
      if (!best || m.pss > best.pss) best = m;
    } catch { /* gone */ }
  }
  return best;
}

// The renderer's memory with the default skin, then while the other 99 skins
// of the selector are chosen one after another, each waited for until the
// frame wears it: 5 s after the 30th, the 60th and the last (when all 100
// textures have been shown), 30 s after the last, and 5 s after a simulated
// memory-pressure signal (critical) to every process of the browser.
const MEMORY_CHECKPOINTS = [30, 60];
async function memoryCase(launcher) {
  const browser = await launch('chromium');
  try {
    const page = await browser.open(launcher.launchUrl({ theme: 'github-dark', skin: 'coral_gravel' }));
    await waitUntil(page, () => performance.getEntriesByType('resource').some(e => e.name.endsWith('/skins/coral_gravel.jpg') && e.responseEnd > 0));
    const skins = await page.evaluate(() => [...sk.options].map(o => o.value).filter(s => s && s !== 'coral_gravel'));
    await sleep(5000);
    const readings = { start: rendererMemory(browser.pid) };
    let peak = readings.start.pss;
    for (const [i, skin] of skins.entries()) {
      await page.evaluate(s => { sk.value = s; sk.onchange(); }, skin);
      await waitUntil(page, s => document.getElementById('playerframe').style.backgroundImage.includes(`/${s}.jpg`), skin);
      await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
      await sleep(300);
      peak = Math.max(peak, rendererMemory(browser.pid).pss);
      if (MEMORY_CHECKPOINTS.includes(i + 1)) { await sleep(5000); readings[i + 1] = rendererMemory(browser.pid); }
    }
    await sleep(5000);
    readings.end = rendererMemory(browser.pid);
    readings.skins = skins.length;
    await sleep(25000);
    const cdp = await page.context().newCDPSession(page);
    if (process.env.BENCH_GC) { await cdp.send('HeapProfiler.collectGarbage'); await sleep(3000); }
    readings.later = rendererMemory(browser.pid);
    await cdp.send('Memory.simulatePressureNotification', { level: 'critical' });
    await sleep(5000);
    readings.pressed = rendererMemory(browser.pid);
    return { ...readings, peak };
  } finally {
    await browser.close();
  }
}

const launcher = await startServer({ exe });
const clip = await startClipServer();
const results = {};
try {
  const cpuCases = CASES.filter(c => !c.endsWith('memory'));
  for (let round = 0; round < ROUNDS; round++) {
    // Every other round in the reverse order, so that a drift of the machine's
    // load over a round weighs on the cases alike.
    for (const name of round % 2 ? [...cpuCases].reverse() : cpuCases) {
      const r = await cpuCase(name, launcher, clip);
      (results[name] ||= []).push(r.percent);
      const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
      console.log(`round ${round + 1} ${name}: ${r.percent.toFixed(1)} % of a core, load average ${load} ${JSON.stringify(r.check)}`);
    }
    if (CASES.includes('chromium-memory')) {
      const m = await memoryCase(launcher);
      (results['chromium-memory'] ||= []).push(m);
      const mb = r => `RSS ${r.rss.toFixed(0)} PSS ${r.pss.toFixed(0)}`;
      console.log(`round ${round + 1} chromium-memory, renderer MB: start ${mb(m.start)}; `
        + MEMORY_CHECKPOINTS.map(n => `after ${n} skins ${mb(m[n])}; `).join('')
        + `after all ${m.skins + 1} ${mb(m.end)} (RSS ratio ${(m.end.rss / m.start.rss).toFixed(2)}, peak PSS ${m.peak.toFixed(0)}); `
        + `30 s later ${mb(m.later)}; after a memory-pressure signal ${mb(m.pressed)} (freed RSS ${(m.later.rss - m.pressed.rss).toFixed(0)})`);
    }
  }
} finally {
  clip.stop();
  await launcher.stop();
  if (pinDir) fs.rmSync(pinDir, { recursive: true, force: true });
}
const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`\nmedians over ${ROUNDS} rounds of ${SECONDS} s, ${HEADFUL ? 'headful' : 'headless'}:`);
for (const [name, xs] of Object.entries(results)) {
  if (name.endsWith('memory')) continue;
  console.log(`  ${name}: ${median(xs).toFixed(1)} % of a core (${xs.map(x => x.toFixed(1)).join(', ')})`);
}
// Ratios within each round, where the cases ran minutes apart at most, so
// that a busy spell of the shared machine meets both sides of a ratio.
for (const kind of ['chromium', 'firefox']) {
  for (const bare of ['bare', 'bare-stage']) {
    const play = results[`${kind}-play`], base = results[`${kind}-${bare}`];
    if (!play || !base) continue;
    const ratios = play.map((x, i) => x / base[i]);
    console.log(`  ${kind} play / ${bare}: median ${median(ratios).toFixed(2)} (${ratios.map(x => x.toFixed(2)).join(', ')})`);
  }
}
