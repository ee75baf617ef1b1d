// The made materials, one row at a time: metal, wood, leather, fabric and
// tiles.
#include "skins/material_drawers.h"

namespace {

constexpr int W = TEXTURE_WIDTH;  // shorthand inside the drawers

}  // namespace

// The brightness (percent) of a box profile's or container's ridges at u of
// a period of p pixels.
static int ridge(int u, int p)
{
    if (u < p / 4)
        return 112;
    if (u < p * 3 / 8)
        return 74;
    if (u < p * 3 / 4)
        return 96;
    return 84 + (u - p * 3 / 4) * 28 / (p / 4 + 1);
}

// The brightness (percent) of a diamond plate at u, v from the middle of
// its square of p pixels, the diamond turned by flip.
static int diamond(int u, int v, int p, bool flip)
{
    int a = (u + v) * 181 >> 8, b = (u - v) * 181 >> 8;
    if (flip) {
        int t = a;
        a = b;
        b = t;
    }
    int length = p * 2 / 5, width = p / 9 + 1;
    if (a * a * width * width + b * b * length * length < length * length * width * width)
        return u + v < 0 ? 126 : 80;
    return 96;
}

// Fills profile with the brightness (percent) of a metal sheet's profile
// along row y by kind: corrugations, slats, ridges or diamonds.
static void metal_profile_row(const texture_look *look, int y, int *profile)
{
    int p = material_sized(look, look->style == METAL_CORRUGATED  ? 34
                                 : look->style == METAL_SHUTTER   ? 26
                                 : look->style == METAL_CONTAINER ? 76
                                 : look->style == METAL_PLATE     ? 40
                                                                  : 120);
    noise_divisor period = noise_divisor_of(p);
    int v = y % p, cy = y / p;
    for (int x = 0, u = 0, cx = 0; x < W; x++) {
        switch (look->style) {
        case METAL_CORRUGATED:
            profile[x] = 96 + noise_wave(noise_quotient(x * 1024, period)) * 22 / 256;
            break;
        case METAL_SHUTTER:
            profile[x] = v < 2 ? 50 : 86 + noise_wave(v * 512 / p) * 24 / 256;
            break;
        case METAL_BOX_PROFILE:
        case METAL_CONTAINER:
            profile[x] = ridge(u, p);
            break;
        case METAL_PLATE:
            profile[x] = diamond(u - p / 2, v - p / 2, p, ((cx + cy) & 1) != 0);
            break;
        default:
            profile[x] = 100;
        }
        if (++u == p) {
            u = 0;
            cx++;
        }
    }
}

// Metal: steel or paint by colour word, brushed, in its profile, with rust
// where the name says; a grate's bars over darkness.
void material_draw_metal(const texture_look *look, int y, unsigned char *row)
{
    int acc[W] = {}, rust[W] = {}, pits[W] = {};
    noise_add(acc, y, material_sized(look, 90), 1, 10, look->seed);
    noise_add_fractal(acc, y, material_sized(look, 150), 2, 12, look->seed + 1);
    if (look->overlay >= RUST) {
        noise_add_fractal(rust, y, material_sized(look, 120), 2, 256, look->seed + 2);
        // Rust runs down the sheet.
        noise_add(rust, y, material_sized(look, 7), material_sized(look, 150), 150, look->seed + 5);
        noise_add(pits, y, 2, 2, 40, look->seed + 3);
    }
    static const material_colour paints[] = {
        {154, 58, 40}, {44, 84, 142}, {52, 112, 84}, {190, 150, 60}};
    shade paint = shade_from(look->base);
    if (look->style == METAL_CONTAINER) {
        material_colour c = paints[look->seed >> 3 & 3];
        paint = {c.r, c.g, c.b};
    }
    int threshold = look->overlay == HEAVY_RUST ? -400 : 20;
    int grid = material_sized(look, 36), bar = grid / 4 + 1, v = y % grid, u = 0;
    int profile[W];
    metal_profile_row(look, y, profile);
    for (int x = 0; x < W; x++, u = u + 1 == grid ? 0 : u + 1) {
        shade s = shade_lit(paint, profile[x], acc[x]);
        if (look->overlay >= RUST && rust[x] + pits[x] / 2 > threshold) {
            int depth = rust[x] - threshold;
            int percent = 80 + (depth > 200 ? 40 : depth / 5);
            shade r = shade_lit(shade_from(look->second), percent, pits[x]);
            s = shade_blend(s, r, depth > 40 ? 256 : depth > 0 ? 16 + depth * 6 : 16);  // soft rim
        }
        if (look->style == METAL_GRATE) {
            if (u >= bar && v >= bar)
                s = shade_lit(shade{24, 22, 20}, 100, (u + v - 2 * bar) / 3);
            else
                s = shade_lit(s, u < bar / 2 || v < bar / 2 ? 112 : 86, 0);
        }
        shade_put(row, x, s, look->tone);
    }
}

