// Sound shaped for own files in Firefox: boost, night sound, delay, kept across reloads, none for another site's address.
import { playerSound } from './lib/player-sound.mjs';

playerSound('firefox');
