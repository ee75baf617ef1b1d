// People's own files, run in one browser: what the browser cannot decode is
// told in the strip and on the badge (a picture, a sound, a container), what
// it decodes is left unsaid, the browser's own fault names stay out of sight,
// and a sound file shows its tags and cover on the stage and in the media
// session. The files are made here by ffmpeg, a few seconds each.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { ffmpeg, startDriverSession } from './drivers.mjs';
import { holdAt, LAUNCH, pick, playingFile, stripShows } from './player-actions.mjs';

// Six seconds of a small moving picture and a tone: long enough for the badge to be read while it plays.
const PICTURE = ['-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10:duration=6'];
const TONE = ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=6:sample_rate=48000'];
const H264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];
// The sound codecs of films, as ffmpeg's encoders name them.
const SOUND = { 'AC-3': ['-c:a', 'ac3', '-b:a', '96k'], 'E-AC-3': ['-c:a', 'eac3', '-b:a', '96k'], DTS: ['-c:a', 'dca', '-strict', '-2', '-b:a', '256k'], FLAC: ['-c:a', 'flac'] };

// What each browser here does with each file, measured: 'no picture', 'no sound',
// 'no container' (error 4) or 'plays'. [file, how it is made, what is missing, Chromium, Firefox]
const FILES = [
  ['hevc.mp4', [...PICTURE, ...TONE, '-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'log-level=error', '-tag:v', 'hvc1', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '48k'], 'HEVC', 'no picture', 'plays'],
  ['ac3.mkv', [...PICTURE, ...TONE, ...H264, ...SOUND['AC-3']], 'AC-3', 'no sound', 'no sound'],
  // The movie box at the end of the file, as ffmpeg and phones write it, and at its start.
  ['ac3.mp4', [...PICTURE, ...TONE, ...H264, ...SOUND['AC-3']], 'AC-3', 'no sound', 'no sound'],
  ['eac3.mkv', [...PICTURE, ...TONE, ...H264, ...SOUND['E-AC-3']], 'E-AC-3', 'no sound', 'no sound'],
  ['eac3.mp4', [...PICTURE, ...TONE, ...H264, ...SOUND['E-AC-3'], '-movflags', '+faststart'], 'E-AC-3', 'no sound', 'no sound'],
  ['dts.mkv', [...PICTURE, ...TONE, ...H264, ...SOUND.DTS], 'DTS', 'no sound', 'no sound'],
  ['dts.mp4', [...PICTURE, ...TONE, ...H264, ...SOUND.DTS], 'DTS', 'no sound', 'no sound'],
  ['flac.mkv', [...PICTURE, ...TONE, ...H264, ...SOUND.FLAC], 'FLAC', 'plays', 'no sound'],
  ['clip.avi', [...PICTURE, ...TONE, '-c:v', 'mpeg4', '-c:a', 'libmp3lame'], 'AVI', 'no container', 'no container'],
  ['clip.ts', [...PICTURE, ...TONE, ...H264, '-c:a', 'aac', '-f', 'mpegts'], 'MPEG-TS', 'no container', 'no container'],
  ['plain.mp4', [...PICTURE, ...TONE, ...H264, '-c:a', 'aac', '-b:a', '48k'], '', 'plays', 'plays'],
];

// What the console gets for a container browsers do not play: the codecs its head names, as the files were made.
const CONTAINER_CODECS = { 'clip.avi': 'clip.avi: AVI, video MPEG-4 Visual, audio MP3', 'clip.ts': 'clip.ts: MPEG-TS, video H.264, audio AAC' };

// The words the strip must show for each thing missing.
const TOLD = {
  'no picture': (name, codec) => `Sound only: this browser cannot decode the picture (${codec}); a copy converted to H.264 plays everywhere.`,
  'no sound': (name, codec) => `Picture only: this browser cannot decode the sound (${codec}).`,
  'no container': (name, container) => `Cannot play ${name}: browsers do not play ${container} files.`,
};

// Sound files with tags, each its own cover (a PNG of its own size, carried byte for byte).
// [file, cover size, title, artist, album, how it is made from TONE and the cover]
const TAGGED = [
  ['id3v23.mp3', '64x48', 'Nacht über Köln', 'Die Platzhalter', 'Proben №1',
    c => [...TONE, '-i', c, '-map', '0', '-map', '1', '-c:a', 'libmp3lame', '-b:a', '32k', '-c:v', 'copy', '-id3v2_version', '3', '-metadata:s:v', 'comment=Cover (front)']],
  ['id3v24.mp3', '40x60', 'Night Train', 'The Stand-ins', 'Test Pressings',
    c => [...TONE, '-i', c, '-map', '0', '-map', '1', '-c:a', 'libmp3lame', '-b:a', '32k', '-c:v', 'copy', '-id3v2_version', '4', '-metadata:s:v', 'comment=Cover (front)']],
  ['tagged.m4a', '50x50', 'Harbour Lights', 'Quay Quartet', 'Low Tide',
    c => [...TONE, '-i', c, '-map', '0', '-map', '1', '-c:a', 'aac', '-b:a', '32k', '-c:v', 'copy', '-disposition:v', 'attached_pic']],
  ['faststart.m4a', '30x20', 'Early Box', 'Front Loaders', 'First Things',
    c => [...TONE, '-i', c, '-map', '0', '-map', '1', '-c:a', 'aac', '-b:a', '32k', '-c:v', 'copy', '-disposition:v', 'attached_pic', '-movflags', '+faststart']],
  ['tagged.flac', '36x36', 'Lossless Hymn', 'Choir of Bits', 'Every Sample',
    c => [...TONE, '-i', c, '-map', '0', '-map', '1', '-c:a', 'flac', '-c:v', 'copy', '-disposition:v', 'attached_pic']],
  ['tagged.opus', '24x32', 'Ogg Song', 'Page Turners', 'Comment Block',
    c => [...TONE, '-c:a', 'libopus', '-b:a', '24k', '-metadata', `METADATA_BLOCK_PICTURE=${pictureBlock(fs.readFileSync(c), c)}`]],
];

// A FLAC picture block (front cover) of a PNG, in base64, as Vorbis comments carry it.
function pictureBlock(png, file) {
  const [w, h] = /(\d+)x(\d+)\.png$/.exec(file).slice(1).map(Number);
  const u32 = n => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b; };
  const mime = Buffer.from('image/png'), desc = Buffer.from('front');
  return Buffer.concat([u32(3), u32(mime.length), mime, u32(desc.length), desc, u32(w), u32(h), u32(24), u32(0), u32(png.length), png]).toString('base64');
}

// A Matroska file as ffmpeg writes it (seek head, void, info, tracks, tags, clusters, cues) made
// into one whose tracks come last, after the clusters, as some muxers write them: the tracks
// leave a void of their size, a copy ends the segment, and a new seek head (in the room of the
// old one and its void) points there. Offsets of everything else stay as they were.
function tracksLast(mkv) {
  const vint = (o, keepMarker) => {
    let len = 1, mask = 0x80;
    while (!(mkv[o] & mask)) { len++; mask >>= 1; }
    let v = keepMarker ? mkv[o] : mkv[o] & (mask - 1);
    for (let i = 1; i < len; i++) v = v * 256 + mkv[o + i];
    return { v, len };
  };
  const element = o => { const id = vint(o, true), size = vint(o + id.len); return { id: id.v, at: o, start: o + id.len + size.len, end: o + id.len + size.len + size.v, sizeLen: size.len }; };
  const header = element(0), segment = element(header.end);
  assert.equal(segment.sizeLen, 8, 'ffmpeg writes the segment size in 8 bytes');
  const children = [];
  for (let o = segment.start; o < mkv.length;) { const e = element(o); children.push(e); o = e.end; }
  const tracks = children.find(e => e.id === 0x1654AE6B), info = children.find(e => e.id === 0x1549A966);
  assert.ok(children[0].id === 0x114D9B74 && tracks && info, 'seek head first, then info and tracks');
  const size8 = n => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); b[0] = 1; return b; };
  const voidOf = total => Buffer.concat([Buffer.from([0xEC]), size8(total - 9), Buffer.alloc(total - 9)]);
  const out = Buffer.from(mkv);
  const trackBytes = mkv.subarray(tracks.at, tracks.end);
  const newAt = mkv.length - segment.start;
  const position = Buffer.alloc(8);
  position.writeBigUInt64BE(BigInt(newAt));
  const seek = Buffer.concat([Buffer.from([0x53, 0xAB, 0x84, 0x16, 0x54, 0xAE, 0x6B, 0x53, 0xAC, 0x88]), position]);
  const seekHead = Buffer.concat([Buffer.from([0x11, 0x4D, 0x9B, 0x74, 0x80 | (seek.length + 3), 0x4D, 0xBB, 0x80 | seek.length]), seek]);
  const room = info.at - segment.start;
  Buffer.concat([seekHead, voidOf(room - seekHead.length)]).copy(out, segment.start);
  voidOf(trackBytes.length).copy(out, tracks.at);
  size8(mkv.length - segment.start + trackBytes.length).copy(out, header.end + 4);
  return Buffer.concat([out, trackBytes]);
}

