// A file's own subtitles in Firefox: Matroska SubRip and ASS tracks, WebM WebVTT, c through the tracks, .ass and .ssa files.
import { playerSubs } from './lib/player-subs.mjs';

playerSubs('firefox');
