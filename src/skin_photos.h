// Skin photos from a skins folder beside the executable.
//
// A request gets a photo only when its request line names one whole skin
// (`GET /skins/NAME.jpg`, an optional query, then ` HTTP/`), its Host is
// this server as the local page reaches it, and the file NAME.jpg in the
// skins folder can be opened. The file path is made of the folder and a
// catalogue name alone, so no text of the request ever reaches it.
#pragma once
#include <cstddef>

#include "platform/files.h"

// A photo file larger than this (32 MiB) is not served.
inline constexpr std::size_t PHOTO_MAX_BYTES = 32u * 1024u * 1024u;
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
// with port written in decimal, or, on port 80, which browsers leave out,
// "127.0.0.1" or "localhost" alone. Else 0: no Host, another host or port,
// several Host headers.
int request_host_is_local(const char *request, int port);

// Writes the skins folder, ending in '/', into folder: "skins/" beside the
// executable, else "../share/pellax-marrowvale/skins/" from the
// executable's folder, the first that exists now. Gives 0, ENOENT when
// neither exists, or the platform's code when the executable's folder is
// unknown or the path does not fit.
int find_skins_folder(char *folder, std::size_t capacity);

// Opens the photo of a skin name in the skins folder, anew on every call
// (nothing is cached): a regular file of at most PHOTO_MAX_BYTES whose
// start can be read. Gives 0 with *file and *length (the open file's) set,
// or an errno-like code when there is no such photo.
int open_photo(const char *name, file_descriptor *file, std::size_t *length);
