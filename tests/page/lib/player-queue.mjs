// The queue that goes on, run in one browser: files that cannot play are
// skipped, "Bolt queue" steps through the modes and each holds across a file's
// end, folders picked and dropped, the queue's names kept over a reload, the
// pickers offered where the page asks for a file, and the drop cue over the
// whole window.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { PNG } from 'pngjs';
import { ffmpeg, startDriverSession } from './drivers.mjs';
import { holdAt, LAUNCH, NOTE, pick, playingFile, settled, strip, stripShows } from './player-actions.mjs';

const UNDECODABLE = 'not a video this browser can decode';
const NOTHING = 'Nothing in the queue could play';
const PICK_AGAIN = 'Pick these files again to go on';
const MODES = ['Queue: in order', 'Queue: repeat all', 'Queue: repeat one', 'Queue: shuffle'];

// A one-second WebM clip (VP8 and Opus play in both browsers), so that the queue meets a file's end soon.
function shortClip(file, colour) {
  ffmpeg(['-f', 'lavfi', '-i', `color=c=${colour}:s=160x90:r=10:d=1`,
    '-f', 'lavfi', '-i', 'sine=frequency=500:duration=1', '-c:v', 'libvpx', '-b:v', '100k', '-c:a', 'libopus', '-shortest', file]);
}

// The folder of a series as people keep it: two seasons, subtitles beside their
// episodes (one in the other season's folder under an episode's name), and the
// files that systems leave there.
const SERIES = {
  'Season 1/Episode 10.webm': 'clip', 'Season 1/Episode 2.webm': 'clip', 'Season 1/Episode 2.srt': 'srt',
  'Season 2/Episode 1.webm': 'clip', 'Season 2/Episode 10.srt': 'srt',
  'Season 1/._Episode 2.webm': 'clip', '.hidden/Extra.webm': 'clip', 'Season 1/Thumbs.db': 'junk', 'desktop.ini': 'junk',
  'Season 2/.DS_Store': 'junk', 'cover.jpg': 'junk',
};
// The series' entries in natural order of their paths, and the first one's subtitles.
const SERIES_QUEUE = ['Episode 2.webm', 'Episode 10.webm', 'Episode 1.webm'];

// Runs an action that should open a file dialog, and names the picker it
// opened ('file' or 'folder', from the input the page clicked); gives the
// dialog a file when one is named, else closes it.
async function fileChooser(p, action, file) {
  await p.eval(() => document.addEventListener('click', e => { window.clickedPicker = e.target.id; }, { capture: true, once: false }));
  if (p.kind === 'chromium') {
    const [chooser] = await Promise.all([p.raw.waitForEvent('filechooser', { timeout: 10000 }), action()]);
    if (file) await chooser.setFiles(file);
  } else {
    const [chooser] = await Promise.all([p.raw.waitForFileChooser({ timeout: 10000 }), action()]);
    if (file) await chooser.accept([file]);
    else await chooser.cancel();
  }
  return { file: 'file', folder: 'folder' }[await p.eval(() => window.clickedPicker)] ?? null;
}

