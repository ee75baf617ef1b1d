// The texture drawn for a skin that has no photo: one image per catalogue
// name, made a band of rows at a time so that no image is ever held whole.
// The only place where the look, the materials and the PNG stream meet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "png/png_stream.h"
#include "skins/texture_look.h"
#include "skins/texture_size.h"

// The content type of every texture.
inline constexpr const char TEXTURE_TYPE[] = "image/png";
// Rows of pixels in one band, the unit texture_draw writes.
inline constexpr int TEXTURE_BAND_ROWS = 30;
// The most bytes one band takes: chunk frame, deflate block header, rows,
// and for the last band the image's closing checksum and end chunk.
// texture_draw writes whole bands only and gives 0 when not one fits, which
// a caller reads as the image complete: a caller's buffer must hold a band,
// which the caller checks against its own buffer's size.
inline constexpr std::size_t TEXTURE_BAND_MAX_BYTES =
    png_band_max_bytes(TEXTURE_WIDTH, TEXTURE_BAND_ROWS);
// A band is one stored deflate block.
static_assert(std::size_t(TEXTURE_BAND_ROWS) * png_row_bytes(TEXTURE_WIDTH) <= PNG_STORED_BLOCK_MAX,
              "a band is one stored block");

// The drawing of one texture in progress; small and trivially copyable.
struct texture_drawing {
    texture_look look;  // what to draw
    png_stream png;     // how far the image is written
};

// The material a skin name's texture shows: "asphalt", "concrete", "brick",
// "cobblestone", "gravel", "sand", "marble", "stone", "metal", "wood",
// "leather", "fabric", "tiles" or "grass"; null for any other name.
const char *texture_family(const char *name);
// Length in bytes of a texture image (the same for every skin).
std::size_t texture_image_length(void);
// Prepares the drawing of the texture of a catalogue skin name; false for any other name.
bool texture_begin(const char *name, texture_drawing *drawing);
// Writes the next bytes of the image into buffer (capacity >= TEXTURE_BAND_MAX_BYTES): whole
// bands of rows (the file header first); gives how many, 0 once the image is complete.
std::size_t texture_draw(texture_drawing *drawing, unsigned char *buffer, std::size_t capacity);
