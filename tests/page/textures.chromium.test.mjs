// The drawn skin textures behind the player in Chromium.
import { textureFrame } from './lib/texture-frame.mjs';

textureFrame('chromium');
