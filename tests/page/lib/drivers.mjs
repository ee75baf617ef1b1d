// One small set of page actions over two drivers, so that the player's
// behaviour is tested in Chromium (playwright-core, by executablePath) and in
// Firefox (puppeteer-core over WebDriver BiDi, with Debian's firefox-esr).
// Every request that leaves 127.0.0.1 is answered by a stand-in or refused.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import puppeteer from 'puppeteer-core';
import { chromiumPath, EMBED_ORIGIN, EMBED_STUB, JELLYFISH_URL, onPath, SINTEL_URL, startServer } from './harness.mjs';

// Where stand-in media answer that the tests load by address.
export const MEDIA_ORIGIN = 'https://media.test';

function firefoxPath() {
  const p = process.env.FIREFOX || onPath('firefox-esr') || onPath('firefox');
  if (!p) throw new Error('firefox not found: install firefox-esr or set FIREFOX');
  return p;
}

// Runs ffmpeg quietly on args; with output 'pipe', gives what it writes to standard output.
export function ffmpeg(args, output = 'ignore') {
  return execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { stdio: ['ignore', output, 'inherit'], maxBuffer: 1 << 26 });
}

// A WebM clip of one colour with a tone (VP8 and Opus play in both browsers).
function makeClip(file, { colour, seconds, tone, size = '320x180' }) {
  ffmpeg(['-f', 'lavfi', '-i', `color=c=${colour}:s=${size}:r=10:d=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=${tone}:duration=${seconds}`,
    '-c:v', 'libvpx', '-b:v', '200k', '-c:a', 'libopus', '-shortest', file]);
}

// SubRip as editors write it: a byte-order mark, CRLF line ends, commas before the milliseconds.
export const SRT_TEXT = '\uFEFF1\r\n00:00:00,500 --> 00:00:04,000\r\nFirst line from SubRip\r\n\r\n'
  + '2\r\n00:00:05,250 --> 00:00:09,000\r\nSecond line, <i>slanted</i>\r\n\r\n';
export const VTT_TEXT = 'WEBVTT\n\n00:01.000 --> 00:03.000\nWebVTT cue one\n\n00:06.000 --> 00:08.000\nWebVTT cue two\n';

