// The frames of people's own files in Firefox: a frame saved as a PNG, previews across the file.
import { playerFrames } from './lib/player-frames.mjs';

playerFrames('firefox');