// Wood: veneer grain of wavering bands and pores; bamboo stalks with nodes;
// chips of wood seen from above.
void material_draw_wood(const texture_look *look, int y, unsigned char *row)
{
    int acc[W] = {}, bend[W] = {}, pores[W] = {};
    noise_add(pores, y, 1, material_sized(look, 40), 16, look->seed);
    // Grain runs down the sheet: bends stretched along it.
    bool veneer = look->style == WOOD_VENEER;
    if (veneer) {
        noise_add(bend, y, material_sized(look, 180), material_sized(look, 600), 1100,
                  look->seed + 1);
        noise_add(bend, y, material_sized(look, 60), material_sized(look, 200), 260,
                  look->seed + 4);
    }
    noise_add(acc, y, 3, 3, 6, look->seed + 2);
    shade base = shade_from(look->base), dark = shade_from(look->second);
    noise_cells cells;
    if (look->style == WOOD_SNIPS)
        noise_fill_cells(&cells, y, material_sized(look, 30), look->seed + 3);
    noise_divisor rings = noise_divisor_of(material_sized(look, 24));
    int stalk = material_sized(look, 52), u = 0, index = 0, v = 0;
    noise_divisor across = noise_divisor_of(stalk * stalk);
    std::uint32_t last_id = 0;
    shade chip_shade = base;
    int chip_percent = 100, chip_grain = 0;
    for (int x = 0; x < W; x++) {
        shade s = base;
        if (veneer) {
            int ring = noise_wave(noise_quotient(x * 1024 + bend[x] * 16 + 1024 * 64, rings));
            int t = ring > 96 ? (ring - 96) * 3 / 2 : 0;  // narrow dark late wood
            s = shade_lit(shade_blend(base, dark, t), 100, pores[x] + acc[x]);
        }
        if (look->style == WOOD_BAMBOO) {
            // Each stalk's nodes sit at its own spacing and offset.
            if (u == 0) {
                std::uint32_t h = noise_hash2(index, 0, look->seed + 4);
                v = (y + int(h >> 8 & 255)) % (material_sized(look, 230) + int(h % 80));
            }
            int round = noise_quotient(u * (stalk - u) * 200, across);
            s = shade_lit(base, 60 + round, pores[x] / 2 + acc[x]);
            if (u < 3)
                s = shade_lit(dark, 60, 0);
            if (v < 7)
                s = shade_lit(s, v < 2 ? 112 : 74, 0);
            if (++u == stalk) {
                u = 0;
                index++;
            }
        }
        if (look->style == WOOD_SNIPS) {
            std::uint32_t id = cells.id[x];
            if (x == 0 || id != last_id) {
                // Each chip's own tone and grain, once per chip.
                chip_shade = shade_blend(base, dark, int(id >> 8 & 127));
                chip_percent = 84 + int(id % 30);
                chip_grain = noise_wave(y * 1024 / 9 + int(id % 1024)) / 24;
                last_id = id;
            }
            int chip = (id & 1) ? pores[x] : chip_grain;
            s = shade_lit(chip_shade, chip_percent, chip + acc[x]);
            if (cells.edge[x] < 2 * 16)
                s = shade_lit(dark, 50, 0);
        }
        shade_put(row, x, s, look->tone);
    }
}

