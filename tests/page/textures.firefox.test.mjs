// The drawn skin textures behind the player in Firefox.
import { textureFrame } from './lib/texture-frame.mjs';

textureFrame('firefox');
