// The frames of people's own files in Chromium: a frame saved as a PNG, previews across the file.
import { playerFrames } from './lib/player-frames.mjs';

playerFrames('chromium');
