// Skin photos and textures from the browser's cache, run in one browser: the
// page is reached through a counting stand-in in front of the launcher, so
// that the test sees every answer the launcher gives; the browser runs with
// its cache on (no request interception) and every address off this machine
// unreachable.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import puppeteer from 'puppeteer-core';
import { chromiumPath, copyLauncherWithSkins, makePhoto, onPath, startServer } from './harness.mjs';

// A stand-in in front of the launcher on port upstream: passes each request
// on with the launcher's own Host, records [path, status, body bytes] of each
// answer, and holds the answers of paths given to hold() until released.
function startCountingProxy(upstream) {
  const answers = [];
  const held = new Map();
  const server = http.createServer((req, res) => {
    const headers = { ...req.headers, host: `127.0.0.1:${upstream}` };
    const ask = http.request({ host: '127.0.0.1', port: upstream, method: req.method, path: req.url, headers, agent: false }, up => {
      const chunks = [];
      up.on('data', c => chunks.push(c));
      up.on('end', async () => {
        const body = Buffer.concat(chunks);
        answers.push([req.url.split('?')[0], up.statusCode, body.length]);
        await held.get(req.url)?.promise;
        const out = { ...up.headers };
        delete out.connection;
        res.writeHead(up.statusCode, out);
        res.end(body);
      });
    });
    ask.on('error', () => res.destroy());
    req.pipe(ask);
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve({
    origin: `http://127.0.0.1:${server.address().port}`,
    answers,
    // Holds the answer to path until the returned function is called.
    hold(p) {
      let release;
      const promise = new Promise(r => { release = r; });
      held.set(p, { promise });
      return () => { held.delete(p); release(); };
    },
    stop: () => new Promise(r => { server.closeAllConnections(); server.close(r); }),
  })));
}

// A browser with its cache on in which no address off this machine resolves.
async function launchCachingBrowser(kind, profile) {
  if (kind === 'chromium') {
    const args = ['--no-first-run', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
  }
  // Every address that is not local goes to a proxy on the closed port 9.
  return puppeteer.launch({
    browser: 'firefox', executablePath: process.env.FIREFOX || onPath('firefox-esr') || onPath('firefox'),
    headless: true, userDataDir: profile,
    extraPrefsFirefox: {
      'network.proxy.type': 1, 'network.proxy.http': '127.0.0.1', 'network.proxy.http_port': 9,
      'network.proxy.ssl': '127.0.0.1', 'network.proxy.ssl_port': 9, 'network.proxy.allow_hijacking_localhost': false,
    },
  });
}

// Opens the page in a fresh context; beforeLoad runs in the page before its own scripts.
async function openPage(kind, browser, url, beforeLoad) {
  const context = kind === 'chromium' ? await browser.newContext({ viewport: { width: 1440, height: 900 } })
    : await browser.createBrowserContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(e.message));
  if (kind !== 'chromium') await page.setViewport({ width: 1440, height: 900 });
  if (beforeLoad) {
    if (kind === 'chromium') await page.addInitScript(beforeLoad);
    else await page.evaluateOnNewDocument(beforeLoad);
  }
  await page.goto(url);
  const waitFor = (fn, arg) => (kind === 'chromium' ? page.waitForFunction(fn, arg, { timeout: 15000, polling: 50 })
    : page.waitForFunction(fn, { timeout: 15000, polling: 50 }, arg));
  return { page, errors, waitFor, eval: (fn, arg) => page.evaluate(fn, arg), close: () => context.close() };
}

// The centre pixel of the frame's background image, as the browser decodes it.
const shownColour = () => new Promise(resolve => {
  const m = /url\("(.*)"\)/.exec(getComputedStyle(document.getElementById('playerframe')).backgroundImage);
  const img = new Image();
  img.onload = () => {
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    resolve([...g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3)]);
  };
  img.onerror = () => resolve(null);
  img.src = m[1];
});

const choose = (p, skin) => p.eval(s => { sk.value = s; sk.onchange(); }, skin);

