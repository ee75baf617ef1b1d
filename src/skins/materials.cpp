// The family table: every family's name, drawer, colours and tone order in
// one record, in material_id order.
#include "skins/material_drawers.h"

// Declared with MATERIAL_COUNT records, so a missing or extra one does not compile.
constexpr material_family MATERIAL_FAMILIES[] = {
    {ASPHALT, "asphalt", material_draw_asphalt, {66, 66, 68}, {150, 147, 142}, false},  // chips
    {CONCRETE, "concrete", material_draw_concrete, {160, 158, 152}, {112, 110, 106}, true},
    {BRICK, "brick", material_draw_brick, {158, 72, 50}, {196, 190, 178}, false},  // and mortar
    {COBBLE, "cobblestone", material_draw_cobblestone, {130, 126, 120}, {56, 52, 48}, false},
    {GRAVEL, "gravel", material_draw_gravel, {156, 146, 130}, {104, 98, 90}, false},
    {SAND, "sand", material_draw_sand, {216, 192, 148}, {40, 122, 152}, false},  // and water
    {MARBLE, "marble", material_draw_marble, {226, 224, 220}, {118, 118, 126}, false},  // veins
    {STONE, "stone", material_draw_stone, {142, 128, 110}, {176, 166, 146}, false},  // mortar
    {METAL, "metal", material_draw_metal, {128, 132, 136}, {142, 70, 34}, false},  // steel, rust
    {WOOD, "wood", material_draw_wood, {172, 118, 72}, {112, 70, 40}, true},  // and grain
    {LEATHER, "leather", material_draw_leather, {122, 76, 46}, {64, 38, 22}, true},  // creases
    {FABRIC, "fabric", material_draw_fabric, {92, 102, 130}, {58, 62, 80}, true},
    {TILES, "tiles", material_draw_tiles, {204, 200, 192}, {124, 120, 114}, false},  // grout
    {GRASS, "grass", material_draw_grass, {66, 118, 46}, {150, 168, 64}, false},
};

// Whether every record stands at its own id's place.
constexpr bool families_are_in_order()
{
    for (int i = 0; i < MATERIAL_COUNT; i++)
        if (MATERIAL_FAMILIES[i].id != i)
            return false;
    return true;
}
static_assert(families_are_in_order(), "the family table is in material_id order");
