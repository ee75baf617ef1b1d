// The theme and skin names in catalogue order, from the test data in
// tests/data (one name a line), kept apart from both the launcher's
// catalogues and the page's own lists, so that a name changed in both
// still shows.
import fs from 'node:fs';
import path from 'node:path';
import { REPO } from './harness.mjs';

function names(file) {
  const text = fs.readFileSync(path.join(REPO, 'tests', 'data', file), 'utf8');
  const lines = text.split('\n');
  if (lines.pop() !== '') throw new Error(`${file} does not end with a line break`);
  return lines;
}

export const THEME_NAMES = names('themes.txt');
export const SKIN_NAMES = names('skins.txt');
if (THEME_NAMES.length !== 20 || SKIN_NAMES.length !== 100)
  throw new Error('the test data must hold 20 theme and 100 skin names');
