// The user's files in Chromium: resume, the kept theme and skin, the queue list, subtitles as they come, sound files.
import { playerFiles } from './lib/player-files.mjs';

playerFiles('chromium');
