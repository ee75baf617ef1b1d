// Actions and readings that the player's tests share: picking files with a
// user's gesture, holding the clip at a time, reading the message strip.
export const LAUNCH = '?theme=github-dark&skin=none';
export const NOTE = 'Load a local file or paste a video/YouTube URL below. Drivers/codecs inherited from your browser.';

// A real click first: the browser lets a page start sound only after the user acted on it.
export async function pick(session, p, ...names) {
  await p.click('header h1');
  await p.setFiles('#file', names.map(n => session.media.file(n)));
}

// Waits until a picked file of this name plays.
export const playingFile = (p, name) => p.waitFor(n => !v.paused && v.currentTime > 0.2 && v.src.startsWith('blob:')
  && document.querySelector('.playing').textContent === '▶ ' + n, name);

// Pauses and puts the clip at a time, waiting until the seek is done.
export const holdAt = (p, t) => p.eval(async at => {
  v.pause();
  v.currentTime = at;
  if (v.seeking) await new Promise(r => v.addEventListener('seeked', r, { once: true }));
}, t);

export const settled = p => p.waitFor(() => !v.seeking);

// The message strip: its texts, the live region each stands in, and its box in the window.
export const strip = p => p.eval(() => {
  const shown = [...document.querySelectorAll('#msgs [role]')].filter(e => e.textContent !== '');
  const box = shown.length ? shown[0].getBoundingClientRect() : null;
  return {
    text: shown.map(e => e.textContent).join(' | '),
    role: shown.map(e => e.getAttribute('role')).join(' | '),
    box: box && { top: box.top, bottom: box.bottom, left: box.left, right: box.right },
    window: { width: innerWidth, height: innerHeight },
  };
});

// Waits until the strip shows a text (a string, or a pattern's source).
export const stripShows = (p, text, timeout) => p.waitFor(t => [...document.querySelectorAll('#msgs [role]')].some(e => e.textContent === t), text, timeout);
export const stripMatches = (p, source, timeout) => p.waitFor(s => [...document.querySelectorAll('#msgs [role]')].some(e => new RegExp(s).test(e.textContent)), source, timeout);

// Drops files (name, base64 bytes, type) on an element as a drag from outside does.
export const dropFiles = (p, selector, files) => p.eval(([sel, list]) => {
  const dt = new DataTransfer();
  for (const f of list) dt.items.add(new File([Uint8Array.from(atob(f.base64), c => c.charCodeAt(0))], f.name, { type: f.type ?? '' }));
  const target = document.querySelector(sel);
  for (const type of ['dragenter', 'dragover', 'drop']) target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
}, [selector, files]);

// A stand-in file of the session's media under another name, ready for dropFiles.
export const asDropped = (session, file, name = file, type = '') => ({ name, type, base64: session.media.bytes(file).toString('base64') });

// The subtitle menu's entries as shown: text, pressed, disabled.
export const subtitleMenuEntries = p => p.eval(() => [...document.querySelectorAll('#subtracks button')]
  .map(b => [b.textContent, b.getAttribute('aria-pressed'), b.getAttribute('aria-disabled') === 'true']));
