// Contrast in every theme, axe-core, the narrow layout and the letterbox in Firefox.
import { readability } from './lib/readability.mjs';

readability('firefox');
