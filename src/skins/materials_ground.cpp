// The ground materials, one row at a time: asphalt, concrete, brick,
// cobblestone, gravel, sand, marble, stone and grass, and the leaves and
// flowers strewn over gravel and grass.
#include "skins/material_drawers.h"

namespace {

constexpr int W = TEXTURE_WIDTH;   // shorthand inside the drawers
constexpr int H = TEXTURE_HEIGHT;  // shorthand inside the drawers

}  // namespace

// Asphalt: dark fine grain, light stone chips, worn patches; from the air a
// road's markings.
void material_draw_asphalt(const texture_look *look, int y, unsigned char *row)
{
    int acc[W] = {};
    noise_add(acc, y, 2, 2, 22, look->seed);
    noise_add(acc, y, 5, 5, 14, look->seed + 1);
    noise_add_fractal(acc, y, material_sized(look, 140), 3, 18, look->seed + 2);
    shade base = shade_from(look->base), chip = shade_from(look->second);
    // Bigger variants have bigger, sparser stone chips.
    int chip_size = look->scale < 90 ? 1 : look->scale < 115 ? 2 : 3;
    noise_divisor chips = noise_divisor_of(chip_size);
    int density = 20 + 60 / chip_size + int(look->seed >> 20 & 15);
    for (int x = 0; x < W; x++) {
        shade s = shade_lit(base, 100, acc[x]);
        std::uint32_t h =
            noise_hash2(noise_quotient(x, chips), noise_quotient(y, chips), look->seed + 3);
        if ((h & 1023) < unsigned(density))
            s = shade_lit(shade_blend(base, chip, 150 + int(h >> 24 & 63)), 100, acc[x] / 2);
        if (look->style == ASPHALT_AERIAL) {
            bool dash = x >= W / 2 - 8 && x < W / 2 + 8 && (y + int(look->seed % 200)) % 260 < 150;
            bool edge = x >= 70 && x < 82;
            if ((dash || edge) && acc[x] > -14)
                s = shade_lit(edge ? shade{214, 184, 60} : shade{220, 220, 214}, 100, acc[x] / 2);
        }
        shade_put(row, x, s, look->tone);
    }
}

// Concrete, cement, plaster and walls: mottled grey with pores, brushed
// streaks, raised dots, block joints or scuffs by kind.
void material_draw_concrete(const texture_look *look, int y, unsigned char *row)
{
    int acc[W] = {};
    int smoothness = look->style == CONCRETE_PLASTER ? 2 : 1;
    noise_add_fractal(acc, y, material_sized(look, 96) * smoothness, 3, 30, look->seed);
    noise_add(acc, y, 2, 2, 12 / smoothness, look->seed + 1);
    if (look->style == CONCRETE_BRUSHED)
        noise_add(acc, y, material_sized(look, 60), 1, 18, look->seed + 2);
    if (look->style == CONCRETE_SCUFFED)
        noise_add(acc, y, material_sized(look, 50), 2, 24, look->seed + 3);
    shade base = shade_from(look->base), dark = shade_from(look->second);
    int block_w = material_sized(look, 200), block_h = block_w / 2;
    for (int x = 0; x < W; x++) {
        shade s = shade_lit(base, 100, acc[x]);
        std::uint32_t h = noise_hash2(x, y, look->seed + 4);
        if ((h & 1023) < 6)
            s = shade_lit(shade_blend(base, dark, 200), 100, acc[x]);
        if (look->style == CONCRETE_ANTISLIP) {
            int p = material_sized(look, 30), dx = x % p - p / 2, dy = y % p - p / 2;
            int d = dx * dx + dy * dy, r = p * p / 20;
            if (d < r)
                s = shade_lit(s, 100, dx + dy < 0 ? 26 : -6);
            else if (d < r + p && dx + dy > 0)
                s = shade_lit(s, 82, 0);
        }
        if (look->style == CONCRETE_BLOCKS) {
            int shift = (y / block_h & 1) * block_w / 2;
            if (y % block_h < 4 || (x + shift) % block_w < 4)
                s = shade_lit(shade_blend(base, dark, 160), 100, acc[x] / 2);
        }
        shade_put(row, x, s, look->tone);
    }
}

