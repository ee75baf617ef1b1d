// The size of every texture, which the noise rows, the drawers and the
// image all share.
#pragma once

// Width of every texture in pixels: a 1380 px frame magnifies it under 2 times.
inline constexpr int TEXTURE_WIDTH = 720;
// Height of every texture in pixels: a 3,600 px frame magnifies it under 2 times.
inline constexpr int TEXTURE_HEIGHT = 1860;
