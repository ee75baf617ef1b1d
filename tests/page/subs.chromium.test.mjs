// A file's own subtitles in Chromium: Matroska SubRip and ASS tracks, WebM WebVTT, c through the tracks, .ass and .ssa files.
import { playerSubs } from './lib/player-subs.mjs';

playerSubs('chromium');
