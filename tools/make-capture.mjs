// Makes assets/screenshot.png: a full-page capture of the player page at
// 1440 px wide, with the page's defaults (theme github-dark, skin
// coral_gravel), taken while the demo clip plays and the clock reads
// "00:05 / 00:10 · PLAYING".
//
// The page is served by the built executable (PELLAX_EXE) on a free loopback
// port and opened at its launch URL in headless Chromium. The build machine
// has no internet, so the demo clip's address is routed to a 10-second
// stand-in clip made here with ffmpeg, and the frame shows no photo (the
// server answers the photo's path with the page). This uses the same clip
// maker and routes as the page tests.
//
// The browser's capture is re-encoded with pngjs as 8-bit truecolour RGB
// without alpha, interlace or ancillary chunks, then checked before it
// replaces the asset.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { REPO, routeOutside, startPageSession } from '../tests/page/lib/harness.mjs';
import { checkCapturePng } from '../tests/page/lib/png.mjs';

const require = createRequire(path.join(REPO, 'tests', 'page', 'package.json'));
const { PNG } = require('pngjs');

const WANT = '00:05 / 00:10 · PLAYING';
const out = process.argv[2] || path.join(REPO, 'assets', 'screenshot.png');

const { clip, server, browser, stop } = await startPageSession();
let shot = null;
try {
  for (let attempt = 1; attempt <= 5 && !shot; attempt++) {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const routes = await routeOutside(context, clip.file);
    const page = await context.newPage();
    // The page's timers run as usual until paused below.
    await page.clock.install();
    await page.goto(server.launchUrl());
    await page.waitForFunction(w => document.getElementById('playclock').textContent === w, WANT, { timeout: 20000 });
    // A full-page capture can take longer than the second the clock shows:
    // with the page's timers held, the clock keeps its text meanwhile.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1));
    const clock = () => page.evaluate(() => document.getElementById('playclock').textContent);
    const before = await clock();
    const png = await page.screenshot({ fullPage: true, animations: 'allow', caret: 'initial' });
    // The clock read the same before and after the capture, so the capture shows it.
    const after = await clock();
    if (routes.foreign.length) throw new Error('requests left the machine: ' + routes.foreign.join(', '));
    if (before === WANT && after === WANT) shot = png;
    else console.error(`attempt ${attempt}: clock read "${before}", then "${after}", again`);
    await context.close();
  }
} finally {
  await stop();
}
if (!shot) throw new Error('no capture with the clock at 00:05');

const decoded = PNG.sync.read(shot);
const encoded = PNG.sync.write(
  { width: decoded.width, height: decoded.height, data: decoded.data },
  { colorType: 2, inputColorType: 6, inputHasAlpha: true, bitDepth: 8 },
);
const form = checkCapturePng(encoded);
if (form.width !== 1440) throw new Error(`capture is ${form.width} px wide`);
fs.writeFileSync(out, encoded);
console.log(`${path.relative(process.cwd(), out)}: ${form.width}x${form.height}, ${encoded.length} bytes, chunks ${form.chunkTypes.join(' ')}`);