// The colour of one brick: the main colour, darker or lighter and warmer or
// cooler by its own hash.
static shade brick_colour(const texture_look *look, int col, int line)
{
    std::uint32_t h = noise_hash2(col, line, look->seed + 9);
    int percent = 78 + int(h % 40);
    int warm = int(h >> 8 & 31) - 16;
    shade s = shade_lit(shade_from(look->base), percent, 0);
    return {s.r + warm, s.g, s.b - warm / 2};
}

// Bricks: running bond on walls, basket weave on floors and pavements,
// painted stripes on a crosswalk.
void material_draw_brick(const texture_look *look, int y, unsigned char *row)
{
    int acc[W] = {};
    noise_add(acc, y, 2, 2, 14, look->seed);
    noise_add(acc, y, 7, 7, 12, look->seed + 1);
    int brick_w = material_sized(look, 100), brick_h = brick_w * 36 / 100,
        mortar = brick_w / 18 + 2;
    int block = material_sized(look, 64), half = block / 2;
    noise_divisor blocks = noise_divisor_of(block), halves = noise_divisor_of(half);
    noise_divisor bricks = noise_divisor_of(brick_w);
    int by = y / block, in_block = y % block;
    int brick_line = y / brick_h, brick_shift = (brick_line & 1) * brick_w / 2;
    shade mortar_shade = shade_from(look->second);
    int last_col = -1, last_line = -1;
    shade colour = {0, 0, 0};
    for (int x = 0; x < W; x++) {
        int col, line, u, v;
        if (look->style == BRICK_BASKET) {
            int bx = noise_quotient(x, blocks), ux = x - bx * block;
            bool lying = ((bx + by) & 1) == 0;
            u = lying ? ux : ux - noise_quotient(ux, halves) * half;
            v = lying ? in_block % half : in_block;
            col = lying ? bx : bx * 2 + noise_quotient(ux, halves);
            line = lying ? by * 2 + in_block / half : by;
        } else {
            line = brick_line;
            int shifted = x + brick_shift;
            col = noise_quotient(shifted, bricks);
            u = shifted - col * brick_w;
            v = y % brick_h;
        }
        if (col != last_col || line != last_line) {
            colour = brick_colour(look, col, line);
            last_col = col;
            last_line = line;
        }
        shade s = shade_lit(colour, 100, acc[x]);
        if (u < mortar || v < mortar)
            s = shade_lit(mortar_shade, 100,
                          acc[x] / 2 - (u < mortar / 2 || v < mortar / 2 ? 0 : 18));
        if (look->style == BRICK_CROSSWALK && x % 240 < 120 && acc[x] > -10)
            s = shade_lit(shade{226, 224, 216}, 100, acc[x] / 2);
        shade_put(row, x, s, look->tone);
    }
}

// Rounded stones shaded from their middle, gaps of mortar, sand or asphalt.
void material_draw_cobblestone(const texture_look *look, int y, unsigned char *row)
{
    noise_cells cells;
    noise_fill_cells(&cells, y, material_sized(look, 58), look->seed);
    int acc[W] = {};
    noise_add(acc, y, 3, 3, 14, look->seed + 1);
    noise_add(acc, y, 11, 11, 12, look->seed + 2);
    static const material_colour colourful[] = {
        {150, 74, 58}, {120, 120, 124}, {176, 150, 96}, {88, 98, 118}};
    int gap = look->style == COBBLE_EMBEDDED ? 12 * 16 : 5 * 16;
    for (int x = 0; x < W; x++) {
        std::uint32_t id = cells.id[x];
        int e = cells.edge[x];
        shade s = shade_lit(shade_from(look->base), 80 + int(id % 36), 0);
        if (look->style == COBBLE_COLOURFUL) {
            material_colour c = colourful[id >> 8 & 3];
            s = shade_lit(shade{c.r, c.g, c.b}, 85 + int(id % 25), 0);
        }
        int dome = e > 16 * 16 ? 16 * 16 : e;
        s = shade_lit(s, 78 + dome * 26 / 256, acc[x]);
        if (e < gap) {
            shade fill = shade_from(look->second);
            if (look->style == COBBLE_EMBEDDED)
                fill = shade_lit(shade{60, 60, 62}, 100, noise_grain(x, y, look->seed, 20));
            s = shade_lit(fill, 100, acc[x] / 2 + e / 16);
        }
        shade_put(row, x, s, look->tone);
    }
}

