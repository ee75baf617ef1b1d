// The subtitle menu on the stage and what it lists, run in one browser: every text track and off,
// picture subtitle tracks named, three sizes kept across reloads; Matroska whose tracks come after
// the clusters or whose clusters have no size, a cluster too large to read whole with its blocks in
// the index, ASS styles' alignment; MP4 chapters (chpl and a QuickTime chapter track).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { PNG } from 'pngjs';
import { ffmpeg, startDriverSession } from './drivers.mjs';
import { LAUNCH, pick, stripShows, subtitleMenuEntries as menuEntries } from './player-actions.mjs';
import { el } from './player-subs.mjs';

const SRT = '1\n00:00:00,000 --> 00:00:08,000\nA line long enough to measure\n';
// Styles placing their events: Top at the top centre (8), Left at the middle left (4); Default at the bottom.
const STYLES = 'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n'
  + ['Default,2', 'Top,8', 'Left,4'].map(s => s.split(',')).map(([name, a]) => `Style: ${name},Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,${a},10,10,10,1`).join('\n');
const ASS = `[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n${STYLES}\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n`
  + 'Dialogue: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,Bottom by default\n'
  + 'Dialogue: 0,0:00:01.00,0:00:02.00,Top,,0,0,0,,Top by style\n'
  + 'Dialogue: 0,0:00:02.50,0:00:03.00,*Left,,0,0,0,,Middle left by style\n'
  + 'Dialogue: 0,0:00:03.00,0:00:03.50,Top,,0,0,0,,{\\an1}Bottom left by tag\n';
// SSA's own numbering: 6 is the top centre, 9 the middle left.
const SSA = ASS.replace('v4.00+', 'v4.00').replace('[V4+ Styles]', '[V4 Styles]').replace(/(Style: Top,.*?)8(,10,10,10,1)/, '$16$2').replace(/(Style: Left,.*?)4(,10,10,10,1)/, '$19$2');
const PLACED = [
  ['Top by style', 0, true, 'center'],
  ['Middle left by style', 50, false, 'left'],
  ['Bottom left by tag', 'auto', true, 'left'],
  ['Bottom by default', 'auto', true, 'center'],
];

// An EBML element of unknown size, as a live recording writes its segment and clusters.
const openEl = (id, ...content) => Buffer.concat([Buffer.from(id.toString(16), 'hex'), Buffer.from('01ffffffffffffff', 'hex'), ...content.map(c => Buffer.from(c))]);
// A simple block of one frame: its track (one byte), its time in the cluster and its bytes.
const simpleBlock = (track, time, text) => el(0xA3, Buffer.from([0x80 | track, time >> 8, time & 255, 0x80]), text);
const trackEntry = (number, codec, ...extra) => el(0xAE, el(0xD7, number), el(0x83, 17), el(0x86, codec), ...extra);
const language = code => el(0x22B59C, code);
const title = t => el(0x536E, t);
const HEADER = el(0x1A45DFA3, el(0x4282, 'matroska'));
const INFO = el(0x1549A966, el(0x2AD7B1, 1000000));
// A live recording: segment and clusters of unknown size, the tracks first; two text tracks
// (blocks in both clusters) and two picture tracks, which the page names but cannot show.
const LIVE_MKV = Buffer.concat([HEADER, openEl(0x18538067, INFO,
  el(0x1654AE6B,
    trackEntry(1, 'S_TEXT/UTF8', language('eng')),
    trackEntry(2, 'S_HDMV/PGS', language('eng')),
    trackEntry(3, 'S_TEXT/UTF8', language('jpn'), title('Signs')),
    trackEntry(4, 'S_VOBSUB', language('ger'), title('Forced'))),
  openEl(0x1F43B675, el(0xE7, 0), simpleBlock(1, 1000, 'live one'), simpleBlock(3, 1500, 'sign one')),
  openEl(0x1F43B675, el(0xE7, 4000), simpleBlock(1, 0, 'live two'), simpleBlock(3, 500, 'sign two')),
  el(0x1C53BB6B))]);
