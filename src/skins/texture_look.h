// The look of a texture, from the words of a skin name alone.
#pragma once

#include <cstdint>

// What a skin name says about its texture, worked out once by texture_begin.
struct texture_look {
    std::uint32_t seed;      // from the whole name: layout and noise
    std::uint8_t family;     // the material (a material_id), from the name's words
    std::uint8_t style;      // a kind within the family, in that family's own style enum
    std::uint8_t overlay;    // leaves or flowers strewn over the material, or none
    std::uint8_t base[3];    // the material's main colour
    std::uint8_t second[3];  // its second colour (joints, veins, the other tone)
    int scale;               // feature size in percent of the family's own
    int tone;                // brightness shift of this variant
};

// Works out the look of the texture of name (any text; a name of no family's
// words is plain concrete).
void texture_look_of(const char *name, texture_look *look);
