// What each request gets: the page, the capture, the icon, the page's
// media library, a skin's photo or texture. The routes know the program;
// the HTTP layer below only carries their answers.
#pragma once
#include "http/answers.h"
#include "http/request.h"

// The content type of a skin photo.
inline constexpr const char ROUTES_PHOTO_TYPE[] = "image/jpeg";

// Chooses the answer for a received request text (up to its first zero
// byte) on the server listening on port, as answer_choose_fn says; the one
// place where routes are decided. In this order: the icon for
// "GET /favicon.ico"; the page's media library for a GET of
// MEDIA_LIBRARY_PATH, tagged by this version like a texture (a 304 without
// body when the request's If-None-Match names the tag); for
// "GET /skins/NAME.jpg" with NAME a catalogue skin and the Host of the
// local page, the skin's photo when its file can be opened, else the
// texture drawn for that skin (a missing, unreadable or unsuitable file;
// out of descriptors it gives EMFILE or ENFILE instead),
// tagged so that the browser can ask whether its copy is current: a 304
// without body when the request's If-None-Match names the tag; else
// routes_embedded.
int routes_choose(const char *request, int port, answer_record *answer);

// The usual route: the capture when the request text (up to its first
// zero byte) contains "screenshot.png" anywhere, else the page; view is
// the request read with that word.
void routes_embedded(const request_view *view, answer_record *answer);
