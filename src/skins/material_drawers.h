// The fourteen drawers of the family table and what they share; only the
// materials' own sources include this.
#pragma once

#include "skins/materials.h"
#include "skins/noise.h"

// The size of a feature of the family's own size n, at the look's scale.
inline int material_sized(const texture_look *look, int n)
{
    int s = n * look->scale / 100;
    return s < 2 ? 2 : s;
}


// Each draws row y of its family into row (three bytes a pixel): the ground
// (materials_ground.cpp) and the made materials (materials_made.cpp).
void material_draw_asphalt(const texture_look *look, int y, unsigned char *row);
void material_draw_concrete(const texture_look *look, int y, unsigned char *row);
void material_draw_brick(const texture_look *look, int y, unsigned char *row);
void material_draw_cobblestone(const texture_look *look, int y, unsigned char *row);
void material_draw_gravel(const texture_look *look, int y, unsigned char *row);
void material_draw_sand(const texture_look *look, int y, unsigned char *row);
void material_draw_marble(const texture_look *look, int y, unsigned char *row);
void material_draw_stone(const texture_look *look, int y, unsigned char *row);
void material_draw_grass(const texture_look *look, int y, unsigned char *row);
void material_draw_metal(const texture_look *look, int y, unsigned char *row);
void material_draw_wood(const texture_look *look, int y, unsigned char *row);
void material_draw_leather(const texture_look *look, int y, unsigned char *row);
void material_draw_fabric(const texture_look *look, int y, unsigned char *row);
void material_draw_tiles(const texture_look *look, int y, unsigned char *row);
