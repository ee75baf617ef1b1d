// A file's own subtitles and chapters, run in one browser: Matroska with SubRip
// and ASS tracks (languages, titles, a default flag, \an placement, tags),
// compressed tracks, WebM with WebVTT, MP4 with timed text, c through every track and off, picked
// .ass and .ssa files; Matroska chapters in the side panel, the strip and keys.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import zlib from 'node:zlib';
import { ffmpeg, startDriverSession } from './drivers.mjs';
import { LAUNCH, pick, stripShows } from './player-actions.mjs';


const SRT = '1\n00:00:00,500 --> 00:00:03,000\nEnglish <i>one</i> & <font color="red">more</font>\n\n'
  + '2\n00:00:04,000 --> 00:00:06,000\n{\\an8}Top line\n';
// WebVTT with a cue's identifier and settings, which WebM keeps in its blocks.
const VTT = 'WEBVTT\n\n00:00.500 --> 00:03.000\nEnglish <i>one</i> &amp; more\n\nup\n00:04.000 --> 00:06.000 line:0 align:left\nTop line\n';
const ASS_EVENTS = [
  'Dialogue: 0,0:00:05.00,0:00:07.00,Default,,0,0,0,,{\\b1\\c&H00FF00&}Bold{\\b0} end',
  'Dialogue: 0,0:00:01.00,0:00:03.50,Default,,0,0,0,,{\\an7\\i1}Bonjour{\\i0}, le monde\\Nsecond line',
  'Dialogue: 0,0:00:02.00,0:00:04.00,Default,,0,0,0,,{\\an6}Middle right, with, commas',
];
const assScript = (version, format, styleFormat) => `[Script Info]\nScriptType: ${version}\n\n[${version === 'v4.00+' ? 'V4+' : 'V4'} Styles]\n${styleFormat}\n\n[Events]\n${format}\n${ASS_EVENTS.join('\n')}\n`;
const ASS = assScript('v4.00+', 'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text',
  'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n'
  + 'Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1');
// SSA names the first field Marked, not Layer.
const SSA = assScript('v4.00', 'Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text',
  'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding\n'
  + 'Style: Default,Arial,20,16777215,65535,65535,0,0,0,1,1,0,2,10,10,10,0,1').replace(/Dialogue: 0,/g, 'Dialogue: Marked=0,');

// The cues an ASS/SSA script of ASS_EVENTS gives: in order of start, tags gone, italic and bold
// kept, \N a line break, \an as line (0 top, 50 middle, auto bottom) and align.
const ASS_CUES = [
  { start: 1, end: 3.5, text: '<i>Bonjour</i>, le monde\nsecond line', line: 0, snap: true, align: 'left' },
  { start: 2, end: 4, text: 'Middle right, with, commas', line: 50, snap: false, align: 'right' },
  { start: 5, end: 7, text: '<b>Bold</b> end', line: 'auto', snap: true, align: 'center' },
];
const SRT_CUES = [
  { start: 0.5, end: 3, text: 'English <i>one</i> &amp; more', line: 'auto', snap: true, align: 'center' },
  { start: 4, end: 6, text: 'Top line', line: 0, snap: true, align: 'center' },
];

// An EBML element: its id, its size in eight bytes and its content (numbers as four bytes, text, bytes).
export function el(id, ...content) {
  const body = Buffer.concat(content.map(c => typeof c === 'number' ? Buffer.from([c >>> 24, c >>> 16 & 255, c >>> 8 & 255, c & 255]) : Buffer.from(c)));
  const size = Buffer.alloc(8);
  size.writeBigUInt64BE(1n << 56n | BigInt(body.length));
  return Buffer.concat([Buffer.from(id.toString(16).padStart(2, '0').replace(/^(.(..)*)$/, '0$1'), 'hex'), size, body]);
}
// A block group of one frame: the track (one byte), its time in the cluster, its bytes and duration (ms).
const blockGroup = (track, time, bytes, duration) => el(0xA0, el(0xA1, Buffer.from([0x80 | track, time >> 8, time & 255, 0]), bytes), el(0x9B, duration));
const textTrack = (number, extra, algo, settings) => el(0xAE, el(0xD7, number), el(0x83, 17), el(0x86, 'S_TEXT/UTF8'), ...extra,
  el(0x6D80, el(0x6240, el(0x5034, el(0x4254, algo), ...settings))));
