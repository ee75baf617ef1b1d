// The player frame's corners in Chromium: made by its children, the frame clipping nothing.
import { frameCorners } from './lib/frame-corners.mjs';

frameCorners('chromium');
