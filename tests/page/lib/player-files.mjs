// The user's own files, run in one browser: resume where a file was left, the
// theme and skin kept over a reload, the queue list, subtitles as people's
// files come (encodings, SubRip by content, tags, blank lines, named after
// their video, chosen first) and sound files.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startDriverSession } from './drivers.mjs';
import { asDropped, dropFiles, holdAt, LAUNCH, pick, playingFile, settled, stripMatches, stripShows } from './player-actions.mjs';

const srt = text => `1\r\n00:00:01,000 --> 00:00:03,000\r\n${text}\r\n\r\n2\r\n00:00:05,000 --> 00:00:07,000\r\nSecond cue\r\n`;
const utf16be = text => { const le = Buffer.from(text, 'utf16le'); for (let i = 0; i < le.length; i += 2) le.writeUInt16BE(le.readUInt16LE(i), i); return le; };
// [file name, bytes, the first cue's text lines]: each has two cues.
const SUBTITLE_FILES = [
  ['utf8.srt', Buffer.from(srt('Café crème'), 'utf8'), ['Café crème']],
  ['cp1252.srt', Buffer.from(srt('Café crème — “à la carte”').replace(/—/g, '\x97').replace(/“/g, '\x93').replace(/”/g, '\x94'), 'latin1'), ['Café crème — “à la carte”']],
  ['utf16le.srt', Buffer.concat([Buffer.from([0xFF, 0xFE]), Buffer.from(srt('Straße über Köln'), 'utf16le')]), ['Straße über Köln']],
  ['utf16be.srt', Buffer.concat([Buffer.from([0xFE, 0xFF]), utf16be(srt('Straße über Köln'))]), ['Straße über Köln']],
  ['subrip.vtt', Buffer.from(srt('SubRip under a WebVTT name'), 'utf8'), ['SubRip under a WebVTT name']],
  ['tags.srt', Buffer.from(srt('{\\an8}{\\pos(10,20)}Up <i>slanted</i> and <b>bold</b>'), 'utf8'), ['Up <i>slanted</i> and <b>bold</b>']],
  ['gap.srt', Buffer.from(srt('Before the gap\r\n\r\nAfter the gap'), 'utf8'), ['Before the gap', null, 'After the gap']],
];

