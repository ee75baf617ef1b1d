// The player in use: start-up from the 3 s mark, the control bar, the Load
// rule, the file picker, the side panel and the play clock.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  EMBED_ORIGIN, JELLYFISH_URL, SINTEL_URL, startPageSession,
} from './lib/harness.mjs';

const LAUNCH = '?theme=github-dark&skin=';
const NOTE = 'Load a local file or paste a video/YouTube URL below. Drivers/codecs inherited from your browser.';
const CLOCK_FORMAT = /^\d{2,}:\d{2} \/ \d{2,}:\d{2} · (PLAYING|PAUSED)$/;

let session, open;
before(async () => {
  session = await startPageSession();
  open = session.open;
});
after(() => session?.stop());

const playing = page => page.waitForFunction(() => !v.paused && v.readyState >= 3 && v.currentTime > 0);
const clockText = page => page.evaluate(() => document.getElementById('playclock').textContent);

describe('start-up', () => {
  for (const query of [LAUNCH, LAUNCH + '&demo', LAUNCH + '&demo=0']) {
    test(`the demo clip restarts muted from 3 s (${query})`, async () => {
      const s = await open(query);
      await playing(s.page);
      const r = await s.page.evaluate(() => ({
        first: document.querySelector('video') === v, src: v.getAttribute('src'), muted: v.muted, autoplay: v.autoplay,
        loop: v.loop, time: v.currentTime, volume: v.volume, rate: v.playbackRate,
      }));
      assert.equal(r.first, true);
      assert.equal(r.src, SINTEL_URL + '#t=3');
      assert.equal(r.muted, true);
      assert.equal(r.autoplay, true);
      assert.equal(r.loop, true);
      assert.ok(r.time >= 3, `started at ${r.time}`);
      // The slider's .8 and the selector's 1 are not applied at start.
      assert.equal(r.volume, 1);
      assert.equal(r.rate, 1);
      assert.ok(s.routes.clipRequests.every(u => u === SINTEL_URL) && s.routes.clipRequests.length > 0);
      // The early start for the demo key is cut short by the restart; its refusal stays silent.
      assert.deepEqual(s.errors, []);
      await s.close();
    });
  }
});

describe('play clock', () => {
  test('first text, then 250 ms ticks reading PLAYING from the 3 s mark up to 00:05', async () => {
    // Beside the clock, a 250 ms timer of the test's own: a busy machine delays
    // both alike, so the clock's writes are counted against its ticks rather
    // than timed.
    const s = await open(LAUNCH, {
      beforeLoad: page => page.addInitScript(() => {
        document.addEventListener('DOMContentLoaded', () => {
          const el = document.getElementById('playclock');
          window.clockLog = [el.textContent];
          window.probeTicks = 0;
          new MutationObserver(() => clockLog.push(el.textContent))
            .observe(el, { childList: true, characterData: true, subtree: true });
          setInterval(() => { probeTicks++; }, 250);
        });
      }),
    });
    await s.page.waitForFunction(() => document.getElementById('playclock').textContent === '00:05 / 00:10 · PLAYING', null, { timeout: 60000 });
    // Counted over a stretch of its own, once the clip plays.
    const counts = await s.page.evaluate(() => new Promise(resolve => {
      const start = [clockLog.length, probeTicks];
      setTimeout(() => resolve({ writes: clockLog.length - start[0], ticks: probeTicks - start[1] }), 2500);
    }));
    const log = await s.page.evaluate(() => clockLog);
    assert.equal(log[0], '00:00 / 00:00 · PLAYING');
    for (const text of log) assert.match(text, CLOCK_FORMAT);
    const known = log.slice(0, log.indexOf('00:05 / 00:10 · PLAYING') + 1).filter(t => t.includes('/ 00:10'));
    assert.ok(known.length > 0);
    assert.ok(!known.some(t => /^00:0[0-2] /.test(t)), `no reading before 3 s: ${known.join(', ')}`);
    const ratio = counts.writes / counts.ticks;
    assert.ok(counts.ticks >= 4 && ratio > 0.7 && ratio < 1.4, `${counts.writes} clock writes in ${counts.ticks} ticks of 250 ms`);
    await s.close();
  });

  test('Play/Pause pauses: PAUSED and a standing time; again: PLAYING', async () => {
    const s = await open(LAUNCH);
    await playing(s.page);
    await s.page.click('#play');
    assert.equal(await s.page.evaluate(() => v.paused), true);
    await s.page.waitForFunction(() => document.getElementById('playclock').textContent.endsWith(' · PAUSED'));
    const paused = await clockText(s.page);
    assert.match(paused, /^00:0\d \/ 00:10 · PAUSED$/);
    await s.page.waitForTimeout(1200);
    assert.equal(await clockText(s.page), paused);
    await s.page.click('#play');
    assert.equal(await s.page.evaluate(() => v.paused), false);
    await s.page.waitForFunction(() => document.getElementById('playclock').textContent.endsWith(' · PLAYING'));
    await s.close();
  });

  test('formatting: minutes padded to two digits and never wrapped, missing duration as 00:00', async () => {
    const s = await open(LAUNCH);
    await playing(s.page);
    // [current time, duration, paused, clock text]
    const cases = [
      [5.4, 10, false, '00:05 / 00:10 · PLAYING'],
      [5.4, 10, true, '00:05 / 00:10 · PAUSED'],
      [65.7, 3725, false, '01:05 / 62:05 · PLAYING'],
      [59.999, 600, true, '00:59 / 10:00 · PAUSED'],
      [6000, NaN, false, '100:00 / 00:00 · PLAYING'],
      [0, NaN, true, '00:00 / 00:00 · PAUSED'],
      // A live stream has an infinite duration.
      [5.4, Infinity, false, '00:05 / LIVE · PLAYING'],
      [3725, Infinity, true, '62:05 / LIVE · PAUSED'],
    ];
    for (const [time, duration, isPaused, want] of cases) {
      // Shadow the element's readings with fixed values; the clock reads them on its next tick.
      await s.page.evaluate(([t, d, p]) => {
        for (const [k, val] of [['currentTime', t], ['duration', d === null ? NaN : d], ['paused', p]]) {
          Object.defineProperty(v, k, { configurable: true, get: () => val });
        }
      }, [time, Number.isNaN(duration) ? null : duration, isPaused]);
      await s.page.waitForFunction(w => document.getElementById('playclock').textContent === w, want, { timeout: 2000 });
    }
    await s.close();
  });
});