// The shade of a flower with hash h at offset u, v from its middle, in a
// grid of grid pixels; gives 1 when the pixel lies on it.
static int flower_pixel(std::uint32_t h, int u, int v, int grid, shade *out)
{
    static const material_colour petals[] = {
        {240, 240, 236}, {236, 206, 64}, {226, 120, 168}, {150, 96, 196}};
    int r = grid / 10 + 2;
    if (u * u + v * v < r * r / 3) {
        *out = {232, 190, 40};
        return 1;
    }
    int pu = u < 0 ? -u : u, pv = v < 0 ? -v : v;
    int du = pu - r, dv = pv - r;
    bool across = du * du + v * v < r * r;
    if (!across && dv * dv + u * u >= r * r)
        return 0;
    material_colour c = petals[h >> 24 & 3];
    *out = shade_lit(shade{c.r, c.g, c.b}, 100, -(across ? pu : pv) * 3);
    return 1;
}

// The shade of a leaf with hash h at offset u, v from its middle: an
// ellipse along one of four directions, with a midrib; gives 1 when on it.
static int leaf_pixel(const texture_look *look, std::uint32_t h, int u, int v, int grid, shade *out)
{
    int a = u, b = v;
    switch (h >> 24 & 3) {
    case 1: a = (u + v) * 181 >> 8; b = (u - v) * 181 >> 8; break;
    case 2: a = v; b = u; break;
    case 3: a = (u - v) * 181 >> 8; b = (u + v) * 181 >> 8; break;
    }
    int length = grid * 3 / 10, width = length * 2 / 5;
    if (a * a * width * width + b * b * length * length >= length * length * width * width)
        return 0;
    static const material_colour autumn[] = {
        {192, 112, 40}, {124, 72, 32}, {204, 162, 52}, {152, 52, 30}};
    static const material_colour fresh[] = {
        {60, 128, 40}, {92, 150, 48}, {48, 104, 36}, {110, 140, 40}};
    const material_colour *palette = look->family == GRASS ? fresh : autumn;
    material_colour c = palette[h >> 4 & 3];
    int rib = b < 0 ? -b : b;
    *out = shade_lit(shade{c.r, c.g, c.b}, rib < 1 ? 75 : 100, (a - b) / 3);
    return 1;
}

// Marks in on[] and shades in over[] the leaves or flowers strewn over row
// y: at most one in each square of a grid, placed and coloured by its hash.
static void strew_row(const texture_look *look, int y, shade *over, bool *on)
{
    bool flowers = look->overlay == FLOWERS;
    int grid = flowers ? material_sized(look, 44) : material_sized(look, 90);
    int gy = y / grid;
    for (int gx = 0; gx * grid < W; gx++) {
        std::uint32_t h = noise_hash2(gx, gy, look->seed + 77);
        if (h % 100 >= (flowers ? 55u : 60u))
            continue;
        int cx = gx * grid + grid / 4 + int((h >> 8 & 255) * unsigned(grid / 2) >> 8);
        int cy = gy * grid + grid / 4 + int((h >> 16 & 255) * unsigned(grid / 2) >> 8);
        int first = gx * grid, last = first + grid < W ? first + grid : W;
        for (int x = first; x < last; x++) {
            int hit = flowers ? flower_pixel(h, x - cx, y - cy, grid, &over[x])
                              : leaf_pixel(look, h, x - cx, y - cy, grid, &over[x]);
            on[x] = on[x] || hit;
        }
    }
}

// Pebbles, each its own tone, shaded round, with dark gaps; set in concrete
// for cemented kinds; leaves or flowers over them where the name says.
void material_draw_gravel(const texture_look *look, int y, unsigned char *row)
{
    noise_cells cells;
    int cell = material_sized(look, 15);
    noise_fill_cells(&cells, y, cell, look->seed);
    int acc[W] = {};
    noise_add(acc, y, 2, 2, 10, look->seed + 1);
    noise_add_fractal(acc, y, material_sized(look, 160), 2, 14, look->seed + 2);
    shade over[W];
    bool on[W] = {};
    if (look->overlay != BARE)
        strew_row(look, y, over, on);
    bool cemented = look->style == GRAVEL_IN_CONCRETE;
    int radius = cell * 16 * 3 / 5;  // pebbles are round, not cell-shaped
    noise_divisor by_radius = noise_divisor_of(radius);
    std::uint32_t last_id = 0;
    shade stone = shade_from(look->base);
    int stone_percent = 70;
    for (int x = 0; x < W; x++) {
        std::uint32_t id = cells.id[x];
        if (x == 0 || id != last_id) {
            // Each pebble's own colour and brightness, once per pebble.
            stone = shade_blend(shade_from(look->base), shade_from(look->second),
                                int(id >> 8 & 255));
            stone_percent = 70 + int(id % 40);
            last_id = id;
        }
        int e = cells.edge[x], n = cells.near[x];
        int dome = e > 8 * 16 ? 8 * 16 : e;
        int percent = stone_percent + dome * 30 / 128 - noise_quotient(n * 12, by_radius);
        shade s = shade_lit(stone, percent, acc[x]);
        bool gap = e < (cemented ? 40 : 20) || n > radius;
        if (cemented && (id % 3 == 0 || gap))
            s = shade_lit(shade{166, 162, 154}, 100, acc[x] + (id % 3 == 0 ? 0 : -8));
        else if (gap)
            s = shade_lit(shade{44, 40, 36}, 100, acc[x] / 2 + (radius - n) / 16);
        if (on[x])
            s = shade_lit(over[x], 100, acc[x] / 2);
        shade_put(row, x, s, look->tone);
    }
}

