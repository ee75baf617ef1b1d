// Sound shaped for own files in Chromium: boost, night sound, delay, kept across reloads, none for another site's address.
import { playerSound } from './lib/player-sound.mjs';

playerSound('chromium');
