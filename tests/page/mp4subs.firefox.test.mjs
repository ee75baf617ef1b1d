// MP4's WebVTT (wvtt) and picture subtitle (VobSub) tracks in Firefox.
import { playerMp4Subs } from './lib/player-mp4subs.mjs';

playerMp4Subs('firefox');