export function playerDecode(kind) {
  let session;
  before(async () => {
    session = await startDriverSession(kind);
    const m = session.media;
    for (const [name, args] of FILES) ffmpeg([...args, m.file(name)]);
    ffmpeg([...TONE, '-c:a', 'pcm_s16le', '-ar', '8000', '-fflags', '+bitexact', m.file('bare.wav')]);
    fs.writeFileSync(m.file('tracks-last.mkv'), tracksLast(fs.readFileSync(m.file('ac3.mkv'))));
    TAGGED.forEach(([name, size, title, artist, album, make], i) => {
      const cover = m.file(`cover-${size}.png`);
      ffmpeg(['-f', 'lavfi', '-i', `color=c=0x${(0x305090 + i * 0x201000).toString(16)}:s=${size}`, '-frames:v', '1', cover]);
      ffmpeg([...make(cover), '-metadata', `title=${title}`, '-metadata', `artist=${artist}`, '-metadata', `album=${album}`, m.file(name)]);
    });
  });
  after(() => session?.stop());
  const open = () => session.open(LAUNCH);
  const column = kind === 'chromium' ? 3 : 4;
  // What the browser itself gives for the source at hand.
  const facts = p => p.eval(() => ({
    width: v.videoWidth, error: v.error && v.error.code, time: v.currentTime,
    sound: typeof v.mozHasAudio === 'boolean' ? v.mozHasAudio : v.webkitAudioDecodedByteCount > 0,
  }));
  const shown = p => p.eval(() => ({
    strip: [...document.querySelectorAll('#msgs [role]')].map(e => e.textContent).join(''), note: document.getElementById('note').textContent,
    badge: document.querySelector('.playing').textContent,
  }));
  // Waits until the file has played past a second, long after the page decides what arrives.
  const playedASecond = (p, name) => p.waitFor(n => v.currentTime > 1 && document.getElementById('srcname').textContent === n, name);

  describe(`${kind}: what this browser cannot decode`, () => {
    for (const row of FILES) {
      const [name, , what] = row, does = row[column];
      const title = does === 'plays' ? `${name}: this browser decodes it (picture and sound arrive), so nothing is said`
        : `${name}: ${does}, told in the strip${does === 'no container' ? '' : ' and on the badge while it plays'}`;
      test(title, async () => {
        const p = await open();
        const logged = [];
        p.raw.on('console', m => logged.push(m.text()));
        await pick(session, p, name);
        if (does === 'no container') {
          await stripShows(p, TOLD[does](name, what));
          assert.ok(logged.includes(CONTAINER_CODECS[name]), logged.join(' | '));
          assert.equal((await facts(p)).error, 4, 'the browser refuses the file');
          assert.equal((await shown(p)).note, TOLD[does](name, what));
          assert.equal((await shown(p)).badge, `✕ CANNOT PLAY ${name}`);
        }
        else if (does === 'plays') {
          await playedASecond(p, name);
          const f = await facts(p);
          assert.ok(f.width > 0 && f.sound && f.error === null, `the browser decodes both: ${JSON.stringify(f)}`);
          const s = await shown(p);
          assert.equal(s.strip, '', 'nothing to tell');
          assert.equal(s.badge, `▶ ${name}`);
        }
        else {
          // The fault as the browser leaves it: playing on without an error, one part missing.
          const badge = `▶ ${name} · ${does}`;
          await p.waitFor(b => document.querySelector('.playing').textContent === b, badge);
          await stripShows(p, TOLD[does](name, what));
          const f = await facts(p);
          assert.equal(f.error, null, 'the browser reports nothing');
          if (does === 'no picture') assert.ok(f.width === 0 && f.sound, JSON.stringify(f));
          else assert.ok(f.width > 0 && !f.sound, JSON.stringify(f));
          assert.equal((await shown(p)).note, TOLD[does](name, what));
        }
        await p.close();
      });
    }

    test('a Matroska file whose tracks come after its clusters is read by its seek head', async () => {
      const p = await open();
      const logged = [];
      p.raw.on('console', m => logged.push(m.text()));
      await pick(session, p, 'tracks-last.mkv');
      for (let i = 0; i < 200 && !logged.some(l => l.startsWith('tracks-last.mkv: ')); i++) await p.waitMs(50);
      assert.match(logged.find(l => l.startsWith('tracks-last.mkv: ')) ?? '', /^tracks-last\.mkv: Matroska, video H\.264 \(avc1\.[0-9A-F]{6}\), audio AC-3 \(ac-3\)/, logged.join(' | '));
      await p.close();
    });

    test('a file resumed part-way is judged by what it plays from there, not by its position', async () => {
      const p = await open();
      await pick(session, p, 'a.webm');
      await playingFile(p, 'a.webm');
      await holdAt(p, 15);
      await p.reload();
      await pick(session, p, 'a.webm');
      await stripShows(p, 'Resumed at 0:15 — press Home to start over');
      await p.waitFor(() => v.currentTime > 16.5);
      const s = await shown(p);
      assert.equal(s.badge, '▶ a.webm');
      assert.doesNotMatch(s.strip + s.note, /Sound only|Picture only|cannot decode/);
      await p.close();
    });

    test('a file that is no media keeps the plain words', async () => {
      const p = await open();
      await pick(session, p, 'notes.mp4');
      await stripShows(p, 'Cannot play notes.mp4: not a video this browser can decode');
      await p.close();
    });
  });

  describe(`${kind}: the browser's own words`, () => {
    // [what the browser reports mid-play (code, message), what the user reads]
    const FAULTS = [
      [3, 'OnMediaSinkAudioError', 'a.webm plays without sound: the browser cannot reach a sound output. Check that a speaker or headphones are connected and on'],
      [3, 'PIPELINE_ERROR_DECODE: VpxVideoDecoder: failed to decode frame', 'a.webm plays, but a part of it cannot be decoded: the file may be damaged'],
      [2, 'NS_ERROR_NET_INTERRUPT', 'a.webm stopped loading part-way: check that the file or address is still there'],
    ];
    test('a fault reported while a file plays is told in plain words; the browser\'s name for it goes to the console', async () => {
      const p = await open();
      const logged = [];
      p.raw.on('console', m => logged.push(m.text()));
      await pick(session, p, 'a.webm');
      await playingFile(p, 'a.webm');
      for (const [code, message, told] of FAULTS) {
        // The element's error as the browser sets it, then its event.
        await p.eval(([c, m]) => {
          Object.defineProperty(v, 'error', { configurable: true, get: () => ({ code: c, message: m }) });
          v.dispatchEvent(new Event('error'));
          delete v.error;
        }, [code, message]);
        await stripShows(p, told);
        const s = await shown(p);
        assert.ok(!s.strip.includes(message) && !s.note.includes(message), JSON.stringify(s));
        for (let i = 0; i < 100 && !logged.some(l => l.includes(message)); i++) await p.waitMs(50);
        assert.ok(logged.some(l => l.includes(message)), `${message} in the console: ${logged.join(' | ')}`);
      }
      await p.close();
    });

    test('a sound file the browser faults on (here, without a sound device, Firefox does) never shows the fault\'s name', async () => {
      const p = await open();
      await pick(session, p, 'song.mp3');
      await playedASecond(p, 'song.mp3');
      const raw = await p.eval(() => v.error && v.error.message);
      const s = await shown(p);
      if (raw) assert.ok(!s.strip.includes(raw) && !s.note.includes(raw), `${raw}: ${JSON.stringify(s)}`);
      assert.doesNotMatch(s.strip + s.note, /reports a fault|Error\b/);
      await p.close();
    });
  });

  describe(`${kind}: a sound file looks like one`, () => {
    // The stage's card, the badge and the media session, read in the page; images as base64.
    const card = p => p.eval(async () => {
      const base64 = async src => {
        const b = new Uint8Array(await (await fetch(src)).arrayBuffer());
        return btoa(String.fromCharCode(...b));
      };
      const c = document.getElementById('trackcard'), img = document.getElementById('trackcover'), m = navigator.mediaSession.metadata;
      const box = c.getBoundingClientRect(), stage = document.getElementById('stage').getBoundingClientRect();
      return {
        shown: !c.hidden && box.width > 0 && c.parentElement?.id === 'stage' && c.compareDocumentPosition(document.getElementById('msgs')) === Node.DOCUMENT_POSITION_PRECEDING, inStage: box.top >= stage.top && box.bottom <= stage.bottom,
        words: ['tracktitle', 'trackartist', 'trackalbum'].map(id => document.getElementById(id).textContent),
        cover: img.hidden ? null : { width: img.naturalWidth, height: img.naturalHeight, bytes: await base64(img.src), shownWidth: img.getBoundingClientRect().width },
        drawn: document.getElementById('trackart').classList.contains('drawn') && document.getElementById('trackart').getBoundingClientRect().width > 100,
        session: m && { title: m.title, artist: m.artist, album: m.album, artwork: await Promise.all(m.artwork.map(async a => ({ blob: a.src.startsWith('blob:'), type: a.type, bytes: await base64(a.src) }))) },
      };
    });
    for (const [name, size, title, artist, album] of TAGGED) {
      test(`${name}: title, artist, album and cover on the stage, on the badge and in the media session`, async () => {
        const p = await open();
        await pick(session, p, name);
        // The fault: a sound file is a picture of nothing.
        await p.waitFor(() => v.readyState >= 2);
        assert.equal(await p.eval(() => v.videoWidth), 0);
        await p.waitFor(b => document.querySelector('.playing').textContent === b, `▶ ${title} — ${artist}`);
        const cover = session.media.bytes(`cover-${size}.png`).toString('base64');
        const [w, h] = size.split('x').map(Number);
        await p.waitFor(() => document.getElementById('trackcover').naturalWidth > 0);
        const got = await card(p);
        assert.deepEqual({ shown: got.shown, inStage: got.inStage, words: got.words, drawn: got.drawn }, { shown: true, inStage: true, words: [title, artist, album], drawn: false });
        assert.deepEqual({ width: got.cover.width, height: got.cover.height, same: got.cover.bytes === cover }, { width: w, height: h, same: true });
        assert.ok(got.cover.shownWidth >= 100, `the cover is large: ${got.cover.shownWidth} px`);
        assert.deepEqual(got.session, { title, artist, album, artwork: [{ blob: true, type: 'image/png', bytes: cover }] });
        await p.close();
      });
    }

    test('at 412 px the words stand under the cover, the card inside the stage and clear of the badge', async () => {
      const p = await session.open(LAUNCH, { width: 412, height: 915 });
      const [name, , title, artist] = TAGGED[0];
      await pick(session, p, name);
      await p.waitFor(b => document.querySelector('.playing').textContent === b, `▶ ${title} — ${artist}`);
      await p.waitFor(() => document.getElementById('trackcover').naturalWidth > 0);
      const r = await p.eval(() => {
        const box = e => { const b = e.getBoundingClientRect(); return { top: b.top, bottom: b.bottom, left: b.left, right: b.right, width: b.width }; };
        const id = name => box(document.getElementById(name));
        return { stage: id('stage'), card: id('trackcard'), art: id('trackart'), words: id('trackwords'), badge: box(document.querySelector('.playing')) };
      });
      assert.ok(r.words.top >= r.art.bottom, `words under the cover: ${JSON.stringify(r)}`);
      assert.ok(r.art.width >= 100, `the cover is large: ${r.art.width} px`);
      assert.ok(r.card.left >= r.stage.left && r.card.right <= r.stage.right && r.words.bottom <= r.card.bottom, JSON.stringify(r));
      assert.ok(r.words.bottom <= r.badge.top, `clear of the badge: ${JSON.stringify(r)}`);
      await p.close();
    });

    test('a YouTube embed after a sound file takes its tags and cover away from the media session', async () => {
      const p = await open();
      const [name, , title, artist] = TAGGED[1];
      await pick(session, p, name);
      await p.waitFor(b => document.querySelector('.playing').textContent === b, `▶ ${title} — ${artist}`);
      await p.eval(() => { url.value = 'https://youtu.be/AAAAAAAAAAA'; });
      await p.click('#load');
      await p.waitFor(() => document.querySelector('#stage iframe') !== null);
      const m = await p.eval(() => { const d = navigator.mediaSession.metadata; return { title: d.title, artist: d.artist, album: d.album, artwork: d.artwork.length }; });
      assert.deepEqual(m, { title: 'YouTube video AAAAAAAAAAA', artist: 'Marrowvale Player', album: '', artwork: 0 });
      assert.equal(await p.eval(() => document.getElementById('trackcard')), null, 'the card left with the video');
      await p.close();
    });

    test('a sound file without tags shows its name and a drawn record; a video after it takes the card away', async () => {
      const p = await open();
      // An MP3 whose tag holds only its encoder, and a WAV file with no tag at all.
      for (const name of ['song.mp3', 'bare.wav']) {
        await pick(session, p, name);
        await playingFile(p, name);
        await p.waitFor(n => !document.getElementById('trackcard').hidden && document.getElementById('tracktitle').textContent === n, name);
        const got = await card(p);
        assert.deepEqual({ shown: got.shown, words: got.words, cover: got.cover, drawn: got.drawn }, { shown: true, words: [name, '', ''], cover: null, drawn: true });
        assert.deepEqual(got.session, { title: name, artist: 'Marrowvale Player', album: '', artwork: [] });
      }
      await pick(session, p, 'a.webm');
      await playingFile(p, 'a.webm');
      const after = await card(p);
      assert.equal(after.shown, false);
      assert.deepEqual(after.session, { title: 'a.webm', artist: 'Marrowvale Player', album: '', artwork: [] });
      await p.close();
    });
  });
}
