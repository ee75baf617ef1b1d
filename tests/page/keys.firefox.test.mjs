// The player's keys in Firefox: Home/End, frames, Caps Lock, Space and Enter on controls, subtitle delay, tab order, the speed selector.
import { playerKeys } from './lib/player-keys.mjs';

playerKeys('firefox');
