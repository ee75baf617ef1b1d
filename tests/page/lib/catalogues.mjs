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

// The four colours of each theme: background, panel, text, accent.
export const THEME_PALETTES = {
  'github-dark': ['#0d1117', '#161b22', '#e6edf3', '#58a6ff'],
  'one-dark': ['#282c34', '#21252b', '#d7dae0', '#61afef'],
  'dracula': ['#282a36', '#343746', '#f8f8f2', '#8be9fd'],
  'monokai': ['#272822', '#33342c', '#f8f8f2', '#66d9ef'],
  'tokyo-night': ['#1a1b26', '#24283b', '#c0caf5', '#7aa2f7'],
  'catppuccin-mocha': ['#1e1e2e', '#313244', '#cdd6f4', '#89b4fa'],
  'nord': ['#2e3440', '#3b4252', '#eceff4', '#88c0d0'],
  'solarized-dark': ['#002b36', '#073642', '#eee8d5', '#2aa7e0'],
  'gruvbox-dark': ['#282828', '#3c3836', '#ebdbb2', '#83a598'],
  'github-light': ['#f6f8fa', '#ffffff', '#1f2328', '#0969da'],
  'catppuccin-latte': ['#eff1f5', '#ffffff', '#4c4f69', '#1e66f5'],
  'solarized-light': ['#fdf6e3', '#fffdf4', '#073642', '#268bd2'],
  'flower': ['#fff0f6', '#ffffff', '#5b2140', '#e84393'],
  'toy': ['#fff7d6', '#ffffff', '#3d2c00', '#ff6b35'],
  'hot-pink': ['#2b0018', '#45002a', '#fff0f7', '#ff2e9a'],
  'boy-blue': ['#e8f4ff', '#ffffff', '#0b2c4a', '#0b84e3'],
  'muscle-car': ['#0a0a0c', '#17171c', '#f5f5f7', '#ff6a00'],
  'candy': ['#fff5fb', '#ffffff', '#571c45', '#ff4fa3'],
  'rainbow': ['#171233', '#241a52', '#ffffff', '#ff4757'],
  'vintage-radio': ['#2e1d12', '#4a2f1b', '#f7e8c9', '#e8a33d'],
};
