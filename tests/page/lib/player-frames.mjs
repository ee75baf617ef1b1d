// The frames of people's own files, run in one browser: "Loom cams" (and `s`)
// saves the frame on the stage as a PNG of the video's own size, "Shuttle trace"
// opens a strip of previews across the file drawn from a hidden second video;
// the demo and an address from another site are refused in words. The clip is
// made here by ffmpeg: six bands of two seconds, each its own colour, with a
// white box in the top-left corner, at a size no stage shows it at.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ffmpeg, startDriverSession, MEDIA_ORIGIN } from './drivers.mjs';
import { holdAt, LAUNCH, pick, playingFile, settled, stripShows } from './player-actions.mjs';

const WIDTH = 176, HEIGHT = 96, BAND_SECONDS = 2;
const BANDS = [[255, 0, 0], [0, 160, 0], [0, 0, 255], [255, 255, 0], [255, 0, 255], [0, 255, 255]];
const hex = c => '0x' + c.map(n => n.toString(16).padStart(2, '0')).join('');
const BANDS_CLIP = ['-filter_complex',
  BANDS.map((c, i) => `color=c=${hex(c)}:s=${WIDTH}x${HEIGHT}:r=10:d=${BAND_SECONDS}[b${i}]`).join(';')
  + ';' + BANDS.map((c, i) => `[b${i}]`).join('') + `concat=n=${BANDS.length}:v=1:a=0,drawbox=x=0:y=0:w=${WIDTH / 2}:h=${HEIGHT / 2}:color=white:t=fill[v]`,
  '-map', '[v]', '-c:v', 'libvpx', '-b:v', '200k', '-g', '10'];
const DURATION = BANDS.length * BAND_SECONDS;

