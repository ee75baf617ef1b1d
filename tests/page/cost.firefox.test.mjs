// What a paused page repeats, in Firefox.
import { pageCost } from './lib/page-cost.mjs';

pageCost('firefox');