describe('control bar', () => {
  test('seeking by ten seconds stays inside the clip', async () => {
    const s = await open(LAUNCH);
    await playing(s.page);
    await s.page.click('#play');
    // [start, button]: expected position is start ± 10 held inside 0..duration.
    for (const [start, button] of [[0, '#fwd'], [10, '#back'], [7.5, '#fwd'], [3, '#back'], [4, '#back']]) {
      const duration = await s.page.evaluate(async t => {
        v.currentTime = t;
        await new Promise(r => v.addEventListener('seeked', r, { once: true }));
        return v.duration;
      }, start);
      await s.page.click(button);
      await s.page.waitForFunction(() => !v.seeking);
      const want = Math.min(Math.max(start + (button === '#fwd' ? 10 : -10), 0), duration);
      const got = await s.page.evaluate(() => v.currentTime);
      assert.ok(Math.abs(got - want) < 0.05, `${start} ${button}: ${got}, want ${want}`);
    }
    await s.close();
  });

  test('looping: playback that reaches the end starts again at the beginning', async () => {
    const s = await open(LAUNCH);
    await playing(s.page);
    await s.page.evaluate(() => { v.currentTime = 9.5; });
    await s.page.waitForFunction(() => !v.paused && v.currentTime > 0.2 && v.currentTime < 3, null, { timeout: 5000 });
    await s.close();
  });

  test('the slider starts at the video\'s volume; moving it sets the volume and unmutes the demo', async () => {
    const s = await open(LAUNCH);
    await playing(s.page);
    assert.deepEqual(await s.page.evaluate(() => [v.volume, v.muted, vol.value]), [1, true, '1']);
    for (const value of ['0.35', '0', '1', '0.05']) {
      await s.page.locator('#vol').fill(value);
      assert.deepEqual(await s.page.evaluate(() => [v.volume, v.muted]), [Number(value), false], value);
    }
    await s.close();
  });

  test('speed follows the selector', async () => {
    const s = await open(LAUNCH);
    for (const [option, rate] of [['.25', 0.25], ['2', 2], ['.5', 0.5], ['1.5', 1.5], ['1', 1]]) {
      await s.page.selectOption('#speed', option);
      assert.equal(await s.page.evaluate(() => v.playbackRate), rate, option);
    }
    await s.close();
  });

  test('Fullscreen shows the stage section, not only the video', async () => {
    const s = await open(LAUNCH);
    await s.page.click('#fs');
    await s.page.waitForFunction(() => document.fullscreenElement === document.getElementById('stage'));
    await s.page.evaluate(() => document.exitFullscreen());
    await s.close();
  });

  test('file picker: the chosen file plays from an object URL; no choice changes nothing', async () => {
    const s = await open(LAUNCH);
    await playing(s.page);
    await s.page.setInputFiles('#file', []);
    assert.equal(await s.page.evaluate(() => v.getAttribute('src')), SINTEL_URL + '#t=3');
    await s.page.setInputFiles('#file', session.clip.file);
    await s.page.waitForFunction(() => v.src.startsWith('blob:') && !v.paused && v.currentTime > 0.5 && v.duration === v.duration);
    const r = await s.page.evaluate(() => ({ src: v.src, same: v === document.querySelector('#stage video'), origin: location.origin }));
    assert.ok(r.src.startsWith('blob:' + r.origin + '/'), r.src);
    assert.ok(r.same);
    await s.page.waitForFunction(() => / \/ 00:10 · PLAYING$/.test(document.getElementById('playclock').textContent));
    await s.close();
  });
});

