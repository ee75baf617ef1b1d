// MP4's WebVTT tracks (wvtt) and picture subtitle tracks (VobSub, mp4s), run in one browser. ffmpeg here
// writes neither, so the stand-in is its MP4 with two timed text tracks, rewritten: the first one's
// samples made into WebVTT boxes (vttc with payl, sttg and iden; vtte for the gaps), the second one's
// sample entry and handler made VobSub's.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { ffmpeg, startDriverSession } from './drivers.mjs';
import { LAUNCH, pick, stripShows, subtitleMenuEntries as menuEntries } from './player-actions.mjs';

const u32 = n => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b; };
const box = (type, ...content) => {
  const body = Buffer.concat(content.map(c => Buffer.from(c)));
  return Buffer.concat([u32(8 + body.length), Buffer.from(type, 'latin1'), body]);
};
// The boxes between two offsets: {type, at, start (of the content), end}.
function boxes(b, from, to) {
  const list = [];
  for (let at = from; at + 8 <= to;) {
    const size = b.readUInt32BE(at);
    assert.ok(size >= 8 && at + size <= to, 'a box of 32-bit size');
    list.push({ type: b.toString('latin1', at + 4, at + 8), at, start: at + 8, end: at + size });
    at += size;
  }
  return list;
}
const child = (b, parent, type) => boxes(b, parent.start, parent.end).find(x => x.type === type);
const within = (b, parent, ...path) => path.reduce((x, t) => x && child(b, x, t), parent);

// A timed text track's samples as ffmpeg writes them: each one's bytes, in order.
function samplesOf(b, stbl) {
  const [stsz, stsc, stco] = ['stsz', 'stsc', 'stco'].map(t => child(b, stbl, t));
  const count = b.readUInt32BE(stsz.start + 8), sizes = [...Array(count)].map((_, i) => b.readUInt32BE(stsz.start + 12 + 4 * i));
  const chunks = b.readUInt32BE(stco.start + 4), runs = b.readUInt32BE(stsc.start + 4), list = [];
  for (let r = 0; r < runs; r++) {
    const first = b.readUInt32BE(stsc.start + 8 + 12 * r) - 1, per = b.readUInt32BE(stsc.start + 12 + 12 * r);
    const last = r + 1 < runs ? b.readUInt32BE(stsc.start + 8 + 12 * (r + 1)) - 1 : chunks;
    for (let c = first; c < last; c++) {
      for (let k = 0, at = b.readUInt32BE(stco.start + 8 + 4 * c); k < per && list.length < count; k++) {
        list.push(b.subarray(at, at + sizes[list.length]));
        at += sizes[list.length - 1];
      }
    }
  }
  return list;
}

// A container box rebuilt with each child given to change (which returns the child's new bytes).
const rebuilt = (b, x, change) => box(x.type, ...boxes(b, x.start, x.end).map(c => change(c)));

// ffmpeg's MP4 (the movie box last) with its first text track in WebVTT and its second in VobSub's form.
// A timed-text sample's text becomes the cue boxes cuesFor(text) gives: [identifier, settings, text] each.
function wvttMp4(b, cuesFor) {
  const top = boxes(b, 0, b.length), moov = top.at(-1);
  assert.equal(moov.type, 'moov', 'ffmpeg wrote the movie box last');
  const texts = boxes(b, moov.start, moov.end).filter(t => t.type === 'trak' && within(b, t, 'mdia', 'minf', 'stbl', 'stsd'))
    .filter(t => b.indexOf('tx3g', within(b, t, 'mdia', 'minf', 'stbl', 'stsd').start) < t.end);
  assert.equal(texts.length, 2, 'two timed text tracks');
  // The new samples go in a media box of their own before the movie box; the picture's stay where they are.
  const samples = samplesOf(b, within(b, texts[0], 'mdia', 'minf', 'stbl')).map(s => {
    const text = s.readUInt16BE(0) > 0 ? s.toString('utf8', 2, 2 + s.readUInt16BE(0)) : '';
    if (text === '') return box('vtte');
    return Buffer.concat(cuesFor(text).map(([id, set, t]) => box('vttc', ...(id ? [box('iden', id)] : []), ...(set ? [box('sttg', set)] : []), box('payl', t))));
  });
  const mdat = box('mdat', ...samples), base = moov.at + 8;
  const offsets = samples.map((_, i) => base + samples.slice(0, i).reduce((n, s) => n + s.length, 0));
  const sampleEntry = box('wvtt', Buffer.alloc(6), Buffer.from([0, 1]), box('vttC', 'WEBVTT'));
  const stbl = x => ({
    stsd: () => box('stsd', u32(0), u32(1), sampleEntry),
    stsz: () => box('stsz', u32(0), u32(0), u32(samples.length), ...samples.map(s => u32(s.length))),
    stsc: () => box('stsc', u32(0), u32(1), u32(1), u32(1), u32(1)),
    stco: () => box('stco', u32(0), u32(samples.length), ...offsets.map(o => u32(o))),
  }[x.type] || (() => b.subarray(x.at, x.end)))();
  const walk = (x, path) => path.length === 0 ? rebuilt(b, x, stbl)
    : rebuilt(b, x, c => c.type === path[0] ? walk(c, path.slice(1)) : b.subarray(c.at, c.end));
  const movie = rebuilt(b, moov, t => t.at === texts[0].at ? walk(t, ['mdia', 'minf', 'stbl']) : b.subarray(t.at, t.end));
  // VobSub: the same sizes, other names (the samples are not read).
  const picture = movie.indexOf(b.subarray(texts[1].at, texts[1].end));
  assert.ok(picture > 0);
  const hdlr = picture + (within(b, texts[1], 'mdia', 'hdlr').start - texts[1].at), entry = movie.indexOf('tx3g', picture);
  movie.write('subp', hdlr + 8, 'latin1');
  movie.write('mp4s', entry, 'latin1');
  return Buffer.concat([b.subarray(0, moov.at), mdat, movie]);
}