export function skinCache(kind) {
  let launcher, server, proxy, browser;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pellax-cache-'));
  before(async () => {
    launcher = copyLauncherWithSkins();
    server = await startServer({ exe: launcher.exe });
    proxy = await startCountingProxy(server.port);
    browser = await launchCachingBrowser(kind, profile);
  });
  after(async () => {
    await browser?.close();
    await proxy?.stop();
    await server?.stop();
    launcher?.remove();
    fs.rmSync(profile, { recursive: true, force: true });
  });
  // The launcher's answers to one skin's path since the count given.
  const answersFor = (skin, since = 0) => proxy.answers.slice(since).filter(([p]) => p === `/skins/${skin}.jpg`);

  test(`${kind}: a skin chosen again costs no second whole answer; a photo replaced meanwhile shows on the next choice`, async () => {
    makePhoto(path.join(launcher.skins, 'marble_01.jpg'), 'red');
    const p = await openPage(kind, browser, `${proxy.origin}/?theme=github-dark&skin=gravel`);
    await p.waitFor(() => /gravel/.test(document.getElementById('playerframe').style.backgroundImage));
    for (const skin of ['asphalt_01', 'marble_01', 'gravel', 'asphalt_01', 'gravel', 'marble_01']) {
      await choose(p, skin);
      await p.waitFor(s => (/skins\/(\w+)\.jpg/.exec(document.getElementById('playerframe').style.backgroundImage) || [])[1] === s, skin);
    }
    const red = await p.eval(shownColour);
    assert.ok(red[0] > 200 && red[2] < 60, `marble_01's photo shows as ${red}`);
    for (const skin of ['gravel', 'asphalt_01', 'marble_01']) {
      const whole = answersFor(skin).filter(([, status]) => status === 200);
      assert.equal(whole.length, 1, `${skin}: ${JSON.stringify(answersFor(skin))}`);
      assert.ok(answersFor(skin).every(([, status, bytes]) => status === 200 || (status === 304 && bytes === 0)), JSON.stringify(answersFor(skin)));
    }
    // The photo replaced while the launcher runs: the next choice shows the new one.
    const since = proxy.answers.length;
    await choose(p, 'gravel');
    await p.waitFor(() => /gravel/.test(document.getElementById('playerframe').style.backgroundImage));
    const incoming = path.join(launcher.skins, 'incoming.jpg');
    makePhoto(incoming, 'blue');
    fs.renameSync(incoming, path.join(launcher.skins, 'marble_01.jpg'));
    await choose(p, 'marble_01');
    await p.waitFor(() => /marble_01/.test(document.getElementById('playerframe').style.backgroundImage));
    const colour = await p.eval(shownColour);
    assert.ok(colour[2] > 200 && colour[0] < 60, `the replaced photo shows as ${colour}`);
    assert.ok(answersFor('marble_01', since).some(([, status]) => status === 200), JSON.stringify(answersFor('marble_01', since)));
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test(`${kind}: the frame keeps the old photo until the new one has arrived and decode() has resolved`, async () => {
    // decode() waits for a gate that the test opens, then decodes.
    const gate = () => {
      const decode = HTMLImageElement.prototype.decode;
      window.decodeCalls = 0;
      window.decodeGate = new Promise(r => { window.openDecodeGate = r; });
      HTMLImageElement.prototype.decode = function () {
        window.decodeCalls++;
        return window.decodeGate.then(() => decode.call(this));
      };
    };
    const p = await openPage(kind, browser, `${proxy.origin}/?theme=github-dark&skin=gravel`, gate);
    const shows = skin => p.eval(s => document.getElementById('playerframe').style.backgroundImage === `url("../skins/${s}.jpg")`, skin);
    await p.waitFor(() => /gravel/.test(document.getElementById('playerframe').style.backgroundImage));
    const since = proxy.answers.length;
    const release = proxy.hold('/skins/leather_red_02.jpg');
    await choose(p, 'leather_red_02');
    await new Promise(r => setTimeout(r, 700));
    assert.ok(await shows('gravel'), 'the old photo left before the new one arrived');
    release();
    // The launcher's answer has been handed over and the page has received it whole.
    await p.waitFor(() => performance.getEntriesByType('resource').some(e => e.name.endsWith('/skins/leather_red_02.jpg') && e.responseEnd > 0));
    assert.ok(answersFor('leather_red_02', since).some(([, status]) => status === 200));
    await new Promise(r => setTimeout(r, 700));
    assert.ok(await shows('gravel'), 'the old photo left before the new one was decoded');
    assert.ok(await p.eval(() => window.decodeCalls > 0), 'decode() was never asked for');
    await p.eval(() => window.openDecodeGate());
    await p.waitFor(() => document.getElementById('playerframe').style.backgroundImage === 'url("../skins/leather_red_02.jpg")');
    // A choice overtaken by a later one is never put on.
    const later = proxy.hold('/skins/asphalt_02.jpg');
    await choose(p, 'asphalt_02');
    await choose(p, 'gravel');
    await p.waitFor(() => document.getElementById('playerframe').style.backgroundImage === 'url("../skins/gravel.jpg")');
    later();
    await new Promise(r => setTimeout(r, 700));
    assert.ok(await shows('gravel'), 'a photo chosen before the last choice replaced it');
    assert.deepEqual(p.errors, []);
    await p.close();
  });
}
