// The queue in Chromium: skipping what cannot play, its modes, folders, the names kept over a reload, the pickers in the strip and the drop cue.
import { playerQueue } from './lib/player-queue.mjs';

playerQueue('chromium');
