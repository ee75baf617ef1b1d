// The page, the demo capture, the icon and the page's media library,
// carried inside the executable.
//
// INDEX_HTML / INDEX_HTML_LEN, SCREENSHOT_PNG / SCREENSHOT_PNG_LEN and
// FAVICON / FAVICON_LEN hold the exact bytes of assets/index.html,
// assets/screenshot.png and assets/pellax-marrowvale.ico (the program's
// icon, also the tab's); MEDIA_LIBRARY / MEDIA_LIBRARY_LEN those of
// assets/lib/mediabunny-1.66.7.min.mjs, the module the page loads to remux
// a file's chosen sound track (MPL-2.0, its licence beside it). The lengths are the only measure: the images hold
// zero bytes, and no terminator follows any array.
#pragma once
#include "embedded_assets.h"

inline constexpr const char INDEX_HTML_TYPE[] = "text/html; charset=utf-8";
inline constexpr const char SCREENSHOT_PNG_TYPE[] = "image/png";
inline constexpr const char FAVICON_TYPE[] = "image/x-icon";
inline constexpr const char MEDIA_LIBRARY_TYPE[] = "text/javascript; charset=utf-8";
// The path the page loads the media library from: its name and pinned version.
inline constexpr const char MEDIA_LIBRARY_PATH[] = "/lib/mediabunny-1.66.7.min.mjs";
