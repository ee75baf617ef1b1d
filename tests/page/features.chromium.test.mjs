// The player's keys, sound, state, errors, subtitles, queue and remembered settings in Chromium.
import { playerFeatures } from './lib/player-features.mjs';

playerFeatures('chromium');
