// Skin photos from a skins folder beside the executable, and the tab's icon.
//
// A request gets a photo only when its request line names one whole skin
// (`GET /skins/NAME.jpg`, an optional query, then ` HTTP/`), its Host is
// this server as the local page reaches it, and the file NAME.jpg in the
// skins folder can be read whole. Anything else is left to the usual
// routing. The file path is made of the folder and a catalogue name alone,
// so no text of the request ever reaches it.
#pragma once
#include <cstddef>

#include "page_server.h"

// A photo file larger than this (32 MiB) is not served.
inline constexpr std::size_t PHOTO_MAX_BYTES = 32u * 1024u * 1024u;
// At most this many photos are held in memory at once, each only while
// its connection sends it (the memory bound: 8 x 32 MiB). A browser opens
// at most six connections to one server, so one browser never waits.
inline constexpr int PHOTOS_IN_FLIGHT_MAX = 8;
// Room for the longest skin name and its terminator.
inline constexpr std::size_t SKIN_NAME_CAPACITY = 64;
// Room for a folder or file path in UTF-8, terminator included.
inline constexpr std::size_t PHOTO_PATH_CAPACITY = 4096;
// The content type of a photo.
inline constexpr const char PHOTO_TYPE[] = "image/jpeg";

// 1 when the request line (the text up to its first zero byte) is
// "GET /skins/NAME.jpg", optionally followed by "?" and a query, then
// " HTTP/", with NAME one whole skin name in its exact letter case; NAME
// is then copied into name. Else 0.
int photo_request_name(const char *request, char *name, std::size_t capacity);

// 1 when the request's header lines hold exactly one Host header (its name
// in any letter case) whose value is "127.0.0.1:PORT" or "localhost:PORT"
// with port written in decimal. Else 0: no Host, another host or port,
// several Host headers.
int request_host_is_local(const char *request, int port);

// 1 when the request line is "GET /favicon.ico", optionally followed by
// "?" and a query, then " HTTP/". Else 0.
int favicon_request(const char *request);

// Writes the skins folder, ending in '/', into folder: "skins/" beside the
// executable, else "../share/pellax-marrowvale/skins/" from the
// executable's folder, the first that exists now. Gives 0, ENOENT when
// neither exists, or the platform's code when the executable's folder is
// unknown or the path does not fit.
int find_skins_folder(char *folder, std::size_t capacity);

// How a request is routed before the usual routing.
enum early_route {
    ROUTE_USUAL = 0,      // neither the icon nor a photo: route_request decides
    ROUTE_CHOSEN = 1,     // the answer is the icon, or a photo held in answer.owned
    ROUTE_PHOTO_WAITS = 2 // a photo may be served, but PHOTOS_IN_FLIGHT_MAX are held
};

// Chooses the answers that come before the usual routing: the embedded
// icon for its request line, and the photo for a photo request that may be
// served (Host included) whose file is readable whole, a regular file of
// at most PHOTO_MAX_BYTES. The file is opened anew on every call; nothing
// is cached. A photo request that finds PHOTOS_IN_FLIGHT_MAX photos held,
// or may_load 0 (others wait already), gives ROUTE_PHOTO_WAITS with the
// skin's name in name, for load_photo_answer once it is its turn.
early_route route_early(const char *request, int port, int may_load, page_answer *answer,
                        char *name, std::size_t capacity);

// 1 when another photo may be held now, else 0.
int photo_room(void);

// Reads the photo of a skin name from the skins folder into answer (its
// bytes in answer->owned) and gives 1, or gives 0 and leaves answer as it
// was when the file is missing or cannot be read whole.
int load_photo_answer(const char *name, page_answer *answer);

// Frees a body that route_early or load_photo_answer placed in owned (null
// is allowed), making room for another photo.
void release_photo_body(void *owned);
