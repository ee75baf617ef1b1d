// Textures drawn for skins that have no photo: one image per catalogue name,
// made a band of rows at a time so that no image is ever held whole.
#pragma once

#include <cstddef>
#include <cstdint>

// The content type of every texture.
inline constexpr const char TEXTURE_TYPE[] = "image/png";
// Width of every texture in pixels: a 1380 px frame magnifies it under 2 times.
inline constexpr int TEXTURE_WIDTH = 720;
// Height of every texture in pixels: a 3,600 px frame magnifies it under 2 times.
inline constexpr int TEXTURE_HEIGHT = 1860;
// Rows of pixels in one band, the unit texture_draw writes.
inline constexpr int TEXTURE_BAND_ROWS = 30;
// The most bytes one band takes: chunk frame, deflate block header, rows,
// and for the last band the image's closing checksum and end chunk.
inline constexpr std::size_t TEXTURE_BAND_MAX_BYTES =
    12 + 2 + 5 + std::size_t(TEXTURE_BAND_ROWS) * (1 + 3 * TEXTURE_WIDTH) + 4 + 12;
static_assert(TEXTURE_BAND_MAX_BYTES <= 65536, "a band must fit one body buffer");

// What a skin name says about its texture, worked out once by texture_begin.
struct texture_look {
    std::uint32_t seed;      // from the whole name: layout and noise
    std::uint8_t family;     // the material, from the name's words
    std::uint8_t style;      // a kind within the family (corrugated, bamboo, ...)
    std::uint8_t overlay;    // leaves or flowers strewn over the material, or none
    std::uint8_t base[3];    // the material's main colour
    std::uint8_t second[3];  // its second colour (joints, veins, the other tone)
    int scale;               // feature size in percent of the family's own
    int tone;                // brightness shift of this variant
};

// The drawing of one texture in progress; small and trivially copyable.
struct texture_drawing {
    texture_look look;       // what to draw
    std::uint32_t next_unit; // 0 the file header, 1.. the bands, past them done
    std::uint32_t adler;     // running Adler-32 of the pixel rows so far
};

// The material a skin name's texture shows: "asphalt", "concrete", "brick",
// "cobblestone", "gravel", "sand", "marble", "stone", "metal", "wood",
// "leather", "fabric", "tiles" or "grass"; null for any other name.
const char *texture_family(const char *name);
// Length in bytes of a texture image (the same for every skin).
std::size_t texture_image_length(void);
// Prepares the drawing of the texture of a catalogue skin name; gives 1, or 0 for any other name.
int texture_begin(const char *name, texture_drawing *drawing);
// Writes the next bytes of the image into buffer (capacity >= TEXTURE_BAND_MAX_BYTES): whole
// bands of rows (the file header first); gives how many, 0 once the image is complete.
std::size_t texture_draw(texture_drawing *drawing, unsigned char *buffer, std::size_t capacity);
