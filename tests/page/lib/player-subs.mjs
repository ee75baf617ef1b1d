// A file's own subtitles, run in one browser: Matroska with SubRip and ASS
// tracks (languages, titles, a default flag, \an placement, tags), WebM with
// WebVTT, c through every track and off, and picked .ass and .ssa files.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { startDriverSession } from './drivers.mjs';
import { LAUNCH, pick, stripShows } from './player-actions.mjs';

const ffmpeg = args => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });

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
    fs.writeFileSync(m.file('show.ass'), ASS);
    fs.writeFileSync(m.file('show.ssa'), SSA);
    fs.copyFileSync(m.file('b.webm'), m.file('show.webm'));
    const picture = ['-f', 'lavfi', '-i', 'color=c=red:s=160x90:r=10:d=8'];
    // The SubRip track is not default and has a title; the ASS track is the default.
    ffmpeg([...picture, '-i', m.file('en.srt'), '-i', m.file('fr.ass'), '-map', '0', '-map', '1', '-map', '2', '-c:v', 'libvpx', '-b:v', '50k',
      '-c:s:0', 'srt', '-c:s:1', 'ass', '-metadata:s:s:0', 'language=eng', '-metadata:s:s:0', 'title=SDH', '-metadata:s:s:1', 'language=fre',
      '-disposition:s:0', '0', '-disposition:s:1', 'default', m.file('film.mkv')]);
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
