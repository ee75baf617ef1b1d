// The subtitle menu, picture subtitles, sizes, late and live Matroska, ASS styles and MP4 chapters in Chromium.
import { playerSubMenu } from './lib/player-submenu.mjs';

playerSubMenu('chromium');
