// What the page repeats while nothing changes, run in one browser: the clock
// keeps its four rewrites a second, in place, so that a paused page lays out
// and paints nothing; in Chromium the browser's own trace shows it, and that
// the clock's changes are painted in a layer of its own, away from the
// textured frame.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDriverSession } from './drivers.mjs';

// Opens the page over a texture with the demo stand-in paused and the clock showing it.
async function pausedPage(session) {
  session.texture = true;
  const p = await session.open('?theme=github-dark&skin=gravel');
  await p.waitFor(() => !v.paused && v.currentTime > 0.3);
  await p.eval(() => v.pause());
  await p.waitFor(() => document.getElementById('playclock').textContent.endsWith(' · PAUSED'));
  await p.waitMs(500);
  return p;
}

export function pageCost(kind) {
  let session;
  before(async () => { session = await startDriverSession(kind); });
  after(() => session?.stop());

  test(`${kind}: paused, the clock still rewrites its text four times a second, into the same text node`, async () => {
    const p = await pausedPage(session);
    const r = await p.eval(() => new Promise(resolve => {
      const clock = document.getElementById('playclock');
      const node = clock.firstChild;
      const kinds = [];
      const observer = new MutationObserver(records => kinds.push(...records.map(m => m.type)));
      observer.observe(clock, { childList: true, characterData: true, subtree: true });
      setTimeout(() => {
        observer.disconnect();
        resolve({ kinds, same: clock.firstChild === node && clock.childNodes.length === 1, text: clock.textContent });
      }, 2000);
    }));
    assert.ok(r.kinds.filter(k => k === 'characterData').length >= 4, `rewrites in 2 s: ${JSON.stringify(r.kinds)}`);
    assert.deepEqual(r.kinds.filter(k => k !== 'characterData'), [], 'the clock\'s text node was replaced');
    assert.ok(r.same, 'the clock holds another node than before');
    assert.match(r.text, /^00:0\d \/ 00:10 · PAUSED$/);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  if (kind !== 'chromium') return;

  test('chromium: paused for 3 s, the page lays out and paints nothing', async () => {
    const p = await pausedPage(session);
    await session.browser.startTracing(p.raw, { categories: ['devtools.timeline'] });
    await p.waitMs(3000);
    const trace = JSON.parse((await session.browser.stopTracing()).toString());
    const events = trace.traceEvents ?? trace;
    const repeated = events.filter(e => ['Layout', 'Paint', 'UpdateLayoutTree'].includes(e.name)).map(e => e.name);
    assert.deepEqual(repeated, [], `work repeated while nothing changes: ${repeated.length} events`);

    await p.close();
  });

  test('chromium: playing, the clock\'s change of text is painted in a layer of its own, not in the frame\'s', async () => {
    session.texture = true;
    const p = await session.open('?theme=github-dark&skin=gravel');
    await p.waitFor(() => !v.paused && v.currentTime > 0.3);
    const cdp = await p.raw.context().newCDPSession(p.raw);
    const { result } = await cdp.send('Runtime.evaluate', { expression: 'document.getElementById("playclock")' });
    const { node } = await cdp.send('DOM.describeNode', { objectId: result.objectId });
    await session.browser.startTracing(p.raw, { categories: ['devtools.timeline'] });
    await p.waitMs(2500);
    const trace = JSON.parse((await session.browser.stopTracing()).toString());
    const paints = (trace.traceEvents ?? trace).filter(e => e.name === 'Paint').map(e => e.args.data.nodeId);
    // The clock's text changes every second; each change paints the clock's own layer.
    assert.ok(paints.filter(id => id === node.backendNodeId).length >= 2, `painted layers: ${JSON.stringify(paints)}, the clock is ${node.backendNodeId}`);
    await p.close();
  });
}