// Tracks and chapters after the clusters, reached through the seek head at the segment's start.
function lateMkv() {
  const clusters = Buffer.concat([
    el(0x1F43B675, el(0xE7, 1000), simpleBlock(1, 0, 'late one')),
    el(0x1F43B675, el(0xE7, 5000), simpleBlock(1, 0, 'late two'))]);
  const tracks = el(0x1654AE6B, trackEntry(1, 'S_TEXT/UTF8', language('ita')));
  const chapters = el(0x1043A770, el(0x45B9,
    el(0xB6, el(0x91, 0), el(0x80, el(0x85, 'Inizio'))), el(0xB6, el(0x91, 4000000000), el(0x80, el(0x85, 'Fine')))));
  // The seek head's size is the same whatever the positions it holds (four-byte numbers).
  const seekHead = (tracksAt, chaptersAt) => el(0x114D9B74,
    el(0x4DBB, el(0x53AB, Buffer.from('1654AE6B', 'hex')), el(0x53AC, tracksAt)),
    el(0x4DBB, el(0x53AB, Buffer.from('1043A770', 'hex')), el(0x53AC, chaptersAt)));
  const before = seekHead(0, 0).length + INFO.length + clusters.length;
  const body = Buffer.concat([seekHead(before, before + tracks.length), INFO, clusters, tracks, chapters]);
  return Buffer.concat([HEADER, el(0x18538067, body)]);
}
// A film whose one cluster is larger than the page reads at once (17 MB of picture, here a Void of
// zeros), its two text blocks placed by the index (Cues) at the end, which the seek head points to.
function indexedMkv() {
  // The cluster starts at 0.5 s: the blocks' times count from there, the index's from the film's start.
  const first = simpleBlock(1, 500, 'big one'), second = simpleBlock(1, 2500, 'big two'), timecode = el(0xE7, 500);
  const cluster = el(0x1F43B675, timecode, first, el(0xEC, Buffer.alloc(17 << 20)), second);
  const tracks = el(0x1654AE6B, trackEntry(1, 'S_TEXT/UTF8', language('por')));
  const seekHead = (tracksAt, cuesAt) => el(0x114D9B74,
    el(0x4DBB, el(0x53AB, Buffer.from('1654AE6B', 'hex')), el(0x53AC, tracksAt)),
    el(0x4DBB, el(0x53AB, Buffer.from('1C53BB6B', 'hex')), el(0x53AC, cuesAt)));
  const clusterAt = seekHead(0, 0).length + INFO.length + tracks.length;
  const point = (time, relative) => el(0xBB, el(0xB3, time), el(0xB7, el(0xF7, 1), el(0xF1, clusterAt), el(0xF0, relative)));
  const cues = el(0x1C53BB6B, point(1000, timecode.length), point(3000, cluster.length - 12 - second.length));
  return Buffer.concat([HEADER, el(0x18538067, seekHead(clusterAt - tracks.length, clusterAt + cluster.length), INFO, tracks, cluster, cues)]);
}

const showing = p => p.eval(() => [...v.textTracks].filter(t => t.mode === 'showing').map(t => t.label));
const cueTexts = p => p.eval(() => [...v.textTracks].map(t => t.cues === null ? null : [...t.cues].map(c => [c.startTime, c.endTime, c.text])));
const waitCues = (p, counts) => p.waitFor(n => v.textTracks.length === n.length && [...v.textTracks].every((t, i) => t.cues !== null && t.cues.length >= n[i]), counts, 8000)
  .catch(async () => assert.fail(`tracks with ${counts} cues: ${JSON.stringify(await cueTexts(p))}`));
const menuOpen = p => p.eval(() => !document.getElementById('sublist').hidden);

// The width in pixels of the cue on the video's red picture: the columns in which something other than
// red shows below its top (where the strip and the menu's button stand). Its width, not its height: a
// browser may put a large cue partly below the picture. The screenshot is of the window (a whole-page
// one lays the page out again at another height).
async function cueWidth(p) {
  const box = await p.eval(() => {
    v.scrollIntoView({ block: 'end' });
    const r = v.getBoundingClientRect(), scale = Math.min(r.width / v.videoWidth, r.height / v.videoHeight);
    const w = v.videoWidth * scale, h = v.videoHeight * scale;
    return { left: r.left + (r.width - w) / 2, top: r.top + (r.height - h) / 2, width: w, height: h, dpr: devicePixelRatio, window: innerHeight };
  });
  const png = PNG.sync.read(await p.raw.screenshot());
  const from = Math.ceil(Math.max(0, box.top + box.height * 0.3) * box.dpr), to = Math.min(box.window, box.top + box.height) * box.dpr - 2;
  let columns = 0;
  for (let x = Math.ceil(box.left * box.dpr) + 2; x < (box.left + box.width) * box.dpr - 2; x++) {
    for (let y = from; y < to; y++) {
      const i = (y * png.width + x) * 4;
      if (png.data[i] < 150 || png.data[i + 1] > 90) { columns++; break; }
    }
  }
  return columns;
}