const SRT = ['1\n00:00:01,000 --> 00:00:03,000\nFirst line\n', '2\n00:00:04,000 --> 00:00:06,500\nSecond line\n'].join('\n');
// The first cue as it stands; the second one in italics at the top left with an identifier, and a cue beside it in the same sample.
const cuesFor = text => text === 'First line' ? [['', '', text]]
  : [['second', 'line:0 align:start', 'Second <i>line</i>'], ['', 'line:50% position:80%', 'Beside it']];
const cueList = p => p.eval(() => [...v.textTracks].map(t => t.cues === null ? null : [...t.cues].map(c => [c.startTime, c.endTime, c.id, c.text, c.line, c.align, c.position])));

export function playerMp4Subs(kind) {
  let session;
  before(async () => {
    session = await startDriverSession(kind);
    const m = session.media;
    fs.writeFileSync(m.file('one.srt'), SRT);
    fs.writeFileSync(m.file('two.srt'), '1\n00:00:02,000 --> 00:00:03,000\nPicture stand-in\n');
    ffmpeg(['-f', 'lavfi', '-i', 'color=c=red:s=160x90:r=10:d=8', '-i', m.file('one.srt'), '-i', m.file('two.srt'), '-map', '0', '-map', '1', '-map', '2',
      '-c:v', 'libx264', '-c:s', 'mov_text', '-metadata:s:s:0', 'language=eng', '-metadata:s:s:1', 'language=ger', m.file('timed.mp4')]);
    fs.writeFileSync(m.file('wvtt.mp4'), wvttMp4(m.bytes('timed.mp4'), cuesFor));
  });
  after(() => session?.stop());
  const open = () => session.open(LAUNCH);

  describe(`${kind}: MP4's WebVTT and picture subtitle tracks`, () => {
    test('a wvtt track: named by its language, its cues with their settings, c and the menu reach it; VobSub named as not shown', async () => {
      const p = await open();
      await pick(session, p, 'wvtt.mp4');
      await p.waitFor(() => v.textTracks.length === 1 && v.textTracks[0].cues?.length === 3, null, 8000)
        .catch(async () => assert.fail(`tracks: ${JSON.stringify(await cueList(p))}`));
      assert.deepEqual(await p.eval(() => [v.textTracks[0].label, v.textTracks[0].language, v.textTracks[0].mode]), ['English', 'eng', 'hidden']);
      assert.deepEqual(await cueList(p), [[
        [1, 3, '', 'First line', 'auto', 'center', 'auto'],
        [4, 6.5, 'second', 'Second <i>line</i>', 0, 'start', 'auto'],
        [4, 6.5, '', 'Beside it', 50, 'center', 80],
      ]]);
      await p.press('c');
      // One text track: c says "Subtitles on" (the picture track is no text track).
      await stripShows(p, 'Subtitles on');
      assert.deepEqual(await p.eval(() => v.textTracks[0].mode), 'showing');
      await p.click('#subbutton');
      assert.deepEqual(await menuEntries(p), [['Off', 'false', false], ['English', 'true', false], ['German — not shown (picture subtitles)', null, true]]);
      await p.click('#subtracks button:nth-child(1)');
      await stripShows(p, 'Subtitles off');
      assert.deepEqual(await p.eval(() => v.textTracks[0].mode), 'hidden');
      await p.close();
    });
  });
}