// The stand-in media in a fresh folder: clip a (red, 30 s, with sound), clip b
// (blue, 6 s), the demo's stand-in (green), a green clip wider than any screen (3.2 : 1), a 12 s MP3, subtitles, a text file named .mp4
// and a busy mid-tone texture for the skins.
export function makeMedia() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellax-media-'));
  const file = name => path.join(dir, name);
  makeClip(file('a.webm'), { colour: 'red', seconds: 30, tone: 440 });
  makeClip(file('b.webm'), { colour: 'blue', seconds: 6, tone: 660 });
  makeClip(file('demo.webm'), { colour: 'green', seconds: 10, tone: 330 });
  makeClip(file('wide.webm'), { colour: 'green', seconds: 10, tone: 330, size: '480x150' });
  ffmpeg(['-f', 'lavfi', '-i', 'color=c=gray:s=768x768', '-vf', 'noise=alls=100:allf=u', '-frames:v', '1', file('texture.png')]);
  ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=550:duration=12:sample_rate=48000', '-c:a', 'libmp3lame', '-b:a', '64k', file('song.mp3')]);
  fs.writeFileSync(file('subs.srt'), SRT_TEXT);
  fs.writeFileSync(file('subs.vtt'), VTT_TEXT);
  fs.writeFileSync(file('notes.mp4'), 'These are notes, not a video.\n');
  const bytes = name => fs.readFileSync(file(name));
  return { dir, file, bytes, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Decides the answer to one request: { status, type, body } or 'continue'
// or 'abort'. Addresses of MEDIA_ORIGIN come from the session's table, where
// a function value may hold the answer back (it resolves to the answer).
function answerFor(url, session) {
  const bare = url.split('#')[0];
  const u = new URL(bare);
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return 'continue';
  if (u.hostname === '127.0.0.1') {
    if (session.texture && u.pathname.startsWith('/skins/')) return { status: 200, type: 'image/png', body: session.media.bytes('texture.png') };
    return 'continue';
  }
  if (bare === SINTEL_URL || bare === JELLYFISH_URL) {
    // A session can take the demo's host off the network, as when the machine is offline.
    if (session.demoOffline) return 'abort';
    return { status: 200, type: 'video/webm', body: session.media.bytes('demo.webm') };
  }
  if (bare.startsWith(EMBED_ORIGIN + '/')) return { status: 200, type: 'text/html', body: EMBED_STUB };
  if (u.origin === MEDIA_ORIGIN && Object.hasOwn(session.served, u.pathname)) return session.served[u.pathname];
  session.foreign.push(url);
  return 'abort';
}

const CORS = { 'access-control-allow-origin': '*' };

// The actions a test uses, the same in both browsers.
function wrapPage(kind, page, errors) {
  const pw = kind === 'chromium';
  return {
    kind, raw: page, errors,
    eval: (fn, arg) => page.evaluate(fn, arg),
    waitFor: (fn, arg, timeout = 15000) => (pw ? page.waitForFunction(fn, arg, { timeout, polling: 50 })
      : page.waitForFunction(fn, { timeout, polling: 50 }, arg)),
    // A key, or Shift with a key as "Shift+N".
    press: async key => {
      if (pw) return page.keyboard.press(key === ' ' ? 'Space' : key);
      const shifted = /^Shift\+(.+)$/.exec(key);
      if (!shifted) return page.keyboard.press(key);
      await page.keyboard.down('Shift');
      await page.keyboard.press(shifted[1]);
      await page.keyboard.up('Shift');
    },
    type: text => page.keyboard.type(text),
    click: selector => page.click(selector),
    select: (selector, value) => (pw ? page.selectOption(selector, value) : page.select(selector, value)),
    mouseClick: (x, y) => page.mouse.click(x, y),
    focus: selector => page.focus(selector),
    setFiles: async (selector, files) => {
      if (pw) return page.setInputFiles(selector, files);
      const input = await page.$(selector);
      return input.uploadFile(...files);
    },
    screenshot: () => page.screenshot({ fullPage: true }),
    reload: () => page.reload(),
    waitMs: ms => new Promise(r => setTimeout(r, ms)),
  };
}

// Starts the server, makes the media and launches one browser. The session's
// open(query, options) gives a wrapped page in a fresh browser context. With
// reducedMotion the browser reports that the system asks for reduced motion;
// with soundDevice Firefox gets a stand-in sound device (headless, it has none,
// and its audio contexts never run without one); chromiumFeatures, web platform
// features Chromium turns on (as --enable-blink-features takes them).
export async function startDriverSession(kind, { reducedMotion = false, soundDevice = false, chromiumFeatures = '' } = {}) {
  const session = { kind, served: {}, texture: false, demoOffline: false, reducedMotion, foreign: [], media: makeMedia() };
  try {
    session.server = await startServer();
    if (kind === 'chromium') {
      const args = ['--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-gpu', '--disable-quic'];
      if (process.getuid?.() === 0) args.push('--no-sandbox');
      if (chromiumFeatures) args.push('--enable-blink-features=' + chromiumFeatures);
      session.browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
    } else {
      session.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pellax-firefox-'));
      session.browser = await puppeteer.launch({
        browser: 'firefox', executablePath: firefoxPath(), headless: true, userDataDir: session.profile,
        extraPrefsFirefox: {
          'media.autoplay.block-webaudio': false, 'full-screen-api.allow-trusted-requests-only': false,
          // A download (a saved frame) goes into the profile, without the panel that would take the keys.
          'browser.download.folderList': 2, 'browser.download.dir': path.join(session.profile, 'downloads'), 'browser.download.alwaysOpenPanel': false,
          ...(reducedMotion ? { 'ui.prefersReducedMotion': 1 } : {}),
          ...(soundDevice ? { 'media.cubeb.force_mock_context': true } : {}),
        },
      });
    }
  } catch (e) {
    await stopDriverSession(session);
    throw e;
  }
  session.open = (query, options) => openPage(session, query, options);
  session.stop = () => stopDriverSession(session);
  return session;
}

// A media answer cut to a single "bytes=a-b" range, so that seeking works as with a real server.
function ranged(a, range) {
  const m = range && /^bytes=(\d*)-(\d*)$/.exec(range.trim());
  if (a.status !== 200 || !a.type.startsWith('video/') || !m || (m[1] === '' && m[2] === '')) return a;
  const total = a.body.length;
  const start = m[1] === '' ? Math.max(0, total - Number(m[2])) : Number(m[1]);
  const end = m[1] === '' || m[2] === '' ? total - 1 : Math.min(Number(m[2]), total - 1);
  if (start >= total || start > end) return { status: 416, type: a.type, body: Buffer.alloc(0), headers: { 'content-range': `bytes */${total}` } };
  return { status: 206, type: a.type, body: a.body.subarray(start, end + 1), headers: { 'content-range': `bytes ${start}-${end}/${total}` } };
}

async function fulfil(kind, request, answer, range) {
  const given = await answer;
  if (given === 'continue') return request.continue();
  if (given === 'abort') return request.abort('blockedbyclient');
  const a = ranged(given, range);
  const headers = { ...CORS, ...(a.headers || {}), ...(a.type.startsWith('video/') ? { 'accept-ranges': 'bytes' } : {}) };
  if (kind === 'chromium') return request.fulfill({ status: a.status, headers: { ...headers, 'content-type': a.type }, body: a.body });
  return request.respond({ status: a.status, headers, contentType: a.type, body: a.body });
}

async function openPage(session, query = '', { width = 1440, height = 900, beforeLoad, beforeLoadArg } = {}) {
  const { kind, browser } = session;
  const errors = [];
  let context, page;
  const answer = url => {
    const a = answerFor(url, session);
    return typeof a === 'function' ? a() : a;
  };
  if (kind === 'chromium') {
    context = await browser.newContext({ viewport: { width, height }, reducedMotion: session.reducedMotion ? 'reduce' : 'no-preference' });
    await context.route(() => true, route => fulfil(kind, route, answer(route.request().url()), route.request().headers()['range']));
    page = await context.newPage();
    page.on('pageerror', e => errors.push(e.message));
  } else {
    context = await browser.createBrowserContext();
    page = await context.newPage();
    await page.setViewport({ width, height });
    await page.setRequestInterception(true);
    page.on('request', r => {
      if (r.isInterceptResolutionHandled()) return;
      fulfil(kind, r, answer(r.url()), r.headers()['range']).catch(() => {});
    });
    page.on('pageerror', e => errors.push(e.message));
  }
  const wrapped = wrapPage(kind, page, errors);
  if (beforeLoad) {
    if (kind === 'chromium') await page.addInitScript(beforeLoad, beforeLoadArg);
    else await page.evaluateOnNewDocument(beforeLoad, beforeLoadArg);
  }
  await page.goto(session.server.origin + '/' + query);
  wrapped.close = async () => {
    await context.close();
    if (session.foreign.length) throw new Error('requests left the machine: ' + session.foreign.join(', '));
  };
  return wrapped;
}

async function stopDriverSession(session) {
  await session.browser?.close().catch(() => {});
  await session.server?.stop();
  session.media?.remove();
  if (session.profile) fs.rmSync(session.profile, { recursive: true, force: true });
}