export function playerSubMenu(kind) {
  let session;
  before(async () => {
    session = await startDriverSession(kind);
    const m = session.media;
    fs.writeFileSync(m.file('one.srt'), SRT);
    fs.writeFileSync(m.file('styled.ass'), ASS);
    fs.writeFileSync(m.file('styled.ssa'), SSA);
    fs.writeFileSync(m.file('live.mkv'), LIVE_MKV);
    fs.writeFileSync(m.file('late.mkv'), lateMkv());
    fs.writeFileSync(m.file('indexed.mkv'), indexedMkv());
    fs.writeFileSync(m.file('chapters.txt'), ';FFMETADATA1\n' + [['Opening', 0, 2000], ['Middle', 2000, 5000], ['Credits', 5000, 8000]]
      .map(([t, start, end]) => `[CHAPTER]\nTIMEBASE=1/1000\nSTART=${start}\nEND=${end}\ntitle=${t}\n`).join(''));
    fs.copyFileSync(m.file('b.webm'), m.file('styled.webm'));
    const picture = ['-f', 'lavfi', '-i', 'color=c=red:s=160x90:r=10:d=8'];
    ffmpeg([...picture, '-i', m.file('one.srt'), '-i', m.file('styled.ass'), '-map', '0', '-map', '1', '-map', '2', '-c:v', 'libvpx', '-b:v', '50k',
      '-c:s:0', 'srt', '-c:s:1', 'ass', '-metadata:s:s:0', 'language=eng', '-metadata:s:s:0', 'title=SDH', '-metadata:s:s:1', 'language=fre',
      '-disposition:s:0', '0', '-disposition:s:1', 'default', m.file('film.mkv')]);
    // MP4 chapters: a QuickTime chapter track alone, and the chpl list alone (the chapter track's
    // reference renamed, so that only chpl names the chapters).
    const chaptered = extra => [...picture, '-i', m.file('chapters.txt'), '-map', '0', '-map_chapters', '1', '-c:v', 'libx264', ...extra];
    ffmpeg([...chaptered(['-movflags', 'disable_chpl']), m.file('track-chapters.mp4')]);
    ffmpeg([...chaptered([]), m.file('both-chapters.mp4')]);
    const both = m.bytes('both-chapters.mp4'), tref = both.indexOf('tref'), chap = both.indexOf('chap', tref);
    assert.ok(tref > 0 && chap === tref + 8 && both.indexOf('chpl') > 0, 'ffmpeg wrote a chapter track and chpl');
    both.write('xxxx', chap, 'latin1');
    fs.writeFileSync(m.file('chpl.mp4'), both);
  });
  after(() => session?.stop());
  const open = () => session.open(LAUNCH);

  describe(`${kind}: the subtitle menu on the stage`, () => {
    test('lists off and every track, the shown one pressed; a choice shows it and says so; c moves the mark; an embed takes the menu away', async () => {
      const p = await open();
      await pick(session, p, 'film.mkv');
      await waitCues(p, [1, 4]);
      // On the stage, after its children (the video and the strip).
      assert.equal(await p.eval(() => {
        const m = document.getElementById('submenu');
        return m !== null && m.parentElement === stage && [...stage.children].indexOf(m) > [...stage.children].indexOf(v) && !m.hidden;
      }), true, 'the menu stands on the stage after the video');
      await p.click('#subbutton');
      assert.equal(await menuOpen(p), true);
      assert.deepEqual(await menuEntries(p), [['Off', 'false', false], ['English (SDH)', 'false', false], ['French', 'true', false]]);
      await p.click('#subtracks button:nth-child(2)');
      await stripShows(p, 'Subtitles: English (SDH)');
      assert.deepEqual(await showing(p), ['English (SDH)']);
      assert.equal(await menuOpen(p), false, 'a choice closes the menu');
      // c with the list open moves its mark.
      await p.click('#subbutton');
      assert.deepEqual((await menuEntries(p)).map(e => e[1]), ['false', 'true', 'false']);
      await p.press('c');
      await stripShows(p, 'Subtitles: French');
      await p.waitFor(() => document.querySelector('#subtracks button:nth-child(3)').getAttribute('aria-pressed') === 'true', null, 5000)
        .catch(async () => assert.fail(`the open list after c: ${JSON.stringify(await menuEntries(p))}`));
      assert.deepEqual((await menuEntries(p)).map(e => e[1]), ['false', 'false', 'true']);
      await p.click('#subtracks button:nth-child(1)');
      await stripShows(p, 'Subtitles off');
      assert.deepEqual(await showing(p), []);
      // From the keyboard: the arrows move in the open menu and leave the volume alone, Esc closes it.
      const volume = await p.eval(() => v.volume);
      await p.focus('#subbutton');
      await p.press('Enter');
      await p.waitFor(() => document.activeElement === document.querySelector('#subtracks button'), null, 3000)
        .catch(async () => assert.fail(await p.eval(() => document.activeElement.outerHTML + document.getElementById('submenu').outerHTML)));
      await p.press('ArrowDown');
      await p.press('ArrowDown');
      assert.equal(await p.eval(() => document.activeElement.textContent), 'French');
      assert.equal(await p.eval(() => v.volume), volume, 'the arrows changed the volume');
      await p.press('Enter');
      await stripShows(p, 'Subtitles: French');
      assert.deepEqual(await showing(p), ['French']);
      await p.click('#subbutton');
      await p.press('Escape');
      assert.equal(await menuOpen(p), false);
      // An embed takes the stage: the menu leaves with the video, and comes back with the next file.
      await p.eval(() => { document.getElementById('url').value = 'https://youtu.be/dQw4w9WgXcQ'; document.getElementById('load').click(); });
      await p.waitFor(() => document.querySelector('#stage iframe') !== null);
      assert.equal(await p.eval(() => document.getElementById('submenu')?.isConnected === true), false, 'the menu stayed with the embed');
      await pick(session, p, 'film.mkv');
      await p.waitFor(() => document.getElementById('submenu')?.parentElement === stage && !document.getElementById('submenu').hidden, null, 8000);
      await p.close();
    });

    test('picture subtitle tracks are named as not shown; a live recording\'s clusters of unknown size give their cues', async () => {
      const p = await open();
      await pick(session, p, 'live.mkv');
      await waitCues(p, [2, 2]);
      assert.deepEqual(await cueTexts(p), [[[1, 6, 'live one'], [4, 9, 'live two']], [[1.5, 6.5, 'sign one'], [4.5, 9.5, 'sign two']]]);
      await p.click('#subbutton');
      assert.deepEqual(await menuEntries(p), [
        ['Off', 'false', false], ['English', 'true', false], ['Japanese (Signs)', 'false', false],
        ['English — not shown (picture subtitles)', null, true], ['German (Forced) — not shown (picture subtitles)', null, true],
      ]);
      await p.eval(() => document.querySelector('#subtracks button:nth-child(4)').click());
      assert.deepEqual(await showing(p), ['English'], 'a picture track was chosen');
      await p.close();
    });

    test('three sizes, the cue drawn wider or narrower, kept across a reload', async () => {
      const p = await open();
      await pick(session, p, 'film.mkv', 'one.srt');
      await p.waitFor(() => [...v.textTracks].some(t => t.mode === 'showing' && t.cues && t.cues.length === 1), null, 8000);
      await p.eval(async () => { v.pause(); v.currentTime = 1; await new Promise(r => v.addEventListener('seeked', r, { once: true })); });
      await p.waitFor(() => [...v.textTracks].some(t => t.mode === 'showing' && t.activeCues && t.activeCues.length === 1));
      // The video's own controls and the strip stay off the measured rows.
      await p.eval(() => { v.controls = false; });
      const sizes = {};
      for (const [n, name] of [[2, 'Medium'], [3, 'Large'], [1, 'Small']]) {
        await p.click('#subbutton');
        await p.click(`#subsizes button:nth-of-type(${n})`);
        await stripShows(p, 'Subtitle size: ' + name);
        await p.click('header h1');
        await p.waitFor(() => document.getElementById('sublist').hidden);
        await p.waitMs(300);
        sizes[name] = await cueWidth(p);
      }
      assert.ok(sizes.Medium > 50 && sizes.Large > sizes.Medium * 1.3 && sizes.Small < sizes.Medium * 0.85, JSON.stringify(sizes));
      await p.reload();
      await p.waitFor(() => document.getElementById('v').dataset.subsize === 'small');
      await pick(session, p, 'film.mkv');
      await p.waitFor(() => document.querySelector('#submenu') && !document.querySelector('#submenu').hidden, null, 8000);
      await p.click('#subbutton');
      assert.deepEqual(await p.eval(() => [...document.querySelectorAll('#subsizes button')].map(b => [b.textContent, b.getAttribute('aria-pressed')])),
        [['Small', 'true'], ['Medium', 'false'], ['Large', 'false']]);
      await p.close();
    });
  });

  describe(`${kind}: Matroska tracks and chapters after the clusters`, () => {
    test('read where the seek head places them', async () => {
      const p = await open();
      await pick(session, p, 'late.mkv');
      await waitCues(p, [2]);
      assert.deepEqual(await p.eval(() => [v.textTracks[0].label, [...v.textTracks[0].cues].map(c => [c.startTime, c.text])]), ['Italian', [[1, 'late one'], [5, 'late two']]]);
      await p.waitFor(() => document.querySelectorAll('#chapters button').length === 2, null, 8000);
      assert.deepEqual(await p.eval(() => [...document.querySelectorAll('#chapters button')].map(b => b.textContent)), ['0:00 Inizio', '0:04 Fine']);
      await p.close();
    });
  });

  describe(`${kind}: Matroska's index`, () => {
    test('the text blocks it places are read although their cluster is larger than the page reads at once', async () => {
      const p = await open();
      await pick(session, p, 'indexed.mkv');
      await waitCues(p, [2]);
      assert.deepEqual(await cueTexts(p), [[[1, 6, 'big one'], [3, 8, 'big two']]]);
      await p.close();
    });
  });

  describe(`${kind}: ASS and SSA styles`, () => {
    // Each cue's text, line, snapping and column, in order of start.
    const placed = p => p.eval(() => [...v.textTracks].map(t => [...t.cues].map(c => [c.text, c.line, c.snapToLines, c.align])));
    for (const name of ['styled.ass', 'styled.ssa']) {
      test(`${name}: a style's alignment places its events, a tag overrides it; the WebVTT given to the browser is in order of start`, async () => {
        const p = await open();
        await pick(session, p, 'styled.webm', name);
        await waitCues(p, [4]);
        assert.deepEqual(await placed(p), [PLACED]);
        const starts = await p.eval(async () => (await (await fetch(v.querySelector('track').src)).text()).match(/^[\d:.]+(?= -->)/gm));
        assert.deepEqual(starts, ['00:00:01.000', '00:00:02.500', '00:00:03.000', '00:00:04.000']);
        await p.close();
      });
    }
    test('a Matroska ASS track: its styles (in the track\'s header) place its blocks', async () => {
      const p = await open();
      await pick(session, p, 'film.mkv');
      await waitCues(p, [1, 4]);
      assert.deepEqual((await placed(p))[1], PLACED);
      await p.close();
    });
  });

  describe(`${kind}: MP4 chapters`, () => {
    for (const [file, from] of [['track-chapters.mp4', 'a QuickTime chapter track'], ['chpl.mp4', 'the chpl list']]) {
      test(`${from}: listed in the side panel, Shift+PageDown goes to the next`, async () => {
        const p = await open();
        await pick(session, p, file);
        await p.waitFor(() => document.querySelectorAll('#chapters button').length === 3, null, 8000)
          .catch(async () => assert.fail(`chapters: ${await p.eval(() => document.getElementById('chapters').textContent)}`));
        assert.deepEqual(await p.eval(() => [...document.querySelectorAll('#chapters button')].map(b => b.textContent)), ['0:00 Opening', '0:02 Middle', '0:05 Credits']);
        assert.deepEqual(await p.eval(() => [...v.textTracks].map(t => t.label)), [], 'a chapter track was taken for subtitles');
        // The media session gets the list where the browser takes one (Chromium does).
        const given = await p.eval(() => 'chapterInfo' in MediaMetadata.prototype ? navigator.mediaSession.metadata.chapterInfo.map(c => [c.title, c.startTime]) : null);
        if (given !== null) assert.deepEqual(given, [['Opening', 0], ['Middle', 2], ['Credits', 5]]);
        await p.eval(async () => { v.pause(); v.currentTime = 0.5; await new Promise(r => v.addEventListener('seeked', r, { once: true })); });
        await p.click('header h1');
        await p.press('Shift+PageDown');
        await p.waitFor(() => !v.seeking && Math.abs(v.currentTime - 2) < 0.05);
        await stripShows(p, 'Chapter: Middle');
        await p.close();
      });
    }
  });
}