// Leather: pebbled grain of small cells with creases between, soft blotches.
void material_draw_leather(const texture_look *look, int y, unsigned char *row)
{
    noise_cells cells;
    noise_fill_cells(&cells, y, material_sized(look, 10), look->seed);
    int acc[W] = {};
    noise_add_fractal(acc, y, material_sized(look, 140), 2, 14, look->seed + 1);
    noise_add(acc, y, 2, 2, 4, look->seed + 2);
    shade base = shade_from(look->base), crease = shade_from(look->second);
    for (int x = 0; x < W; x++) {
        int e = cells.edge[x];
        int raise = e > 5 * 16 ? 5 * 16 : e;
        shade s = shade_lit(base, 88 + raise * 16 / 80, acc[x]);
        if (e < 16)
            s = shade_blend(s, crease, 140 - e * 6);
        shade_put(row, x, s, look->tone);
    }
}

// The most pixels one thread repeat of a weave spans.
constexpr int WEAVE_PERIOD_MAX = 64;

// Fills percent with the brightness of a woven or knitted fabric along row
// y by kind, fuzz added: jersey stitches, twill, herringbone or plain weave.
static void weave_row(const texture_look *look, int y, const int *fuzz, int *percent)
{
    int p = look->style == FABRIC_JERSEY    ? material_sized(look, 10)
            : look->style == FABRIC_CABAN   ? material_sized(look, 8)
            : look->style == FABRIC_STRETCH ? material_sized(look, 5)
            : look->style == FABRIC_BOOK    ? material_sized(look, 8)
                                         : 8;
    if (p > WEAVE_PERIOD_MAX)
        p = WEAVE_PERIOD_MAX;
    int cycle[2 * WEAVE_PERIOD_MAX];  // one thread's wave, twice over
    for (int m = 0; m < 2 * p; m++)
        cycle[m] = noise_wave(m % p * 1024 / p);
    int band = material_sized(look, 28);
    for (int x = 0, u = 0, in_band = 0, flip = 0; x < W; x++) {
        switch (look->style) {
        case FABRIC_JERSEY: {
            int side = u - p / 2, across = side < 0 ? -side : side;
            int v = (y + across * 2) % p;
            percent[x] = 84 + cycle[v] * 14 / 256 - (across > p / 2 - 1 ? 18 : 0) + fuzz[x] / 3;
            break;
        }
        case FABRIC_CABAN:
            percent[x] = 90 + cycle[(u + y % p) % p] * 26 / 256 + fuzz[x] * 3 / 2;
            break;
        case FABRIC_STRETCH:
            percent[x] = 90 + cycle[u + p - y % p] * 26 / 256 + fuzz[x] * 3 / 2;
            break;
        case FABRIC_BOOK: {
            int d = flip ? u + y % p : u + p - y % p;
            percent[x] = 90 + cycle[d] * 16 / 256 - (in_band == 0 ? 20 : 0) + fuzz[x] / 2;
            break;
        }
        default:
            percent[x] = 92 + (((x >> 2) + (y >> 2)) & 1 ? 6 : -6) + fuzz[x];
        }
        if (++u == p)
            u = 0;
        if (++in_band == band) {
            in_band = 0;
            flip ^= 1;
        }
    }
}