// Matroska as a muxer writes compressed text tracks, built by hand (no tool here writes them):
// track 1 with the bytes "Sub" stripped from each block's head, track 2 compressed with zlib,
// their blocks in two clusters (at 1 s and 3 s; the scale is 1 ms).
const PACKED_MKV = Buffer.concat([
  el(0x1A45DFA3, el(0x4282, 'matroska')),
  el(0x18538067,
    el(0x1549A966, el(0x2AD7B1, 1000000)),
    el(0x1654AE6B,
      textTrack(1, [el(0x22B59C, 'spa')], 3, [el(0x4255, 'Sub')]),
      textTrack(2, [el(0x536E, 'Packed')], 0, [])),
    // Chapters: the first edition's, a hidden one left out, a title in the user's language before the first.
    el(0x1043A770,
      el(0x45B9,
        el(0xB6, el(0x91, 0), el(0x80, el(0x85, 'Début'), el(0x437C, 'fre')), el(0x80, el(0x85, 'Start'), el(0x437C, 'eng'))),
        el(0xB6, el(0x91, 1000000000), el(0x98, 1), el(0x80, el(0x85, 'Hidden'))),
        el(0xB6, el(0x91, 2000000000), el(0x80, el(0x85, 'Zweiter'), el(0x437C, 'ger')))),
      el(0x45B9, el(0xB6, el(0x91, 0), el(0x80, el(0x85, 'Other edition'))))),
    el(0x1F43B675, el(0xE7, 1000), blockGroup(1, 0, 'title one', 1500), blockGroup(2, 250, zlib.deflateSync('Packed <i>first</i>'), 500)),
    el(0x1F43B675, el(0xE7, 3000), blockGroup(1, 500, 'title two', 1000), blockGroup(2, 500, zlib.deflateSync('Packed second'), 1000))),
]);

// The video's subtitle tracks: label, language, mode and cues.
const tracks = p => p.eval(() => [...v.textTracks].map(t => ({
  label: t.label, language: t.language, mode: t.mode,
  cues: t.cues === null ? null : [...t.cues].map(c => ({ start: c.startTime, end: c.endTime, text: c.text, line: c.line, snap: c.snapToLines, align: c.align })),
})));
// Waits until the video has this many tracks with at least these many cues each.
const tracksWithCues = (p, counts) => p.waitFor(n => v.textTracks.length === n.length
  && [...v.textTracks].every((t, i) => t.cues !== null && t.cues.length >= n[i]), counts, 8000)
  .catch(async () => assert.fail(`tracks with ${counts} cues: ${JSON.stringify(await tracks(p))}`));