export function playerFiles(kind) {
  let session;
  before(async () => {
    session = await startDriverSession(kind);
    const m = session.media;
    for (const [name, bytes] of SUBTITLE_FILES) fs.writeFileSync(m.file(name), bytes);
    // The episodes last 30 s, so that nothing but a click moves the queue on while a test looks.
    for (const name of ['episode 10.webm', 'episode 2.webm', 'episode 1.webm']) fs.copyFileSync(m.file('a.webm'), m.file(name));
    fs.copyFileSync(m.file('b.webm'), m.file('trailer.webm'));
    fs.copyFileSync(m.file('a.webm'), m.file('movie.webm'));
    fs.writeFileSync(m.file('movie.en.vtt'), 'WEBVTT\n\n00:01.000 --> 00:04.000\nMovie cue\n');
    fs.writeFileSync(m.file('trailer.srt'), '1\n00:00:01,000 --> 00:00:04,000\nTrailer cue\n');
    fs.writeFileSync(m.file('nothing.vtt'), 'These are notes, not subtitles.\n');
  });
  after(() => session?.stop());
  const open = (query = LAUNCH, options) => session.open(query, options);
  const cues = p => p.eval(() => {
    const t = v.querySelector('track');
    return t === null || !t.track.cues ? null : { label: t.label, texts: [...t.track.cues].map(c => c.text) };
  });

  describe(`${kind}: resume`, () => {
    // [position left at, position picked up at] in the 30 s clip
    const cases = [[15, 15], [8, 0], [25, 0]];
    test('a file picked again after a reload starts where it was left, unless that was within 10 s of an end; Home starts over', async () => {
      const p = await open();
      for (const [left, want] of cases) {
        await pick(session, p, 'a.webm');
        await playingFile(p, 'a.webm');
        await holdAt(p, left);
        await p.reload();
        await pick(session, p, 'a.webm');
        await p.waitFor(() => v.src.startsWith('blob:') && v.readyState >= 2);
        await settled(p);
        const t = await p.eval(() => v.currentTime);
        assert.ok(Math.abs(t - want) < 1, `left at ${left}: picked up at ${t}`);
        if (want > 0) await stripShows(p, 'Resumed at 0:15 — press Home to start over');
        await p.press('Home');
        await settled(p);
        assert.ok((await p.eval(() => v.currentTime)) < 1, 'Home');
      }
      await p.close();
    });

    test('at most 500 positions are kept; the oldest goes', async () => {
      const SEED = () => {
        if (sessionStorage.getItem('seeded')) return;
        const kept = {};
        for (let i = 0; i < 500; i++) kept[`old-${i}.webm|1|1`] = 20;
        localStorage.setItem('pellax-positions', JSON.stringify(kept));
        sessionStorage.setItem('seeded', '1');
      };
      const p = await open(LAUNCH, { beforeLoad: SEED });
      await pick(session, p, 'a.webm');
      await playingFile(p, 'a.webm');
      await holdAt(p, 15);
      await p.waitFor(() => Object.keys(JSON.parse(localStorage.getItem('pellax-positions'))).some(k => k.startsWith('a.webm|')));
      const keys = await p.eval(() => Object.keys(JSON.parse(localStorage.getItem('pellax-positions'))));
      assert.equal(keys.length, 500);
      assert.ok(!keys.includes('old-0.webm|1|1') && keys.includes('old-1.webm|1|1') && keys.includes('old-499.webm|1|1'), keys.slice(0, 3).join(', '));
      assert.match(keys[499], /^a\.webm\|\d+\|\d+$/);
      await p.close();
    });
  });

  describe(`${kind}: theme and skin`, () => {
    const look = p => p.eval(() => ({
      theme: sel.value, bg: document.documentElement.style.getPropertyValue('--bg'), skin: document.getElementById('skin').value,
      photo: document.getElementById('playerframe').style.backgroundImage,
    }));
    test('a theme and skin chosen in the page survive a reload; a fresh start takes the launch URL\'s', async () => {
      const launch = '?theme=github-dark&skin=coral_gravel';
      const p = await open(launch);
      await p.select('#theme', 'dracula');
      await p.select('#skin', 'marble_01');
      await p.reload();
      assert.deepEqual(await look(p), { theme: 'dracula', bg: '#282a36', skin: 'marble_01', photo: 'url("../skins/marble_01.jpg")' });
      await p.select('#skin', '');
      await p.reload();
      assert.deepEqual(await look(p), { theme: 'dracula', bg: '#282a36', skin: '', photo: '' });
      await p.close();
      const fresh = await open(launch);
      assert.deepEqual(await look(fresh), { theme: 'github-dark', bg: '#0d1117', skin: 'coral_gravel', photo: 'url("../skins/coral_gravel.jpg")' });
      await fresh.close();
    });
  });

  describe(`${kind}: the queue`, () => {
    const queue = p => p.eval(() => {
      const box = document.getElementById('queuebox');
      return {
        shown: !box.hidden && box.getBoundingClientRect().height > 0, at: document.getElementById('queuepos').textContent,
        names: [...document.querySelectorAll('#queue button')].map(b => b.textContent),
        current: [...document.querySelectorAll('#queue button')].findIndex(b => b.getAttribute('aria-current') === 'true'),
      };
    });
    test('several files show in natural order with the current one marked; a click plays one; a drop adds to the end', async () => {
      const p = await open();
      await pick(session, p, 'b.webm');
      await playingFile(p, 'b.webm');
      assert.equal((await queue(p)).shown, false, 'a single file needs no list');
      await pick(session, p, 'episode 10.webm', 'episode 2.webm', 'episode 1.webm');
      await playingFile(p, 'episode 1.webm');
      assert.deepEqual(await queue(p), { shown: true, at: '1 / 3', names: ['episode 1.webm', 'episode 2.webm', 'episode 10.webm'], current: 0 });
      await p.click('#queue li:nth-child(3) button');
      await playingFile(p, 'episode 10.webm');
      assert.deepEqual(await queue(p), { shown: true, at: '3 / 3', names: ['episode 1.webm', 'episode 2.webm', 'episode 10.webm'], current: 2 });
      await dropFiles(p, '#stage', [asDropped(session, 'a.webm')]);
      await p.waitFor(() => document.querySelectorAll('#queue button').length === 4);
      assert.deepEqual(await queue(p), { shown: true, at: '3 / 4', names: ['episode 1.webm', 'episode 2.webm', 'episode 10.webm', 'a.webm'], current: 2 });
      assert.equal(await p.eval(() => document.querySelector('.playing').textContent), '▶ episode 10.webm', 'the drop did not cut in');
      await p.close();
    });

    test('subtitles named after a video go with that video', async () => {
      const p = await open();
      await pick(session, p, 'trailer.srt', 'trailer.webm', 'movie.en.vtt', 'movie.webm');
      await playingFile(p, 'movie.webm');
      await p.waitFor(() => v.querySelector('track')?.track.cues?.length > 0);
      assert.deepEqual(await cues(p), { label: 'movie.en.vtt', texts: ['Movie cue'] });
      await p.press('Shift+N');
      await playingFile(p, 'trailer.webm');
      await p.waitFor(() => v.querySelector('track')?.label === 'trailer.srt' && v.querySelector('track').track.cues?.length > 0);
      assert.deepEqual(await cues(p), { label: 'trailer.srt', texts: ['Trailer cue'] });
      await p.close();
    });
  });

  describe(`${kind}: subtitles as people's files come`, () => {
    for (const [name, , first] of SUBTITLE_FILES) {
      test(`${name}: its cues as written, confirmed in the message strip`, async () => {
        const p = await open();
        await pick(session, p, 'a.webm', name);
        await playingFile(p, 'a.webm');
        await stripShows(p, `Subtitles: ${name} (2 cues)`);
        const got = await cues(p);
        const lines = got.texts[0].split('\n');
        assert.equal(lines.length, first.length, JSON.stringify(got));
        // A blank line kept inside a cue holds no visible text.
        first.forEach((want, i) => assert.equal(want === null ? lines[i].trim() : lines[i], want ?? '', JSON.stringify(got)));
        assert.equal(got.texts[1], 'Second cue');
        await p.close();
      });
    }

    test('subtitles chosen before the video wait for it; a file without cues says so', async () => {
      const p = await open();
      await p.waitFor(() => !v.paused && v.currentTime > 0.2);
      await pick(session, p, 'subs.vtt');
      await stripMatches(p, 'wait for a video');
      await pick(session, p, 'a.webm');
      await playingFile(p, 'a.webm');
      await stripShows(p, 'Subtitles: subs.vtt (2 cues)');
      assert.deepEqual((await cues(p)).texts, ['WebVTT cue one', 'WebVTT cue two']);
      await pick(session, p, 'nothing.vtt');
      await stripMatches(p, '^No subtitles in nothing.vtt: ');
      assert.equal((await p.eval(() => document.getElementById('msgalert').textContent)).startsWith('No subtitles in nothing.vtt'), true);
      await p.close();
    });
  });

  describe(`${kind}: sound files`, () => {
    test('an MP3 picked, and one dropped without a type, play in the video element with their name in the badge', async () => {
      const p = await open();
      await pick(session, p, 'song.mp3');
      await playingFile(p, 'song.mp3');
      assert.ok(Math.abs((await p.eval(() => v.duration)) - 12) < 0.5);
      await dropFiles(p, '#stage', [asDropped(session, 'song.mp3', 'tune.mp3', '')]);
      await p.waitFor(() => document.querySelectorAll('#queue button').length === 2);
      await p.click('#queue li:nth-child(2) button');
      await playingFile(p, 'tune.mp3');
      // A machine without a sound device may have the browser report a fault, but never that it cannot play.
      assert.doesNotMatch(await p.eval(() => document.getElementById('msgalert').textContent), /^Cannot/);
      const t = await p.eval(() => v.currentTime);
      await p.waitFor(t0 => v.currentTime > t0 + 0.5, t);
      await p.close();
    });
  });
}
