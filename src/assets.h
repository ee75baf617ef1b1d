// The page and the demo capture, carried inside the executable.
//
// INDEX_HTML / INDEX_HTML_LEN and SCREENSHOT_PNG / SCREENSHOT_PNG_LEN hold
// the exact bytes of assets/index.html and assets/screenshot.png. The lengths
// are the only measure: the image holds zero bytes, and no terminator follows
// either array.
#pragma once
#include "embedded_assets.h"

inline constexpr const char INDEX_HTML_TYPE[] = "text/html; charset=utf-8";
inline constexpr const char SCREENSHOT_PNG_TYPE[] = "image/png";
