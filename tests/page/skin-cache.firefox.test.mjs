// Skins from the browser's cache, and the swap only once a photo has arrived, in Firefox.
import { skinCache } from './lib/skin-cache.mjs';

skinCache('firefox');
