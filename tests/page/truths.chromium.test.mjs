// The small truths in Chromium: the play clock's last word, the key list, sliders' own keys, the badge off the subtitles, landmarks with axe.
import { playerTruths } from './lib/player-truths.mjs';

playerTruths('chromium');