// Picks a folder in the folder picker. Chromium's driver takes the folder
// itself, as a user's choice gives it; Firefox's remote protocol refuses a
// folder ("File error: Is directory"), so there the picker is handed the
// folder's files as the browser gives them, each with its path from the
// folder's name on, and told of the change.
async function pickFolder(p, dir) {
  if (p.kind === 'chromium') return p.setFiles('#folder', [dir]);
  const files = fs.readdirSync(dir, { recursive: true }).filter(rel => fs.statSync(path.join(dir, rel)).isFile())
    .map(rel => ({ path: path.basename(dir) + '/' + rel.split(path.sep).join('/'), base64: fs.readFileSync(path.join(dir, rel)).toString('base64') }));
  await p.eval(list => {
    const input = document.getElementById('folder');
    const picked = list.map(f => {
      const name = f.path.split('/').pop();
      const type = name.endsWith('.webm') ? 'video/webm' : '';
      const file = new File([Uint8Array.from(atob(f.base64), c => c.charCodeAt(0))], name, { type });
      Object.defineProperty(file, 'webkitRelativePath', { value: f.path });
      return file;
    });
    Object.defineProperty(input, 'files', { value: picked, configurable: true });
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, files);
}

export function playerQueue(kind) {
  let session, seriesDir;
  before(async () => {
    session = await startDriverSession(kind);
    const m = session.media;
    for (const [name, colour] of [['c1.webm', 'red'], ['c2.webm', 'blue'], ['c3.webm', 'yellow']]) shortClip(m.file(name), colour);
    for (const name of ['b1.mp4', 'b2.mp4', 'b3.mp4', '2 broken.mp4']) fs.writeFileSync(m.file(name), crypto.randomBytes(4096));
    fs.copyFileSync(m.file('c1.webm'), m.file('1 first.webm'));
    fs.copyFileSync(m.file('c3.webm'), m.file('3 third.webm'));
    // Long enough that nothing but the test moves them on.
    for (const name of ['ep 1.webm', 'ep 2.webm', 'ep 3.webm']) fs.copyFileSync(m.file('a.webm'), m.file(name));
    seriesDir = m.file('Series');
    for (const [rel, what] of Object.entries(SERIES)) {
      const to = path.join(seriesDir, rel);
      fs.mkdirSync(path.dirname(to), { recursive: true });
      if (what === 'clip') fs.copyFileSync(m.file('a.webm'), to);
      else if (what === 'srt') fs.writeFileSync(to, `1\n00:00:00,500 --> 00:00:20,000\n${rel}\n`);
      else fs.writeFileSync(to, 'system file');
    }
  });
  after(() => session?.stop());
  const open = (query = LAUNCH, options) => session.open(query, options);
  const boltQueue = p => p.click('#panel button.item:nth-of-type(5)');
  const queueNames = p => p.eval(() => [...document.querySelectorAll('#queue button')].map(b => b.textContent));
  // Counts the sources the video starts to load and the names of the files at their ends.
  const watch = p => p.eval(() => {
    window.seen = { loads: 0, ends: [] };
    v.addEventListener('loadstart', () => { window.seen.loads++; });
    // Caught on its way to the video, before the page goes on to the next file.
    window.addEventListener('ended', () => { window.seen.ends.push(document.getElementById('srcname').textContent); }, true);
  });
  const seen = p => p.eval(() => window.seen);
  async function setMode(p, mode) {
    for (let i = 0; i < MODES.indexOf(mode); i++) await boltQueue(p);
    if (mode !== MODES[0]) await stripShows(p, mode);
  }

  describe(`${kind}: a queue that goes on`, () => {
    test('a file that cannot play is skipped with the reason, and the next one plays', async () => {
      const p = await open();
      await pick(session, p, '3 third.webm', '2 broken.mp4', '1 first.webm');
      await playingFile(p, '1 first.webm');
      await stripShows(p, `Skipped 2 broken.mp4: ${UNDECODABLE}`);
      await playingFile(p, '3 third.webm');
      assert.equal((await strip(p)).role, 'status');
      assert.equal(await p.eval(() => document.getElementById('queuepos').textContent), '3 / 3');
      await p.close();
    });

    // [mode, files, the message that ends the run]
    const allBroken = [
      ...MODES.map(mode => [mode, ['b1.mp4', 'b2.mp4', 'b3.mp4'], NOTHING]),
      ['Queue: repeat one', ['b1.mp4'], `Cannot play b1.mp4: ${UNDECODABLE}`],
      ['Queue: repeat all', ['b1.mp4'], `Cannot play b1.mp4: ${UNDECODABLE}`],
    ];
    for (const [mode, files, message] of allBroken) {
      test(`${mode}, ${files.length} file(s) that cannot play: one pass, then "${message}"`, async () => {
        const p = await open();
        await setMode(p, mode);
        await watch(p);
        await pick(session, p, ...files);
        await stripShows(p, message);
        const loads = (await seen(p)).loads;
        assert.equal(await p.eval(() => document.getElementById('msgalert').textContent), message);
        assert.ok(loads >= files.length && loads <= files.length + 1, `${loads} loads for ${files.length} files`);
        // Nothing more is tried once the pass is over.
        await p.waitMs(1500);
        assert.equal((await seen(p)).loads, loads);
        await p.close();
      });
    }

    test('"Bolt queue" steps through the modes, says each, marks it in the queue box and on the item, and keeps its note', async () => {
      const p = await open();
      await pick(session, p, 'ep 1.webm', 'ep 2.webm');
      await playingFile(p, 'ep 1.webm');
      const shown = () => p.eval(() => ({
        box: document.getElementById('queuemode').textContent, boxShown: !document.getElementById('queuebox').hidden,
        pressed: document.querySelectorAll('.item')[4].getAttribute('aria-pressed'), note: document.getElementById('note').textContent,
      }));
      assert.deepEqual(await shown(), { box: MODES[0], boxShown: true, pressed: 'false', note: NOTE });
      for (const [i, mode] of [...MODES.slice(1), MODES[0]].entries()) {
        await boltQueue(p);
        await stripShows(p, mode);
        assert.deepEqual(await shown(), { box: mode, boxShown: true, pressed: String(i < 3), note: 'Bolt queue — active' });
      }
      await p.click('#queuemode');
      await stripShows(p, MODES[1]);
      await p.close();
    });
  });

  describe(`${kind}: each mode across a file's end`, () => {
    const three = ['c1.webm', 'c2.webm', 'c3.webm'];
    test('in order: a single file plays once, and three play once each, in order', async () => {
      const p = await open();
      await watch(p);
      await pick(session, p, 'c1.webm');
      await p.waitFor(() => window.seen.ends.length === 1);
      await p.waitMs(1500);
      assert.deepEqual((await seen(p)).ends, ['c1.webm']);
      assert.equal(await p.eval(() => v.ended), true);
      await pick(session, p, ...three);
      await p.waitFor(() => window.seen.ends.length === 4, undefined, 30000);
      await p.waitMs(1500);
      assert.deepEqual((await seen(p)).ends, ['c1.webm', ...three]);
      await p.close();
    });

    // [mode, ends to wait for, check of the names at the ends]
    const cases = [
      ['Queue: repeat all', 5, ends => assert.deepEqual(ends, ['c1.webm', 'c2.webm', 'c3.webm', 'c1.webm', 'c2.webm'])],
      ['Queue: repeat one', 3, ends => assert.deepEqual(ends, ['c1.webm', 'c1.webm', 'c1.webm'])],
      // With the page's random numbers held near 1 each choice takes the last of those left, so the order cannot be the list's.
      ['Queue: shuffle', 7, ends => {
        assert.deepEqual(ends.slice(0, 2), ['c1.webm', 'c3.webm'], `not in the list's order: ${ends}`);
        assert.deepEqual([...ends.slice(0, 3)].sort(), three, `the first round plays each once: ${ends}`);
        assert.deepEqual([...ends.slice(3, 6)].sort(), three, `the second round plays each once: ${ends}`);
        ends.slice(1).forEach((n, i) => assert.notEqual(n, ends[i], `twice in a row: ${ends}`));
      }],
    ];
    for (const [mode, count, check] of cases) {
      test(`${mode}: the queue goes on as the mode says`, async () => {
        const p = await open(LAUNCH, { beforeLoad: () => { Math.random = () => 0.999; } });
        await setMode(p, mode);
        await watch(p);
        await pick(session, p, ...three);
        await p.waitFor(n => window.seen.ends.length >= n, count, 40000);
        check((await seen(p)).ends.slice(0, count));
        await p.close();
      });
    }

    test('repeat one moves on from a file that cannot play', async () => {
      const p = await open();
      await setMode(p, 'Queue: repeat one');
      await pick(session, p, '3 third.webm', '2 broken.mp4', '1 first.webm');
      await playingFile(p, '1 first.webm');
      await p.click('#queue li:nth-child(2) button');
      await stripShows(p, `Skipped 2 broken.mp4: ${UNDECODABLE}`);
      await playingFile(p, '3 third.webm');
      await p.close();
    });
  });

  describe(`${kind}: folders`, () => {
    const subtitles = p => p.eval(() => v.querySelector('track')?.label ?? null);

    test('a folder picked plays every media file inside by path in natural order, with its subtitles, and nothing of the system\'s', async () => {
      const p = await open();
      await p.click('header h1');
      await pickFolder(p, seriesDir);
      await playingFile(p, SERIES_QUEUE[0]);
      assert.deepEqual(await queueNames(p), SERIES_QUEUE);
      await p.waitFor(() => v.querySelector('track')?.track.cues?.length > 0);
      assert.equal(await subtitles(p), 'Episode 2.srt');
      await p.press('Shift+N');
      await playingFile(p, SERIES_QUEUE[1]);
      await p.waitMs(500);
      assert.equal(await subtitles(p), null, 'subtitles of another folder\'s episode stay off');
      await p.close();
    });

    test('"Open folder" opens the folder picker', async () => {
      const p = await open();
      const chosen = await fileChooser(p, () => p.click('#openfolder'));
      assert.equal(chosen, 'folder');
      await p.close();
    });

    test('a drop of a folder walks its entries, every batch and subfolder, and leaves the system\'s files unread', async () => {
      const p = await open();
      await p.click('header h1');
      const clip = session.media.bytes('c1.webm').toString('base64');
      const read = await p.eval(([tree, base64]) => {
        const bytes = Uint8Array.from(atob(base64), c => c.charCodeAt(0));
        const opened = window.foldersRead = [];
        // Stand-ins for the browser's folder entries: a reader gives two entries a call, then none.
        const entry = (fullPath, node) => {
          const name = fullPath.split('/').pop();
          if (node === 'file') {
            return { isFile: true, isDirectory: false, name, fullPath, file: ok => ok(new File([bytes], name, { type: name.endsWith('.webm') ? 'video/webm' : '' })) };
          }
          const children = Object.entries(node).map(([n, c]) => entry(fullPath + '/' + n, c));
          return {
            isFile: false, isDirectory: true, name, fullPath,
            createReader: () => {
              opened.push(fullPath);
              let at = 0;
              return { readEntries: ok => setTimeout(() => { ok(children.slice(at, at + 2)); at += 2; }, 0) };
            },
          };
        };
        const root = entry('/Series', tree);
        const loose = new File([bytes], 'Trailer.webm', { type: 'video/webm' });
        const item = (e, f) => ({ kind: 'file', webkitGetAsEntry: () => e, getAsFile: () => f });
        const dataTransfer = { types: ['Files'], files: [loose], items: [item(root, null), item({ isFile: true, isDirectory: false }, loose)] };
        const drop = new Event('drop', { bubbles: true, cancelable: true });
        Object.defineProperty(drop, 'dataTransfer', { value: dataTransfer });
        document.getElementById('stage').dispatchEvent(drop);
        return opened;
      }, [{
        'Season 1': { 'Episode 10.webm': 'file', 'Episode 2.webm': 'file', 'Episode 2.srt': 'file', '._Episode 2.webm': 'file', 'Thumbs.db': 'file', 'Extras': { 'Making of.webm': 'file' } },
        'Season 2': { 'Episode 1.webm': 'file', 'desktop.ini': 'file', '.DS_Store': 'file' },
        '.hidden': { 'Extra.webm': 'file' },
        'cover.jpg': 'file',
      }, clip]);
      assert.deepEqual(read, ['/Series'], 'readers are asked for right away only at the top');
      await p.waitFor(() => document.querySelectorAll('#queue button').length > 0);
      const opened = await p.eval(() => document.querySelectorAll('#queue button').length);
      assert.equal(opened, 5);
      assert.deepEqual(await queueNames(p), ['Episode 2.webm', 'Episode 10.webm', 'Making of.webm', 'Episode 1.webm', 'Trailer.webm']);
      assert.deepEqual((await p.eval(() => window.foldersRead)).sort(), ['/Series', '/Series/Season 1', '/Series/Season 1/Extras', '/Series/Season 2']);
      await p.close();
    });
  });

  describe(`${kind}: the queue over a reload`, () => {
    test('the names come back greyed until the same files are picked again, which go on at the entry and position they had', async () => {
      const p = await open();
      await setMode(p, 'Queue: repeat all');
      await pick(session, p, 'ep 3.webm', 'ep 1.webm', 'ep 2.webm');
      await playingFile(p, 'ep 1.webm');
      await p.click('#queue li:nth-child(2) button');
      await playingFile(p, 'ep 2.webm');
      await holdAt(p, 15);
      await p.reload();
      await stripShows(p, PICK_AGAIN);
      const kept = await p.eval(() => ({
        shown: !document.getElementById('queuebox').hidden, place: document.getElementById('queuepos').textContent,
        names: [...document.querySelectorAll('#queue button')].map(b => [b.textContent, b.disabled, b.getAttribute('aria-current')]),
        greyed: Number(getComputedStyle(document.querySelector('#queue button')).opacity) < 1,
        mode: document.getElementById('queuemode').textContent, offer: !document.getElementById('msgpick').hidden,
      }));
      assert.deepEqual(kept, {
        shown: true, place: PICK_AGAIN, greyed: true, mode: 'Queue: repeat all', offer: true,
        names: [['ep 1.webm', true, null], ['ep 2.webm', true, 'true'], ['ep 3.webm', true, null]],
      });
      await pick(session, p, 'ep 1.webm', 'ep 2.webm', 'ep 3.webm');
      await p.waitFor(() => v.src.startsWith('blob:') && v.readyState >= 2);
      await settled(p);
      await stripShows(p, 'Resumed at 0:15 — press Home to start over');
      const back = await p.eval(() => ({ source: document.getElementById('srcname').textContent, place: document.getElementById('queuepos').textContent, t: v.currentTime }));
      assert.equal(back.source, 'ep 2.webm');
      assert.equal(back.place, '2 / 3');
      assert.ok(Math.abs(back.t - 15) < 1, `at ${back.t}`);
      // Other files after a reload start at their first.
      await p.reload();
      await pick(session, p, 'c1.webm', 'c2.webm');
      await playingFile(p, 'c1.webm');
      await p.close();
    });
  });

  describe(`${kind}: the way to a file`, () => {
    const offer = p => p.eval(() => {
      const box = document.getElementById('msgpick');
      return box.hidden ? [] : [...box.querySelectorAll('button')].map(b => b.textContent);
    });
    test('an error and the offline demo carry "Open files…" and "Open folder"; the first opens the picker, whose file plays', async () => {
      session.demoOffline = true;
      try {
        const p = await open();
        await p.waitFor(() => document.getElementById('msgalert').textContent.startsWith('Cannot reach the demo clip'));
        assert.deepEqual(await offer(p), ['Open files…', 'Open folder']);
        await p.close();
      } finally {
        session.demoOffline = false;
      }
      const p = await open();
      await pick(session, p, 'b1.mp4');
      await stripShows(p, `Cannot play b1.mp4: ${UNDECODABLE}`);
      assert.deepEqual(await offer(p), ['Open files…', 'Open folder']);
      assert.equal(await fileChooser(p, () => p.click('#pickfolder')), 'folder');
      assert.deepEqual(await offer(p), ['Open files…', 'Open folder'], 'a dialog closed without a choice changes nothing');
      const chosen = await fileChooser(p, () => p.click('#pickfiles'), session.media.file('c2.webm'));
      assert.equal(chosen, 'file');
      await p.waitFor(() => document.getElementById('srcname').textContent === 'c2.webm' && v.readyState >= 2);
      await p.waitFor(() => document.getElementById('msgpick').hidden);
      // A notice that asks for nothing carries no buttons.
      await boltQueue(p);
      await stripShows(p, MODES[1]);
      assert.deepEqual(await offer(p), []);
      await p.close();
    });

    test('the drop cue covers the whole window while files are dragged, however far the page is scrolled', async () => {
      const p = await open();
      await p.eval(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await p.waitFor(() => document.getElementById('stage').getBoundingClientRect().bottom < 0);
      const drag = type => p.eval(t => {
        const dt = new DataTransfer();
        dt.items.add(new File(['x'], 'clip.webm', { type: 'video/webm' }));
        document.querySelector('#skinpicker').dispatchEvent(new DragEvent(t, { bubbles: true, cancelable: true, dataTransfer: dt }));
      }, type);
      // The cue's dashed edge in the accent colour along the window's four sides.
      const edges = async () => {
        const png = PNG.sync.read(await p.raw.screenshot());
        // The window without its scroll bars.
        const { width, height } = await p.eval(() => ({ width: document.documentElement.clientWidth, height: document.documentElement.clientHeight }));
        const accent = (x, y) => {
          const i = (y * png.width + x) * 4;
          return Math.abs(png.data[i] - 0x58) + Math.abs(png.data[i + 1] - 0xa6) + Math.abs(png.data[i + 2] - 0xff) < 60;
        };
        const count = (n, at) => Array.from({ length: n }, (_, k) => at(k)).filter(Boolean).length;
        return {
          left: count(height, y => accent(1, y)) > height / 4, right: count(height, y => accent(width - 2, y)) > height / 4,
          top: count(width, x => accent(x, 1)) > width / 4, bottom: count(width, x => accent(x, height - 2)) > width / 4,
        };
      };
      const none = { left: false, right: false, top: false, bottom: false };
      assert.deepEqual(await edges(), none);
      await drag('dragenter');
      assert.deepEqual(await edges(), { left: true, right: true, top: true, bottom: true });
      await drag('dragleave');
      assert.deepEqual(await edges(), none);
      await p.close();
    });
  });
}