// Sand with grain and wind ripples; a beach's water and surf beside it; a
// ball ground's clay with a chalk line and turf.
void material_draw_sand(const texture_look *look, int y, unsigned char *row)
{
    int acc[W] = {}, turn[W] = {};
    noise_add(acc, y, 2, 2, 12, look->seed);
    noise_add_fractal(acc, y, material_sized(look, 220), 2, 16, look->seed + 1);
    noise_add(turn, y, material_sized(look, 160), material_sized(look, 160), 400, look->seed + 2);
    int period = material_sized(look, look->style == SAND_DUNES ? 60 : 26);
    noise_divisor ripples = noise_divisor_of(period);
    shade sand = shade_from(look->base);
    if (look->style == SAND_PLAYGROUND)
        sand = {178, 106, 70};
    // The waterline wanders along the rows; its side comes from the seed.
    int shore = W * (35 + int(look->seed >> 9 & 15)) / 100 +
                noise_at_left(y, material_sized(look, 300), 120, look->seed + 3);
    bool water_left = (look->seed >> 5 & 1) != 0;
    for (int x = 0; x < W; x++) {
        int phase = noise_quotient(y * 1024 + turn[x] * 16 + period * 1024, ripples);
        int ripple = noise_wave(phase) * (look->style == SAND_DUNES ? 26 : 12) / 256;
        shade s = shade_lit(sand, 100, acc[x] + ripple);
        if (look->style == SAND_BEACH) {
            int depth = water_left ? shore - x : x - shore;
            if (depth > 0) {
                int t = depth > 320 ? 256 : depth * 256 / 320;
                s = shade_blend(shade{96, 196, 196}, shade_from(look->second), t);
                s = shade_lit(s, 100, acc[x] / 2 + ripple / 2);
                if (depth < 22 + acc[x] / 2)
                    s = shade_lit(shade{236, 240, 236}, 100, acc[x] / 3);
            } else if (depth > -40) {
                s = shade_lit(s, 80, 0);
            }
        }
        if (look->style == SAND_PLAYGROUND) {
            int line = x - W / 2 - (y - H / 2) / 3;
            if (line > 0 && line < 12 && acc[x] > -12)
                s = shade_lit(shade{232, 230, 222}, 100, acc[x] / 3);
            if (x < 120 + acc[x] * 2)
                s = shade_lit(shade{70, 124, 50}, 100, acc[x] + noise_grain(x, y, look->seed, 16));
        }
        shade_put(row, x, s, look->tone);
    }
}

// 65536 / n for n from 1 to 63 (0 for 0), for dividing by small widths.
struct inverse_table {
    int value[64];
};

// Builds the table of inverses.
constexpr inverse_table make_inverse_table()
{
    inverse_table table{};
    for (int n = 1; n < 64; n++)
        table.value[n] = 65536 / n;
    return table;
}
// Inverses of small widths.
constexpr inverse_table INVERSES = make_inverse_table();

// How strongly (0 to 256) a vein of the given width in phase units covers a
// point at phase: one vein per period, soft at its sides.
static inline int vein_at(int phase, int width)
{
    if (width <= 0)
        return 0;
    if (width > 63)
        width = 63;
    int p = phase & 1023, d = p < 512 ? p : 1024 - p;
    return d < width ? ((width - d) * INVERSES.value[width]) >> 8 : 0;
}