// A file whose picture each browser here cannot decode, with a sound it plays (measured).
const NO_PICTURE = {
  chromium: ['hevc.mp4', ['-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10:duration=6', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=6',
    '-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'log-level=error', '-tag:v', 'hvc1', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '48k']],
  firefox: ['mpeg4.mp4', ['-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10:duration=6', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=6',
    '-c:v', 'mpeg4', '-c:a', 'aac', '-b:a', '48k']],
};

const FRAMES_OWN_ONLY = 'Frames can be saved from your own files only';
const PREVIEWS_OWN_ONLY = 'Previews can be shown for your own files only';
const NO_PREVIEWS = 'No previews: the picture cannot be decoded';

// The RGB pixels of an image or of a video's frame at a time, as ffmpeg decodes them.
const rgbOf = (file, seconds) => ffmpeg([...(seconds === undefined ? [] : ['-ss', String(seconds)]), '-i', file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], 'pipe');
const meanDifference = (a, b) => { let s = 0; for (let i = 0; i < a.length; i++) s += Math.abs(a[i] - b[i]); return s / a.length; };
const near = (got, want, slack = 40) => got.every((g, i) => Math.abs(g - want[i]) <= slack);

export function playerFrames(kind) {
  let session, dir;
  before(async () => {
    session = await startDriverSession(kind);
    ffmpeg([...BANDS_CLIP, session.media.file('bands.webm')]);
    const [name, args] = NO_PICTURE[kind];
    ffmpeg([...args, session.media.file(name)]);
    session.served['/bands.webm'] = { status: 200, type: 'video/webm', body: session.media.bytes('bands.webm') };
    dir = fs.mkdtempSync(path.join(session.media.dir, 'saved-'));
  });
  after(() => session?.stop());
  const open = () => session.open(LAUNCH);
  const note = p => p.eval(() => document.getElementById('note').textContent);

  // Saves through a click or a key and gives the download's name and bytes. Chromium:
  // playwright's download event. Firefox (puppeteer over WebDriver BiDi, which gives
  // no download's bytes): the page's anchor click is caught and its blob read in the page.
  async function saved(p, act) {
    if (kind === 'chromium') {
      const [download] = await Promise.all([p.raw.waitForEvent('download', { timeout: 15000 }), act()]);
      const file = path.join(dir, 'download.png');
      await download.saveAs(file);
      return { name: download.suggestedFilename(), bytes: fs.readFileSync(file) };
    }
    await p.eval(() => {
      window.caughtDownload = null;
      HTMLAnchorElement.prototype.click = function () {
        const name = this.download;
        fetch(this.href).then(r => r.arrayBuffer()).then(b => {
          let s = '';
          for (const x of new Uint8Array(b)) s += String.fromCharCode(x);
          window.caughtDownload = { name, base64: btoa(s) };
        });
      };
    });
    await act();
    await p.waitFor(() => window.caughtDownload !== null);
    const d = await p.eval(() => window.caughtDownload);
    return { name: d.name, bytes: Buffer.from(d.base64, 'base64') };
  }

  describe(`${kind}: "Loom cams" saves the frame`, () => {
    for (const [how, act] of [['a click on "Loom cams"', p => p.click('.item:nth-of-type(1)')], ['the key s', p => p.press('s')]]) {
      test(`${how} saves the frame at hand as a PNG of the video's own size, named after the file and the time`, async () => {
        const p = await open();
        await pick(session, p, 'bands.webm');
        await playingFile(p, 'bands.webm');
        await holdAt(p, 5);
        await p.eval(() => document.activeElement.blur());
        const { name, bytes } = await saved(p, () => act(p));
        assert.equal(name, 'bands-0-00-05.png');
        assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
        assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [WIDTH, HEIGHT], 'the video\'s own size');
        const file = path.join(dir, name);
        fs.writeFileSync(file, bytes);
        const got = rgbOf(file), want = rgbOf(session.media.file('bands.webm'), 5), before = rgbOf(session.media.file('bands.webm'), 3);
        assert.ok(meanDifference(got, want) < 6, `the frame at 0:05: mean difference ${meanDifference(got, want)}`);
        assert.ok(meanDifference(got, before) > 40, 'not the frame of another band');
        const at = (x, y) => [...got.subarray((y * WIDTH + x) * 3, (y * WIDTH + x) * 3 + 3)];
        assert.ok(near(at(20, 20), [255, 255, 255]) && near(at(150, 80), BANDS[2]), `the box top left, the third band's colour: ${at(20, 20)} ${at(150, 80)}`);
        await stripShows(p, 'Frame at 0:05 saved as bands-0-00-05.png');
        if (how.startsWith('a click')) assert.equal(await note(p), 'Loom cams — active');
        await p.close();
      });
    }

    test('the demo and an address from another site are refused in words, nothing is saved', async () => {
      const p = await open();
      await p.eval(() => {
        window.anchorClicks = 0;
        const click = HTMLAnchorElement.prototype.click;
        HTMLAnchorElement.prototype.click = function () { window.anchorClicks++; return click.call(this); };
      });
      await p.click('.item:nth-of-type(1)');
      await stripShows(p, FRAMES_OWN_ONLY);
      assert.equal(await note(p), 'Loom cams — active');
      await p.click('header h1');
      await p.eval(u => { document.getElementById('url').value = u; }, MEDIA_ORIGIN + '/bands.webm');
      await p.click('#load');
      await p.waitFor(() => !v.paused && v.currentTime > 0.3 && v.videoWidth > 0);
      await p.eval(() => document.getElementById('msgstatus').textContent = '');
      await p.press('s');
      await stripShows(p, FRAMES_OWN_ONLY);
      assert.equal(await p.eval(() => window.anchorClicks), 0);
      await p.close();
    });
  });

  // The previews as shown: each one's name, the text under it, its canvas's centre colour, whether it is marked.
  const previews = p => p.eval(() => [...document.querySelectorAll('#trace button')].map(b => {
    const c = b.querySelector('canvas');
    return {
      name: c.getAttribute('aria-label'), role: c.getAttribute('role'), under: b.querySelector('span').textContent,
      colour: [...c.getContext('2d').getImageData(c.width / 2 + 20, c.height * 3 / 4, 1, 1).data], current: b.getAttribute('aria-current') === 'true',
    };
  }));
  const seconds = clock => clock.split(':').reduce((s, n) => s * 60 + Number(n), 0);
  // Waits until every preview is drawn: at least 10, the last one no longer blank.
  const drawn = p => p.waitFor(() => {
    const c = [...document.querySelectorAll('#trace canvas')];
    return c.length >= 10 && c.length === c.filter(x => x.getContext('2d').getImageData(x.width - 4, x.height - 4, 1, 1).data[3] === 255).length;
  }, undefined, 30000);

  describe(`${kind}: "Shuttle trace" shows the file at a glance`, () => {
    test('a click opens a strip over the stage\'s foot: ten or more previews spread over the file, each named by its time and showing the frame of that time', async () => {
      const p = await open();
      await pick(session, p, 'bands.webm');
      await playingFile(p, 'bands.webm');
      const start = await p.eval(() => v.currentTime);
      await p.click('.item:nth-of-type(2)');
      assert.equal(await note(p), 'Shuttle trace — active');
      await drawn(p);
      const after = await p.eval(() => ({ time: v.currentTime, paused: v.paused, src: v.currentSrc }));
      assert.ok(!after.paused && after.time > start, `playback went on while they were drawn: ${start} → ${after.time}`);
      const shown = await previews(p);
      assert.ok(shown.length >= 10, `${shown.length} previews`);
      const times = shown.map(s => seconds(s.name));
      for (const s of shown) {
        assert.match(s.name, /^\d+:\d\d$/);
        assert.equal(s.role, 'img');
        assert.equal(s.under, s.name, 'the time under the preview');
      }
      assert.ok(times.every((t, i) => i === 0 || t > times[i - 1]), `in order: ${times}`);
      assert.ok(times[0] <= DURATION / 10 && times.at(-1) >= DURATION * 0.8, `across the file: ${times}`);
      shown.forEach((s, i) => assert.ok(near(s.colour.slice(0, 3), BANDS[Math.floor(times[i] / BAND_SECONDS)]), `preview ${s.name} shows its band: ${s.colour}`));
      const place = await p.eval(() => {
        const t = document.getElementById('trace'), s = stage.getBoundingClientRect(), r = t.getBoundingClientRect();
        return { last: stage.lastElementChild === t, inStage: r.bottom <= s.bottom && r.top > s.top + s.height / 2 };
      });
      assert.deepEqual(place, { last: true, inStage: true });
      if (kind === 'chromium') assert.equal(await p.raw.getByRole('img', { name: shown[3].name }).count(), 1, 'the accessible name');
      await p.click('.item:nth-of-type(2)');
      assert.equal(await p.eval(() => document.getElementById('trace')), null, 'a second click closes it');
      await p.close();
    });

    test('a click on a preview seeks there and marks it; a paused video stays paused where it was while they draw', async () => {
      const p = await open();
      await pick(session, p, 'bands.webm');
      await playingFile(p, 'bands.webm');
      await holdAt(p, 3.2);
      await p.click('.item:nth-of-type(2)');
      await drawn(p);
      assert.deepEqual(await p.eval(() => ({ time: v.currentTime, paused: v.paused })), { time: 3.2, paused: true });
      let shown = await previews(p);
      const marked = shown.filter(s => s.current).map(s => s.name);
      assert.equal(marked.length, 1);
      assert.ok(Math.abs(seconds(marked[0]) - 3.2) < DURATION / shown.length + 1, `the one of 0:03 is marked: ${marked}`);
      const to = shown.length - 3;
      await p.click(`#trace button:nth-child(${to + 1})`);
      await settled(p);
      const t = await p.eval(() => v.currentTime);
      assert.ok(Math.abs(t - seconds(shown[to].name)) < 1, `at ${t}, the preview of ${shown[to].name}`);
      shown = await previews(p);
      assert.deepEqual(shown.map((s, i) => s.current ? i : -1).filter(i => i >= 0), [to]);
      await p.close();
    });

    test('the demo, an address from another site and a sound file get no strip, each told why', async () => {
      const p = await open();
      await p.click('.item:nth-of-type(2)');
      await stripShows(p, PREVIEWS_OWN_ONLY);
      assert.equal(await note(p), 'Shuttle trace — active');
      await p.eval(u => { document.getElementById('url').value = u; }, MEDIA_ORIGIN + '/bands.webm');
      await p.click('#load');
      await p.waitFor(() => v.currentTime > 0.3 && v.videoWidth > 0);
      await p.eval(() => document.getElementById('msgstatus').textContent = '');
      await p.click('.item:nth-of-type(2)');
      await stripShows(p, PREVIEWS_OWN_ONLY);
      assert.equal(await p.eval(() => document.getElementById('trace')), null);
      await pick(session, p, 'song.mp3');
      await p.waitFor(() => v.currentTime > 0.3 && v.src.startsWith('blob:'));
      await p.click('.item:nth-of-type(2)');
      await stripShows(p, 'No previews: this file has no picture');
      assert.equal(await p.eval(() => document.getElementById('trace')), null);
      await p.close();
    });

    test(`a file whose picture this browser cannot decode (${NO_PICTURE[kind][0]}) gives "${NO_PREVIEWS}"`, async () => {
      const p = await open();
      await pick(session, p, NO_PICTURE[kind][0]);
      await p.waitFor(() => v.currentTime > 1);
      assert.equal(await p.eval(() => v.videoWidth), 0, 'the browser shows no picture of it');
      await p.eval(() => document.getElementById('msgalert').textContent = '');
      await p.click('.item:nth-of-type(2)');
      await stripShows(p, NO_PREVIEWS);
      assert.equal(await p.eval(() => document.querySelectorAll('#trace canvas').length), 0);
      await p.close();
    });

    test('the strip leaves the stage with the video when an embed takes it', async () => {
      const p = await open();
      await pick(session, p, 'bands.webm');
      await playingFile(p, 'bands.webm');
      await p.click('.item:nth-of-type(2)');
      await drawn(p);
      await p.eval(() => { document.getElementById('url').value = 'https://www.youtube.com/watch?v=abcdefghijk'; });
      await p.click('#load');
      await p.waitFor(() => document.querySelector('#stage iframe') !== null);
      assert.equal(await p.eval(() => document.getElementById('trace')), null);
      await p.close();
    });
  });
}
