// Shared machinery for driving the player page in headless Chromium:
// the built executable as the page server, a locally made stand-in clip,
// and request routing that keeps every test on this machine.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export const CLIP_HOST = 'https://test-videos.co.uk';
export const SINTEL_URL = CLIP_HOST + '/vids/sintel/mp4/h264/720/Sintel_720_10s_5MB.mp4';
export const JELLYFISH_URL = CLIP_HOST + '/vids/jellyfish/mp4/h264/720/Jellyfish_720_10s_5MB.mp4';
export const EMBED_ORIGIN = 'https://www.youtube-nocookie.com';
export const EMBED_STUB = '<!doctype html><title>embed stub</title><p>embed stub</p>';

export function exePath() {
  return process.env.PELLAX_EXE || path.join(REPO, 'build', 'pellax-marrowvale');
}

export function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const p = path.join(dir, name);
    try { fs.accessSync(p, fs.constants.X_OK); return p; } catch { /* next */ }
  }
  return null;
}

export function chromiumPath() {
  const p = process.env.CHROMIUM || onPath('chromium') || onPath('chromium-browser');
  if (!p) throw new Error('chromium not found: install it or set CHROMIUM');
  return p;
}

// A port that was free a moment ago: bind port 0 on loopback, read it, close.
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise(resolve => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.on('connect', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// Starts the executable as the page server and waits until it accepts
// connections. Resolves to { proc, port, launchUrl(query) , stop() }.
export async function startServer({ exe = exePath() } = {}) {
  if (!fs.existsSync(exe)) throw new Error(`executable not found: ${exe} (build it or set PELLAX_EXE)`);
  const port = await freePort();
  const proc = spawn(exe, ['--no-open', '--quiet', '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  proc.stdout.on('data', d => { output += d; });
  proc.stderr.on('data', d => { output += d; });
  let exited = null;
  proc.on('exit', code => { exited = code; });
  const deadline = Date.now() + 15000;
  while (!(await canConnect(port))) {
    if (exited !== null) throw new Error(`server exited with ${exited}: ${output}`);
    if (Date.now() > deadline) { process.kill(proc.pid); throw new Error('server did not start listening'); }
    await new Promise(r => setTimeout(r, 50));
  }
  return {
    proc,
    port,
    output: () => output,
    origin: `http://127.0.0.1:${port}`,
    // The launch URL as the executable builds it, with theme and skin keys.
    launchUrl({ theme = 'github-dark', skin = '' } = {}) {
      return `http://127.0.0.1:${port}/?theme=${theme}&skin=${skin}`;
    },
    stop() {
      if (exited === null) {
        const done = new Promise(r => proc.once('exit', r));
        process.kill(proc.pid);
        return done;
      }
      return Promise.resolve();
    },
  };
}

// A 10-second H.264 MP4 (moov atom first) made with ffmpeg in a fresh
// temporary folder. Returns { file, dir, remove() }.
export function makeStandInClip() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellax-clip-'));
  const file = path.join(dir, 'standin.mp4');
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc=size=1280x720:rate=25:duration=10',
    '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p',
    '-movflags', '+faststart', '-an', file,
  ], { stdio: ['ignore', 'ignore', 'inherit'] });
  return { file, dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Answers one request for the clip, honouring a single "bytes=a-b" range.
function fulfillClip(route, clip) {
  const range = route.request().headers()['range'];
  const total = clip.length;
  const headers = { 'content-type': 'video/mp4', 'accept-ranges': 'bytes', 'access-control-allow-origin': '*' };
  const m = range && /^bytes=(\d*)-(\d*)$/.exec(range.trim());
  if (!m || (m[1] === '' && m[2] === '')) return route.fulfill({ status: 200, headers, body: clip });
  let start, end;
  if (m[1] === '') { start = Math.max(0, total - Number(m[2])); end = total - 1; }
  else { start = Number(m[1]); end = m[2] === '' ? total - 1 : Math.min(Number(m[2]), total - 1); }
  if (start >= total || start > end) {
    return route.fulfill({ status: 416, headers: { ...headers, 'content-range': `bytes */${total}` }, body: '' });
  }
  return route.fulfill({
    status: 206,
    headers: { ...headers, 'content-range': `bytes ${start}-${end}/${total}` },
    body: clip.subarray(start, end + 1),
  });
}

// A copy of the executable in a fresh temporary folder with an empty skins
// folder beside it, where the server looks for skin photos. Returns
// { exe, skins, remove() }.
export function copyLauncherWithSkins() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellax-skins-'));
  const exe = path.join(dir, path.basename(exePath()));
  fs.copyFileSync(exePath(), exe);
  fs.chmodSync(exe, 0o755);
  const skins = path.join(dir, 'skins');
  fs.mkdirSync(skins);
  return { exe, skins, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Writes a 16x16 JPEG of one colour (an ffmpeg colour name or 0xRRGGBB).
export function makePhoto(file, colour) {
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `color=c=${colour}:s=16x16`, '-frames:v', '1', file,
  ], { stdio: ['ignore', 'ignore', 'inherit'] });
}

// Routes every request that leaves 127.0.0.1: the two clip addresses get the
// stand-in clip, the embed host a stub page, and anything else is aborted and
// recorded in the returned list (which a test expects to stay empty).
export async function routeOutside(context, clipFile) {
  const clip = fs.readFileSync(clipFile);
  const foreign = [];
  const clipRequests = [];
  const embedRequests = [];
  await context.route(url => url.hostname !== '127.0.0.1', route => {
    const url = route.request().url();
    const bare = url.split('#')[0];
    if (bare === SINTEL_URL || bare === JELLYFISH_URL) {
      clipRequests.push(bare);
      return fulfillClip(route, clip);
    }
    if (url.startsWith(EMBED_ORIGIN + '/')) {
      embedRequests.push(url);
      return route.fulfill({ status: 200, contentType: 'text/html', body: EMBED_STUB });
    }
    foreign.push(url);
    return route.abort('blockedbyclient');
  });
  return { foreign, clipRequests, embedRequests };
}

export function launchBrowser() {
  const args = ['--disable-background-networking', '--disable-component-update', '--no-first-run',
    '--disable-gpu', '--disable-quic'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// Opens pages of one running server in fresh browser contexts with the
// outside routes in place. Each opened page records its page errors and the
// requests it sent to 127.0.0.1; close() fails when anything tried to leave
// the machine.
export function pageOpener({ browser, server, clipFile }) {
  return async function open(query = '', { width = 1440, height = 900, fakeClock = false, beforeLoad, contextOptions = {} } = {}) {
    const context = await browser.newContext({ viewport: { width, height }, ...contextOptions });
    const routes = await routeOutside(context, clipFile);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', e => errors.push(e.message));
    const local = [];
    context.on('request', r => { if (new URL(r.url()).hostname === '127.0.0.1') local.push(r.url()); });
    if (fakeClock) await page.clock.install();
    if (beforeLoad) await beforeLoad(page);
    await page.goto(server.origin + '/' + query);
    // An installed clock flows until paused; from here on only runFor() moves it.
    if (fakeClock) await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 100);
    return {
      page, context, routes, errors, local,
      async close() {
        await context.close();
        if (routes.foreign.length) throw new Error('requests left the machine: ' + routes.foreign.join(', '));
      },
    };
  };
}

// Everything a page run needs: the stand-in clip, a running server, a
// browser and an opener for its pages. stop() takes them down in reverse.
// With skins set, the server is a copy of the executable with an empty
// skins folder beside it (session.launcher.skins).
export async function startPageSession({ skins = false } = {}) {
  const session = { clip: makeStandInClip() };
  try {
    if (skins) session.launcher = copyLauncherWithSkins();
    session.server = await startServer(skins ? { exe: session.launcher.exe } : {});
    session.browser = await launchBrowser();
  } catch (e) {
    await stopPageSession(session);
    throw e;
  }
  session.open = pageOpener({ browser: session.browser, server: session.server, clipFile: session.clip.file });
  session.stop = () => stopPageSession(session);
  return session;
}

async function stopPageSession(session) {
  await session.browser?.close();
  await session.server?.stop();
  session.launcher?.remove();
  session.clip?.remove();
}