// Fabrics: knits, twills, herringbone, crinkled crepe, glossy satin folds,
// a curly teddy in checks.
void material_draw_fabric(const texture_look *look, int y, unsigned char *row)
{
    int fuzz[W] = {}, folds[W] = {};
    noise_add(fuzz, y, 2, 2, 8, look->seed);
    noise_add_fractal(fuzz, y, material_sized(look, 90), 2, 8, look->seed + 1);
    if (look->style == FABRIC_GEORGETTE) {
        noise_add(fuzz, y, 3, 2, 22, look->seed + 2);
        noise_add(fuzz, y, 7, 5, 14, look->seed + 3);
    }
    if (look->style == FABRIC_SATIN)
        noise_add_fractal(folds, y, material_sized(look, 300), 3, 700, look->seed + 4);
    noise_cells cells;
    int curl = material_sized(look, 9) * 16;  // a curl's radius in 1/16 pixel
    noise_divisor curls = noise_divisor_of(curl);
    if (look->style == FABRIC_TEDDY)
        noise_fill_cells(&cells, y, material_sized(look, 9), look->seed + 5);
    shade base = shade_from(look->base), second = shade_from(look->second);
    int percent[W];
    if (look->style != FABRIC_SATIN && look->style != FABRIC_TEDDY)  // those have their own shading
        weave_row(look, y, fuzz, percent);
    int square = material_sized(look, 120);
    noise_divisor squares = noise_divisor_of(square);
    bool light_row = (y / square & 1) != 0;
    for (int x = 0; x < W; x++) {
        shade s;
        if (look->style == FABRIC_SATIN) {
            int w = noise_wave(folds[x] + x * 2);
            s = shade_lit(base, 70 + (w < 0 ? -w : w) * 60 / 256, fuzz[x] / 4 + ((y & 1) ? 2 : -2));
        } else if (look->style == FABRIC_TEDDY) {
            bool light = ((noise_quotient(x, squares) & 1) != 0) != light_row;
            // Curls: each bump brightest at its middle, shaded off to its rim.
            int n = cells.near[x] > curl ? curl : cells.near[x];
            shade c = light ? shade{228, 216, 196} : second;
            s = shade_lit(c, 112 - noise_quotient(n * 44, curls), fuzz[x]);
        } else {
            s = shade_lit(base, percent[x], 0);
        }
        shade_put(row, x, s, look->tone);
    }
}

// Tiles: glazed squares in grout, small mosaic pieces, two-colour checks,
// ridged anti-skid faces, and clay roof tiles in overlapping rows.
void material_draw_tiles(const texture_look *look, int y, unsigned char *row)
{
    int acc[W] = {};
    noise_add(acc, y, 2, 2, 6, look->seed);
    noise_add_fractal(acc, y, material_sized(look, 80), 3, 12, look->seed + 1);
    int size = material_sized(look, look->style == TILES_MOSAIC ? 30
                                    : look->style == TILES_ROOF ? 64
                                                                : 104);
    int joint = look->style == TILES_MOSAIC ? 3 : size / 22 + 3;
    shade base = shade_from(look->base), grout = shade_from(look->second);
    // Roof tiles lie in rows of three quarters of their size, every other
    // row shifted by half a tile.
    int rise = look->style == TILES_ROOF ? size * 3 / 4 : size;
    int line = y / rise, v = y % rise;
    int offset = look->style == TILES_ROOF ? (line & 1) * size / 2 : 0;
    int col = 0, u = offset;
    noise_divisor area = noise_divisor_of(size * size);
    std::uint32_t h = noise_hash2(col, line, look->seed + 6);
    for (int x = 0; x < W; x++, u++) {
        if (u == size) {
            u = 0;
            col++;
            h = noise_hash2(col, line, look->seed + 6);
        }
        shade s = shade_lit(base, 88 + int(h % 22), acc[x] + (size - u - v) / 16);
        if (look->style == TILES_MOSAIC)
            s = shade_blend(shade{236, 234, 228}, shade{150, 148, 150}, int(h >> 8 & 255));
        if (look->style == TILES_MOSAIC)
            s = shade_lit(s, 100, acc[x]);
        if (look->style == TILES_CHECKERED && ((col + line) & 1))
            s = shade_lit(shade{70, 72, 76}, 100, acc[x]);
        if (look->style == TILES_ANTISKID) {
            int dx = u % 12 - 6, dy = v % 12 - 6;
            if (dx * dx + dy * dy < 10)
                s = shade_lit(s, 100, dx + dy < 0 ? 24 : -16);
        }
        if (look->style == TILES_ROOF) {
            int round = noise_quotient(u * (size - u) * 4 * 44, area);
            int lip = rise - v;
            s = shade_lit(base, 62 + round + int(h % 16), acc[x]);
            if (v < 6)
                s = shade_lit(s, 48, 0);
            if (lip < 4)
                s = shade_lit(s, 112, 0);
            if (u < 2)
                s = shade_lit(s, 55, 0);
        } else if (u < joint || v < joint) {
            s = shade_lit(grout, 100, acc[x] / 2);
        }
        shade_put(row, x, s, look->tone);
    }
}
