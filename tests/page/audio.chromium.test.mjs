// A file's own sound tracks in Chromium: the sound menu, a switch heard on the element's output, a DTS track out of reach; with Chromium's own sound tracks on, the switch through them.
import { playerAudio, playerBrowserTracks } from './lib/player-audio.mjs';

playerAudio('chromium');
playerBrowserTracks();
