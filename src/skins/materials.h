// The materials a texture can show: one family table, a record per family
// with its name, its drawer, its colours and its tone order, and the kinds
// (styles) each family numbers for itself (the families and the overlays
// are named in texture_look.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "skins/texture_look.h"

// Kinds within each family, numbered by their own family from 0; a look's
// style is read by its family's enum only.
enum asphalt_style : std::uint8_t { ASPHALT_PLAIN, ASPHALT_AERIAL };
enum concrete_style : std::uint8_t {
    CONCRETE_PLAIN, CONCRETE_BRUSHED, CONCRETE_PLASTER, CONCRETE_ANTISLIP, CONCRETE_BLOCKS,
    CONCRETE_SCUFFED
};
enum brick_style : std::uint8_t { BRICK_PLAIN, BRICK_BASKET, BRICK_CROSSWALK };
enum cobble_style : std::uint8_t { COBBLE_PLAIN, COBBLE_EMBEDDED, COBBLE_COLOURFUL };
enum gravel_style : std::uint8_t { GRAVEL_PLAIN, GRAVEL_IN_CONCRETE };
enum sand_style : std::uint8_t { SAND_PLAIN, SAND_BEACH, SAND_PLAYGROUND, SAND_DUNES };
enum marble_style : std::uint8_t { MARBLE_PLAIN, MARBLE_CLIFF };
enum stone_style : std::uint8_t { STONE_PLAIN, STONE_ROCKS };
enum metal_style : std::uint8_t {
    METAL_PLAIN, METAL_CORRUGATED, METAL_BOX_PROFILE, METAL_SHUTTER, METAL_GRATE, METAL_PLATE,
    METAL_CONTAINER
};
enum wood_style : std::uint8_t { WOOD_VENEER, WOOD_BAMBOO, WOOD_SNIPS };
enum leather_style : std::uint8_t { LEATHER_PLAIN };
enum fabric_style : std::uint8_t {
    FABRIC_JERSEY, FABRIC_GEORGETTE, FABRIC_SATIN, FABRIC_TEDDY, FABRIC_CABAN, FABRIC_STRETCH,
    FABRIC_BOOK
};
enum tiles_style : std::uint8_t {
    TILES_PLAIN, TILES_MOSAIC, TILES_CHECKERED, TILES_ROOF, TILES_ANTISKID
};
enum grass_style : std::uint8_t { GRASS_PLAIN };

// A colour of a material: red, green, blue.
struct material_colour {
    std::uint8_t r, g, b;
};

// A drawer of one family: writes the pixels of row y (three bytes each).
typedef void (*material_drawer)(const texture_look *look, int y, unsigned char *row);

// One family of materials.
struct material_family {
    material_id id;           // its place in the table
    const char *name;         // "asphalt", "concrete", ...
    material_drawer draw;     // draws a row of it
    material_colour main;     // its own main colour
    material_colour second;   // its second colour (joints, veins, the other tone)
    bool second_is_darker;    // tone order: a colour word's main colour, darkened, is the second
};

// The families, in material_id order.
extern const material_family MATERIAL_FAMILIES[MATERIAL_COUNT];
