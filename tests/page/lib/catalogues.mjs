// The theme and skin names as the launcher's source holds them, so the page's
// lists are checked against the one catalogue instead of a copy in the tests.
import fs from 'node:fs';
import path from 'node:path';
import { REPO } from './harness.mjs';

function stringConstant(source, name) {
  const m = new RegExp(`\\b${name}\\s*\\[\\s*\\]\\s*=\\s*((?:"(?:[^"\\\\]|\\\\.)*"\\s*)+);`).exec(source);
  if (!m) throw new Error(`${name} not found in the catalogue source`);
  return [...m[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map(s => s[1]).join('');
}

const source = fs.readFileSync(path.join(REPO, 'src', 'catalogues.cpp'), 'utf8');
export const THEME_NAMES = stringConstant(source, 'THEME_NAMES').split(' ');
export const SKIN_NAMES = stringConstant(source, 'SKIN_NAMES').trimEnd().split(' ');
