// The player frame's corners in Firefox: made by its children, the frame clipping nothing.
import { frameCorners } from './lib/frame-corners.mjs';

frameCorners('firefox');
