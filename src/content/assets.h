// The page, the demo capture and the icon, carried inside the executable.
//
// INDEX_HTML / INDEX_HTML_LEN, SCREENSHOT_PNG / SCREENSHOT_PNG_LEN and
// FAVICON / FAVICON_LEN hold the exact bytes of assets/index.html,
// assets/screenshot.png and assets/pellax-marrowvale.ico (the program's
// icon, also the tab's). The lengths are the only measure: the images hold
// zero bytes, and no terminator follows any array.
#pragma once
#include "embedded_assets.h"

inline constexpr const char INDEX_HTML_TYPE[] = "text/html; charset=utf-8";
inline constexpr const char SCREENSHOT_PNG_TYPE[] = "image/png";
inline constexpr const char FAVICON_TYPE[] = "image/x-icon";
