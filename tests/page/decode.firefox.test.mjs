// People's own files in Firefox: what it cannot decode told, what it decodes left unsaid, faults in plain words, a sound file's tags and cover.
import { playerDecode } from './lib/player-decode.mjs';

playerDecode('firefox');