export function playerSubs(kind) {
  let session;
  before(async () => {
    session = await startDriverSession(kind);
    const m = session.media;
    fs.writeFileSync(m.file('en.srt'), SRT);
    fs.writeFileSync(m.file('fr.ass'), ASS);
    fs.writeFileSync(m.file('talk.vtt'), VTT);
    fs.writeFileSync(m.file('packed.mkv'), PACKED_MKV);
    fs.writeFileSync(m.file('chapters.txt'), ';FFMETADATA1\n' + [['Opening', 0, 3000], ['Middle', 3000, 6000], ['Credits', 6000, 8000]]
      .map(([title, start, end]) => `[CHAPTER]\nTIMEBASE=1/1000\nSTART=${start}\nEND=${end}\ntitle=${title}\n`).join(''));
    fs.writeFileSync(m.file('show.ass'), ASS);
    fs.writeFileSync(m.file('show.ssa'), SSA);
    fs.copyFileSync(m.file('b.webm'), m.file('show.webm'));
    const picture = ['-f', 'lavfi', '-i', 'color=c=red:s=160x90:r=10:d=8'];
    // The SubRip track is not default and has a title; the ASS track is the default.
    ffmpeg([...picture, '-i', m.file('en.srt'), '-i', m.file('fr.ass'), '-map', '0', '-map', '1', '-map', '2', '-c:v', 'libvpx', '-b:v', '50k',
      '-c:s:0', 'srt', '-c:s:1', 'ass', '-metadata:s:s:0', 'language=eng', '-metadata:s:s:0', 'title=SDH', '-metadata:s:s:1', 'language=fre',
      '-disposition:s:0', '0', '-disposition:s:1', 'default', m.file('film.mkv')]);
    ffmpeg([...picture, '-i', m.file('chapters.txt'), '-map', '0', '-map_chapters', '1', '-c:v', 'libvpx', '-b:v', '50k', m.file('chapters.mkv')]);
    // Timed text (mov_text) in MP4: the text plain, its styles in boxes of their own.
    ffmpeg([...picture, '-i', m.file('en.srt'), '-i', m.file('fr.ass'), '-map', '0', '-map', '1', '-map', '2', '-c:v', 'libx264', '-c:s', 'mov_text',
      '-metadata:s:s:0', 'language=eng', '-metadata:s:s:1', 'language=fre', m.file('film.mp4')]);
    // Neither flag nor language: the track goes by its number.
    ffmpeg([...picture, '-i', m.file('talk.vtt'), '-map', '0', '-map', '1', '-c:v', 'libvpx', '-b:v', '50k', '-c:s', 'copy',
      '-disposition:s:0', '0', m.file('talk.webm')]);
  });
  after(() => session?.stop());
  const open = () => session.open(LAUNCH);

  describe(`${kind}: a Matroska file's own subtitle tracks`, () => {
    test('SubRip and ASS tracks named by language and title, the default one shown, their cues placed and tagged', async () => {
      const p = await open();
      await pick(session, p, 'film.mkv');
      await tracksWithCues(p, [2, 3]);
      const [en, fr] = await tracks(p);
      assert.deepEqual([en.label, en.language, en.mode], ['English (SDH)', 'eng', 'hidden']);
      assert.deepEqual([fr.label, fr.language, fr.mode], ['French', 'fre', 'showing']);
      assert.deepEqual(en.cues, SRT_CUES);
      assert.deepEqual(fr.cues, ASS_CUES);
      await p.close();
    });

    test('c goes through every track and off, naming each in the strip', async () => {
      const p = await open();
      await pick(session, p, 'film.mkv');
      await tracksWithCues(p, [2, 3]);
      const showing = async () => (await tracks(p)).filter(t => t.mode === 'showing').map(t => t.label);
      for (const [text, shown] of [['Subtitles off', []], ['Subtitles: English (SDH)', ['English (SDH)']], ['Subtitles: French', ['French']], ['Subtitles off', []]]) {
        await p.press('c');
        await stripShows(p, text);
        assert.deepEqual(await showing(), shown, text);
      }
      await p.close();
    });
  });

  describe(`${kind}: compressed text tracks`, () => {
    test('blocks with their stripped head put back and blocks inflated, across clusters; a track with no language element is English', async () => {
      const p = await open();
      await pick(session, p, 'packed.mkv');
      await tracksWithCues(p, [2, 2]);
      const cue = (start, end, text) => ({ start, end, text, line: 'auto', snap: true, align: 'center' });
      assert.deepEqual(await tracks(p), [
        { label: 'Spanish', language: 'spa', mode: 'showing', cues: [cue(1, 2.5, 'Subtitle one'), cue(3.5, 4.5, 'Subtitle two')] },
        { label: 'English (Packed)', language: 'eng', mode: 'hidden', cues: [cue(1.25, 1.75, 'Packed <i>first</i>'), cue(3.5, 4.5, 'Packed second')] },
      ]);
      await p.close();
    });
  });

  describe(`${kind}: chapters`, () => {
    // The chapter list as shown: each entry's text and whether it is marked as the current one.
    const chapterList = p => p.eval(() => ({
      shown: !document.getElementById('chapterbox').hidden,
      entries: [...document.querySelectorAll('#chapters button')].map(b => [b.textContent, b.getAttribute('aria-current') === 'true']),
    }));
    const at = p => p.eval(() => v.currentTime);
    test('listed in the side panel with their start times; the current one marked and said; a click and Shift+PageUp/PageDown go to them', async () => {
      const p = await open();
      await pick(session, p, 'chapters.mkv');
      await p.waitFor(() => document.querySelectorAll('#chapters button').length === 3, null, 8000)
        .catch(async () => assert.fail(`chapters: ${JSON.stringify(await chapterList(p))}`));
      await p.eval(() => v.pause());
      await p.click('#chapters li:nth-child(1) button');
      await p.waitFor(() => !v.seeking && v.currentTime < 0.1);
      assert.deepEqual(await chapterList(p), { shown: true, entries: [['0:00 Opening', true], ['0:03 Middle', false], ['0:06 Credits', false]] });
      for (const [key, want, title] of [['Shift+PageDown', 3, 'Middle'], ['Shift+PageDown', 6, 'Credits'], ['Shift+PageUp', 3, 'Middle']]) {
        await p.press(key);
        await p.waitFor(w => !v.seeking && Math.abs(v.currentTime - w) < 0.05, want).catch(async () => assert.fail(`${key}: at ${await at(p)}, not ${want}`));
        await stripShows(p, 'Chapter: ' + title);
        assert.deepEqual((await chapterList(p)).entries.map(e => e[1]), ['Opening', 'Middle', 'Credits'].map(t => t === title), key);
      }
      await p.click('#chapters li:nth-child(3) button');
      await p.waitFor(() => !v.seeking && Math.abs(v.currentTime - 6) < 0.05);
      await stripShows(p, 'Chapter: Credits');
      // The media session gets the list where the browser takes one.
      const given = await p.eval(() => 'chapterInfo' in MediaMetadata.prototype ? navigator.mediaSession.metadata.chapterInfo.map(c => [c.title, c.startTime]) : null);
      if (given !== null) assert.deepEqual(given, [['Opening', 0], ['Middle', 3], ['Credits', 6]]);
      await p.close();
    });

    test('the keys neither scroll the page nor take a focused slider\'s keys; a file without chapters shows no list', async () => {
      const p = await open();
      await pick(session, p, 'chapters.mkv');
      await p.waitFor(() => document.querySelectorAll('#chapters button').length === 3, null, 8000);
      await p.eval(() => { v.pause(); v.currentTime = 1; scrollTo(0, 0); });
      await p.waitFor(() => !v.seeking);
      await p.eval(() => document.body.style.minHeight = '300vh');
      await p.click('header h1');
      await p.press('Shift+PageDown');
      await p.waitFor(() => !v.seeking && Math.abs(v.currentTime - 3) < 0.05);
      assert.equal(await p.eval(() => scrollY), 0, 'the page scrolled');
      await p.eval(() => document.getElementById('vol').focus());
      await p.press('Shift+PageDown');
      await p.waitMs(300);
      assert.ok(Math.abs(await at(p) - 3) < 0.05, `a focused slider's key went to the chapters: ${await at(p)}`);
      await pick(session, p, 'packed.mkv');
      await p.waitFor(() => document.querySelectorAll('#chapters button').length === 2, null, 8000);
      // The first edition only, the hidden one out, the title in the user's language, else the first.
      assert.deepEqual((await chapterList(p)).entries.map(e => e[0]), ['0:00 Start', '0:02 Zweiter']);
      await pick(session, p, 'talk.webm');
      await p.waitFor(() => document.getElementById('chapterbox').hidden);
      await p.click('header h1');
      await p.press('Shift+PageDown');
      await stripShows(p, 'No chapters in this file');
      await p.close();
    });
  });

  describe(`${kind}: an MP4 file's timed text tracks`, () => {
    test('each track named by its language, its samples as cues at their times', async () => {
      const p = await open();
      await pick(session, p, 'film.mp4');
      await tracksWithCues(p, [2, 3]);
      const brief = t => [t.label, t.language, t.cues.map(c => [c.start, c.end, c.text])];
      assert.deepEqual((await tracks(p)).map(brief), [
        ['English', 'eng', [[0.5, 3, 'English one &amp; more'], [4, 6, 'Top line']]],
        // Timed text cannot overlap: the muxer ends the first line where the second starts (as ffprobe shows).
        ['French', 'fre', [[1, 2, 'Bonjour, le monde\nsecond line'], [2, 4, 'Middle right, with, commas'], [5, 7, 'Bold end']]],
      ]);
      await p.close();
    });
  });

  describe(`${kind}: a WebM file's WebVTT track`, () => {
    test('read with its cues\' identifiers and settings, named by its number where it has no language or title, not shown without a flag', async () => {
      const p = await open();
      await pick(session, p, 'talk.webm');
      await tracksWithCues(p, [2]);
      const [t] = await tracks(p);
      assert.deepEqual([t.label, t.mode], ['Track 2', 'hidden']);
      assert.deepEqual(t.cues, [
        { start: 0.5, end: 3, text: 'English <i>one</i> &amp; more', line: 'auto', snap: true, align: 'center' },
        { start: 4, end: 6, text: 'Top line', line: 0, snap: true, align: 'left' },
      ]);
      assert.equal(await p.eval(() => v.textTracks[0].cues[1].id), 'up');
      await p.press('c');
      await stripShows(p, 'Subtitles on');
      await p.close();
    });
  });

  describe(`${kind}: ASS and SSA files`, () => {
    for (const name of ['show.ass', 'show.ssa']) {
      test(`${name} picked with its video: dialogue in order of start, tags gone, italic, bold, line breaks and places kept`, async () => {
        const p = await open();
        await pick(session, p, 'show.webm', name);
        await tracksWithCues(p, [3]);
        const [t] = await tracks(p);
        assert.deepEqual([t.label, t.mode], [name, 'showing']);
        assert.deepEqual(t.cues, ASS_CUES);
        await p.close();
      });
    }
  });
}
