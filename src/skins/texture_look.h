// The look of a texture, from the words of a skin name alone.
#pragma once

#include <cstdint>

// The families, by their place in MATERIAL_FAMILIES (materials.h).
enum material_id : std::uint8_t {
    ASPHALT, CONCRETE, BRICK, COBBLE, GRAVEL, SAND, MARBLE, STONE,
    METAL, WOOD, LEATHER, FABRIC, TILES, GRASS,
    MATERIAL_COUNT  // not a family: how many there are
};

// What lies over the material.
enum material_overlay : std::uint8_t { BARE, LEAVES, FLOWERS, RUST, HEAVY_RUST };

// What a skin name says about its texture, worked out once by texture_begin.
struct texture_look {
    std::uint32_t seed;      // from the whole name: layout and noise
    material_id family;      // the material, from the name's words
    std::uint8_t style;      // a kind within the family, in that family's own style enum
    material_overlay overlay; // leaves or flowers strewn over the material, or none
    std::uint8_t base[3];    // the material's main colour
    std::uint8_t second[3];  // its second colour (joints, veins, the other tone)
    int scale;               // feature size in percent of the family's own
    int tone;                // brightness shift of this variant
};

// Works out the look of the texture of name (any text; a name of no family's
// words is plain concrete).
void texture_look_of(const char *name, texture_look *look);