describe('dropping onto the page', () => {
  // Dispatches dragover and drop carrying the given items at the element of
  // a selector; gives whether each was cancelled (the page kept the drop).
  function drop(page, selector, items) {
    return page.evaluate(([sel, list]) => {
      const dt = new DataTransfer();
      for (const it of list) {
        if (it.text !== undefined) dt.items.add(it.text, 'text/plain');
        else dt.items.add(new File([Uint8Array.from(atob(it.base64), c => c.charCodeAt(0))], it.name, { type: it.type }));
      }
      const target = document.querySelector(sel);
      const fire = type => !target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
      return { dragover: fire('dragover'), drop: fire('drop') };
    }, [selector, items]);
  }
  let clipBase64;
  before(() => { clipBase64 = fs.readFileSync(session.clip.file).toString('base64'); });
  const clip = (name, type) => ({ name, type, base64: clipBase64 });
  const text = { name: 'notes.txt', type: 'text/plain', base64: Buffer.from('not a video').toString('base64') };

  const REFUSED = name => `Cannot open ${name}: not a video, audio or subtitles file`;
  // [what, target, items, plays, note afterwards (null: as before)]
  const cases = [
    ['a video/mp4 file on the stage', '#v', () => [clip('standin.mp4', 'video/mp4')], true, null],
    ['a video file on the equalizer', '#equnique h2', () => [clip('clip.webm', 'video/webm')], true, null],
    ['a file without a type named .mp4', 'header h1', () => [clip('standin.mp4', '')], true, null],
    ['a file without a type named .MKV', '#panel', () => [clip('STANDIN.MKV', '')], true, null],
    ['a text file', '#stage', () => [text], false, REFUSED('notes.txt')],
    ['a .mp4 name with a type that is not video', '#stage', () => [clip('standin.mp4', 'application/octet-stream')], false, REFUSED('standin.mp4')],
    ['a file without a type or a video name', '#stage', () => [clip('standin.mp4.txt', '')], false, REFUSED('standin.mp4.txt')],
    ['a text file first, the video second', '#stage', () => [text, clip('standin.mp4', 'video/mp4')], true, REFUSED('notes.txt')],
    ['dragged words first, the video second', '#stage', () => [{ text: 'words' }, clip('standin.mp4', 'video/mp4')], true, null],
  ];
  for (const [what, target, items, plays, told] of cases) {
    test(`${what}: ${plays ? 'plays from an object URL' : 'not played, the page stays'}`, async () => {
      const s = await open(LAUNCH);
      await playing(s.page);
      const address = s.page.url();
      const r = await drop(s.page, target, items());
      // Any drop of files is kept from the browser, which would leave the page for the file.
      assert.deepEqual(r, { dragover: true, drop: true });
      if (plays) {
        await s.page.waitForFunction(() => v.src.startsWith('blob:' + location.origin + '/') && !v.paused && v.currentTime > 0.5);
        await s.page.waitForFunction(() => / \/ 00:10 · PLAYING$/.test(document.getElementById('playclock').textContent));
        assert.equal(await s.page.evaluate(() => v === document.querySelector('#stage video')), true);
      } else {
        await s.page.waitForTimeout(300);
        assert.equal(await s.page.evaluate(() => v.getAttribute('src')), SINTEL_URL + '#t=3');
        assert.equal(await s.page.evaluate(() => v.paused), false);
      }
      assert.equal(s.page.url(), address);
      // Once the clip shows its first frame, "Loading …" gives way to what stood before.
      assert.equal(await s.page.locator('#note').textContent(), told ?? NOTE);
      assert.deepEqual(s.errors, []);
      await s.close();
    });
  }

  test('dragging text is left to the browser: not cancelled, nothing plays', async () => {
    const s = await open(LAUNCH);
    await playing(s.page);
    assert.deepEqual(await drop(s.page, '#url', [{ text: 'https://youtu.be/AAAAAAAAAAA' }]), { dragover: false, drop: false });
    assert.deepEqual(await drop(s.page, '#stage', [{ text: 'plain words' }]), { dragover: false, drop: false });
    assert.equal(await s.page.evaluate(() => v.getAttribute('src')), SINTEL_URL + '#t=3');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a real drag of the heading text onto the address field still drops the text there', async () => {
    const s = await open(LAUNCH);
    await s.page.evaluate(() => {
      const r = document.createRange();
      r.selectNodeContents(document.querySelector('#skinpicker h2'));
      getSelection().removeAllRanges();
      getSelection().addRange(r);
    });
    await s.page.dragAndDrop('#skinpicker h2', '#url');
    assert.equal(await s.page.inputValue('#url'), 'Photo skin (100 real textures)');
    await s.close();
  });
});

