// Contrast in every theme, axe-core, the narrow layout and the letterbox in Chromium.
import { readability } from './lib/readability.mjs';

readability('chromium');
