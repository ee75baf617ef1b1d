// The player's keys, sound, state, errors, subtitles, queue and remembered settings in Firefox.
import { playerFeatures } from './lib/player-features.mjs';

playerFeatures('firefox');
