// What a paused page repeats, and the clock's own layer, in Chromium.
import { pageCost } from './lib/page-cost.mjs';

pageCost('chromium');
