// A file's own sound tracks in Firefox: the sound menu, a switch heard on the element's output, a DTS track out of reach.
import { playerAudio } from './lib/player-audio.mjs';

playerAudio('firefox');