describe('Load rule', () => {
  const ID = 'Ab3_x-Z9q0K';
  // [field text, outcome]: { embed: id } | { src: attribute } | { nothing: true }
  const cases = [
    [`https://www.youtube.com/watch?v=${ID}`, { embed: ID }],
    [`https://youtu.be/${ID}`, { embed: ID }],
    [`https://www.youtube.com/embed/${ID}?start=4`, { embed: ID }],
    [`youtu-be/${ID}`, { embed: ID }],
    [`youtu/be/${ID}`, { embed: ID }],
    [`v=${ID}L`, { embed: ID }],
    [`   https://youtu.be/${ID}  `, { embed: ID }],
    ['https://youtu.be/AAAAAAAAAAA?v=BBBBBBBBBBB', { embed: 'AAAAAAAAAAA' }],
    ['xembed/CCCCCCCCCCC&v=DDDDDDDDDDD', { embed: 'CCCCCCCCCCC' }],
    [`v=short&embed/${ID}`, { embed: ID }],
    [`clip.mp4?dev=${ID}`, { embed: ID }],
    [`v=${ID.slice(0, 10)}`, { src: `v=${ID.slice(0, 10)}` }],
    [`V=${ID}`, { src: `V=${ID}` }],
    [`EMBED/${ID}`, { src: `EMBED/${ID}` }],
    [`YOUTU.BE/${ID}`, { src: `YOUTU.BE/${ID}` }],
    [`youtu.be/${ID.slice(0, 10)}!`, { src: `youtu.be/${ID.slice(0, 10)}!` }],
    [`  ${JELLYFISH_URL}  `, { src: JELLYFISH_URL, plays: true }],
    ['', { nothing: true }],
    ['   ', { nothing: true }],
  ];

  for (const [text, want] of cases) {
    test(`Load ${JSON.stringify(text)} → ${JSON.stringify(want)}`, async () => {
      const s = await open(LAUNCH);
      await playing(s.page);
      await s.page.fill('#url', text);
      await s.page.click('#load');
      const state = () => s.page.evaluate(() => ({
        stage: [...document.getElementById('stage').childNodes].map(n => n.nodeName),
        frame: (f => f && Object.fromEntries(f.getAttributeNames().map(a => [a, f.getAttribute(a)])))(document.querySelector('#stage iframe')),
        videoInPage: v.isConnected, src: v.getAttribute('src'), note: document.getElementById('note').textContent,
      }));
      const r = await state();
      if (want.embed) {
        assert.equal(r.note, NOTE);
        // The embed, and the message strip, which stays in the stage.
        assert.deepEqual(r.stage, ['IFRAME', 'DIV']);
        assert.deepEqual(r.frame, {
          width: '100%', height: '560', allowfullscreen: '',
          src: `${EMBED_ORIGIN}/embed/${want.embed}?autoplay=1&mute=1`,
        });
        assert.equal(r.videoInPage, false);
        await s.page.frameLocator('#stage iframe').getByText('embed stub').waitFor();
        assert.deepEqual(s.routes.embedRequests, [`${EMBED_ORIGIN}/embed/${want.embed}?autoplay=1&mute=1`]);
      } else if (want.src) {
        assert.equal(r.videoInPage, true);
        assert.deepEqual(r.stage.filter(n => n !== '#text'), ['VIDEO', 'DIV', 'DIV']);
        assert.equal(r.src, want.src);
        if (want.plays) {
          await s.page.waitForFunction(u => v.currentSrc === u && !v.paused && v.currentTime > 0.3, want.src);
          assert.ok(s.routes.clipRequests.includes(JELLYFISH_URL));
          assert.equal(await s.page.locator('#note').textContent(), NOTE);
        } else {
          // A relative text resolves to the page server, which answers with the page: no video.
          await s.page.waitForFunction(t => document.getElementById('note').textContent === `Cannot play ${t}: not a video this browser can decode`, want.src);
        }
      } else {
        assert.equal(r.note, NOTE);
        assert.equal(r.src, SINTEL_URL + '#t=3');
        assert.deepEqual(r.stage.filter(n => n !== '#text'), ['VIDEO', 'DIV', 'DIV']);
        assert.equal(await s.page.evaluate(() => v.paused), false);
      }
      await s.close();
    });
  }

  test('a second link replaces the frame; afterwards the clock stops at PAUSED and Fullscreen shows the frame', async () => {
    const s = await open(LAUNCH);
    await playing(s.page);
    for (const id of ['AAAAAAAAAAA', 'BBBBBBBBBBB']) {
      await s.page.fill('#url', `https://youtu.be/${id}`);
      await s.page.click('#load');
    }
    const frames = await s.page.$$eval('#stage > iframe', es => es.map(e => e.getAttribute('src')));
    assert.deepEqual(frames, [`${EMBED_ORIGIN}/embed/BBBBBBBBBBB?autoplay=1&mute=1`]);
    await s.page.waitForFunction(() => document.getElementById('playclock').textContent.endsWith(' · PAUSED'));
    await s.page.click('#fs');
    await s.page.waitForFunction(() => document.fullscreenElement === document.getElementById('stage'));
    const h = await s.page.evaluate(() => document.querySelector('#stage iframe').getBoundingClientRect().height);
    assert.equal(h, 560);
    await s.close();
  });
});

