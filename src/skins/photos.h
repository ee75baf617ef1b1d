// Skin photos from a skins folder beside the executable.
//
// A skin's photo is the file NAME.jpg in the skins folder, for a catalogue
// skin name. The file path is made of the folder and that name alone, so
// no text from outside ever reaches it.
#pragma once
#include <cstddef>

#include "platform/files.h"

// A photo file larger than this (32 MiB) is not served.
inline constexpr std::size_t PHOTO_MAX_BYTES = 32u * 1024u * 1024u;
// Room for the longest skin name and its terminator.
inline constexpr std::size_t PHOTO_NAME_CAPACITY = 64;
// Room for a folder or file path in UTF-8, terminator included.
inline constexpr std::size_t PHOTO_PATH_CAPACITY = 4096;

// Writes the skins folder, ending in '/', into folder: "skins/" beside the
// executable, else "../share/pellax-marrowvale/skins/" from the
// executable's folder, the first that exists now. Gives 0, ENOENT when
// neither exists, or the platform's code when the executable's folder is
// unknown or the path does not fit.
int photo_find_folder(char *folder, std::size_t capacity);

// Opens the photo of a skin name in the skins folder, anew on every call
// (nothing is cached): a regular file of at most PHOTO_MAX_BYTES whose
// start can be read. Gives 0 with *file and *stamp (the open file's, its
// length included, from one look) set, or an errno-like code when the
// photo cannot be had: EMFILE or ENFILE when no descriptor is left for it
// (it may be there all the same).
int photo_open(const char *name, file_descriptor *file, file_stamp *stamp);
