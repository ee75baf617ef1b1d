// The stage in Chromium: no playback behind an embed, the message strip, the badge, the drop sign, the A-B loop and reduced motion.
import { playerReducedMotion, playerStage } from './lib/player-stage.mjs';

playerStage('chromium');
playerReducedMotion('chromium');