describe('side panel', () => {
  test('each item writes its note; Reed board leaves "A-B loop active"', async () => {
    const s = await open(LAUNCH, { fakeClock: true });
    const cases = [
      ['Loom cams', 'Loom cams — active'],
      ['Shuttle trace', 'Shuttle trace — active'],
      ['Reed board', 'A-B loop active'],
      ['Bolt queue', 'Bolt queue — active'],
      ['Bolt queue', 'Bolt queue — active'],
      ['Pick log', 'Pick log — active'],
    ];
    for (const [item, want] of cases) {
      await s.page.getByRole('button', { name: item, exact: true }).click();
      assert.equal(await s.page.locator('#note').textContent(), want, item);
      if (item !== 'Pick log') assert.equal(await s.page.evaluate(() => v.getAttribute('style')), null, `${item} leaves the video alone`);
    }
    await s.close();
  });

  test('Pick log dims the video and restores it 650 ms after each click', async () => {
    const s = await open(LAUNCH, { fakeClock: true });
    const look = () => s.page.evaluate(() => [v.style.transition, v.style.opacity]);
    const pick = () => s.page.getByRole('button', { name: 'Pick log', exact: true }).click();
    await pick();
    assert.deepEqual(await look(), ['opacity 0.6s', '0.2']);
    await s.page.clock.runFor(649);
    assert.deepEqual(await look(), ['opacity 0.6s', '0.2']);
    await s.page.clock.runFor(1);
    assert.deepEqual(await look(), ['opacity 0.6s', '1']);
    // A restore due from an earlier click ends a later dimming early.
    await pick();
    await s.page.clock.runFor(400);
    await pick();
    assert.deepEqual(await look(), ['opacity 0.6s', '0.2']);
    await s.page.clock.runFor(250);
    assert.deepEqual(await look(), ['opacity 0.6s', '1']);
    await s.page.clock.runFor(400);
    assert.deepEqual(await look(), ['opacity 0.6s', '1']);
    assert.equal(await s.page.locator('#note').textContent(), 'Pick log — active');
    await s.close();
  });
});