// Marble: a cloudy white crossed by turbulent veins that swell and fade,
// with faint hair veins; the cliff kind with broad grey drifts.
void material_draw_marble(const texture_look *look, int y, unsigned char *row)
{
    int turbulence[W] = {}, cloud[W] = {}, drift[W] = {}, swell[W] = {};
    noise_add_fractal(turbulence, y, material_sized(look, 260), 3, 700, look->seed);
    noise_add_fractal(cloud, y, material_sized(look, 120), 2, 14, look->seed + 1);
    noise_add(cloud, y, material_sized(look, 3), material_sized(look, 3), 6, look->seed + 2);
    noise_add(swell, y, material_sized(look, 220), material_sized(look, 220), 40, look->seed + 4);
    if (look->style == MARBLE_CLIFF)
        noise_add(drift, y, material_sized(look, 300), material_sized(look, 300), 256,
                  look->seed + 3);
    int slope = int(look->seed >> 10 & 3) + 1;
    shade base = shade_from(look->base), vein = shade_from(look->second);
    noise_divisor across = noise_divisor_of(material_sized(look, 520));
    for (int x = 0; x < W; x++) {
        int phase = noise_quotient((x * slope * 2 + y * 3) * 1024, across) + turbulence[x];
        int strength = vein_at(phase, 16 + swell[x] / 2);
        strength += vein_at(phase * 5 / 2 + turbulence[x] / 3 + 300, 7 - swell[x] / 8) / 2;
        shade s = shade_lit(base, 100, cloud[x]);
        // The drifts' edges wander with the veins' turbulence.
        int d = drift[x] + turbulence[x] / 5;
        if (look->style == MARBLE_CLIFF && d > 30)
            s = shade_blend(s, shade_lit(vein, 120, cloud[x]), d > 130 ? 200 : (d - 30) * 2);
        s = shade_blend(s, vein, strength > 230 ? 230 : strength);
        shade_put(row, x, s, look->tone);
    }
}

// Stone walls of irregular stones in mortar; rocks and cliffs in big cracked
// blocks with a rough face.
void material_draw_stone(const texture_look *look, int y, unsigned char *row)
{
    noise_cells cells;
    bool rocks = look->style == STONE_ROCKS;
    noise_fill_cells(&cells, y, material_sized(look, rocks ? 120 : 64), look->seed);
    int acc[W] = {};
    noise_add(acc, y, 3, 3, 16, look->seed + 1);
    noise_add_fractal(acc, y, material_sized(look, rocks ? 90 : 24), 3, rocks ? 44 : 22,
                      look->seed + 2);
    for (int x = 0; x < W; x++) {
        std::uint32_t id = cells.id[x];
        int e = cells.edge[x];
        shade s = shade_lit(shade_from(look->base), 72 + int(id % 46), 0);
        int warm = int(id >> 10 & 31) - 12;
        s = {s.r + warm, s.g + warm / 2, s.b - warm / 3};
        int dome = e > 20 * 16 ? 20 * 16 : e;
        s = shade_lit(s, 80 + dome * 22 / 320, acc[x]);
        if (!rocks && e < 7 * 16)
            s = shade_lit(shade_from(look->second), 100, acc[x] / 2 - (e < 3 * 16 ? 24 : 0));
        if (rocks && e < 3 * 16)
            s = shade_lit(s, 45, 0);
        shade_put(row, x, s, look->tone);
    }
}

// Grass: upright blades in dark and light greens, with clumps; leaves lie on
// it where the name says.
void material_draw_grass(const texture_look *look, int y, unsigned char *row)
{
    int blades[W] = {}, clumps[W] = {};
    noise_add(blades, y, 2, material_sized(look, 26), 120, look->seed);
    noise_add(blades, y, 3, material_sized(look, 14), 80, look->seed + 1);
    noise_add(blades, y, 1, 4, 40, look->seed + 2);
    noise_add_fractal(clumps, y, material_sized(look, 160), 3, 40, look->seed + 3);
    shade dark = shade_lit(shade_from(look->base), 60, 0), light = shade_from(look->second);
    shade over[W];
    bool on[W] = {};
    if (look->overlay != BARE)
        strew_row(look, y, over, on);
    for (int x = 0; x < W; x++) {
        int t = 128 + blades[x] + clumps[x];
        shade s = shade_blend(dark, light, t < 0 ? 0 : t > 256 ? 256 : t);
        if (on[x])
            s = over[x];
        shade_put(row, x, s, look->tone);
    }
}
