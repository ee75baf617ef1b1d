// Textures drawn for skins without a photo.
//
// The image is a PNG whose pixel rows go into stored (uncompressed) deflate
// blocks, one IDAT chunk per band of rows. Both browsers decode PNG at
// once; stored blocks give a length known before the first byte, and each
// band can be written, checksummed (CRC-32 per chunk, Adler-32 carried
// across bands) and sent on its own, so no image is ever held whole. A BMP
// would be as simple, but PNG is the format the server already serves.
//
// Every pixel comes from integer arithmetic only (hashes, fixed-point value
// and cellular noise, tables made at compile time), so a name gives the
// same bytes with every compiler and C runtime.
#include "skin_textures.h"

#include <cstring>

#include "catalogues.h"

namespace {

constexpr int W = TEXTURE_WIDTH;   // shorthand inside the drawers
constexpr int H = TEXTURE_HEIGHT;  // shorthand inside the drawers
// Bytes of one stored row: the filter byte and three per pixel.
constexpr std::size_t ROW_BYTES = 1 + 3 * std::size_t(W);
// Number of bands of rows.
constexpr std::uint32_t BAND_COUNT = (H + TEXTURE_BAND_ROWS - 1) / TEXTURE_BAND_ROWS;
// Signature and IHDR chunk.
constexpr std::size_t HEADER_BYTES = 8 + 25;
static_assert(std::size_t(TEXTURE_BAND_ROWS) * ROW_BYTES <= 65535, "a band is one stored block");

// The materials, chosen by the words of a name.
enum family : std::uint8_t {
    ASPHALT, CONCRETE, BRICK, COBBLE, GRAVEL, SAND, MARBLE, STONE,
    METAL, WOOD, LEATHER, FABRIC, TILES, GRASS
};

// Kinds within families (each family numbers its own from 0).
enum style : std::uint8_t {
    PLAIN = 0,
    // concrete
    BRUSHED = 1, PLASTER, ANTISLIP, BLOCKS, SCUFFED,
    // brick
    BASKET = 1, CROSSWALK,
    // cobblestones
    EMBEDDED = 1, COLOURFUL,
    // gravel
    IN_CONCRETE = 1,
    // sand
    BEACH = 1, PLAYGROUND, DUNES,
    // marble and stone
    CLIFF = 1, ROCKS = 1,
    // metal
    CORRUGATED = 1, BOX_PROFILE, SHUTTER, GRATE, PLATE, CONTAINER,
    // wood
    BAMBOO = 1, SNIPS,
    // fabric
    JERSEY = 0, GEORGETTE, SATIN, TEDDY, CABAN, STRETCH, BOOK,
    // tiles
    MOSAIC = 1, CHECKERED, ROOF, ANTISKID,
    // asphalt
    AERIAL = 1
};

// What lies over the material.
enum overlay : std::uint8_t { BARE, LEAVES, FLOWERS, RUST, HEAVY_RUST };

// A word of a name and the family and kind it stands for.
struct word_rule {
    const char *word;
    std::uint8_t family;
    std::uint8_t style;
};

// Families by word, the first rule whose word the name holds winning: the
// more particular material comes first (fabric_leather is leather,
// rustic_stone_wall stone, gravel_concrete gravel, bamboo_wall wood).
const word_rule FAMILY_RULES[] = {
    {"leather", LEATHER, PLAIN},
    {"jersey", FABRIC, JERSEY}, {"georgette", FABRIC, GEORGETTE}, {"satin", FABRIC, SATIN},
    {"teddy", FABRIC, TEDDY}, {"caban", FABRIC, CABAN}, {"stretch", FABRIC, STRETCH},
    {"book", FABRIC, BOOK}, {"fabric", FABRIC, STRETCH},
    {"roof", TILES, ROOF}, {"mosaic", TILES, MOSAIC}, {"checkered", TILES, CHECKERED},
    {"skid", TILES, ANTISKID}, {"tiles", TILES, PLAIN},
    {"cobblestone", COBBLE, PLAIN},
    {"crosswalk", BRICK, CROSSWALK}, {"brick", BRICK, PLAIN},
    {"marble", MARBLE, PLAIN},
    {"veneer", WOOD, PLAIN}, {"bamboo", WOOD, BAMBOO}, {"snips", WOOD, SNIPS},
    {"wood", WOOD, PLAIN},
    {"grate", METAL, GRATE}, {"shutter", METAL, SHUTTER}, {"container", METAL, CONTAINER},
    {"profile", METAL, BOX_PROFILE}, {"corrugated", METAL, CORRUGATED},
    {"plate", METAL, PLATE}, {"metal", METAL, PLAIN}, {"iron", METAL, PLAIN},
    {"rust", METAL, PLAIN},
    {"grass", GRASS, PLAIN},
    {"gravel", GRAVEL, PLAIN}, {"pebble", GRAVEL, IN_CONCRETE},
    {"asphalt", ASPHALT, PLAIN},
    {"stone", STONE, PLAIN}, {"rocks", STONE, ROCKS}, {"cliff", STONE, ROCKS},
    {"beach", SAND, BEACH}, {"playground", SAND, PLAYGROUND}, {"sand", SAND, PLAIN},
    {"aerial", SAND, DUNES},
    {"plaster", CONCRETE, PLASTER}, {"brushed", CONCRETE, BRUSHED},
    {"slip", CONCRETE, ANTISLIP}, {"scuffed", CONCRETE, SCUFFED},
    {"factory", CONCRETE, BLOCKS}, {"wall", CONCRETE, PLASTER},
};

// A colour of a material: red, green, blue.
struct colour {
    std::uint8_t r, g, b;
};

// Each family's own main and second colour, by family number.
const colour FAMILY_COLOURS[][2] = {
    {{66, 66, 68}, {150, 147, 142}},     // asphalt and its stone chips
    {{160, 158, 152}, {112, 110, 106}},  // concrete
    {{158, 72, 50}, {196, 190, 178}},    // brick and mortar
    {{130, 126, 120}, {56, 52, 48}},     // cobblestone and gaps
    {{156, 146, 130}, {104, 98, 90}},    // gravel
    {{216, 192, 148}, {40, 122, 152}},   // sand and water
    {{226, 224, 220}, {118, 118, 126}},  // marble and veins
    {{142, 128, 110}, {176, 166, 146}},  // stone and mortar
    {{128, 132, 136}, {142, 70, 34}},    // steel and rust
    {{172, 118, 72}, {112, 70, 40}},     // wood and grain
    {{122, 76, 46}, {64, 38, 22}},       // leather and creases
    {{92, 102, 130}, {58, 62, 80}},      // fabric
    {{204, 200, 192}, {124, 120, 114}},  // tiles and grout
    {{66, 118, 46}, {150, 168, 64}},     // grass
};

// A colour word of a name and the main colour it gives.
struct colour_rule {
    const char *word;
    colour main;
};

// Colour words, the first one found in the name winning.
const colour_rule COLOUR_RULES[] = {
    {"walnut", {92, 58, 38}}, {"ash", {206, 182, 144}}, {"bamboo", {200, 172, 104}},
    {"coral", {226, 124, 98}}, {"beige", {200, 180, 150}}, {"blue", {58, 96, 156}},
    {"green", {62, 116, 74}}, {"brown", {112, 72, 44}}, {"red", {154, 36, 34}},
    {"white", {232, 230, 224}}, {"clay", {178, 84, 52}},
    // Materials whose usual colour is not their family's.
    {"angli", {188, 128, 84}}, {"snips", {180, 134, 88}}, {"jersey", {150, 152, 158}},
    {"georgette", {214, 172, 170}}, {"satin", {134, 32, 56}}, {"caban", {44, 52, 80}},
    {"teddy", {178, 134, 96}}, {"book", {126, 104, 82}}, {"stretch", {98, 106, 72}},
};

// Families whose second colour is a darker tone of the main one.
const bool SECOND_IS_DARKER[] = {
    false, true, false, false, false, false, false, false,
    false, true, true, true, false, false};

// The square root of every distance squared below 65,536, times 16.
struct root_table {
    std::uint16_t value[65536];
};

// Builds the square-root table by counting up, so no floating point.
constexpr root_table make_root_table()
{
    root_table table{};
    std::uint32_t root = 0;
    for (std::uint32_t i = 0; i < 65536; i++) {
        while ((root + 1) * (root + 1) <= i * 256)
            root++;
        table.value[i] = std::uint16_t(root);
    }
    return table;
}
// Square roots in 1/16 pixel of squared distances.
constexpr root_table ROOTS = make_root_table();

// The CRC-32 of the PNG chunks, eight tables of 256 steps so that eight
// bytes are taken at a time.
struct crc_table {
    std::uint32_t value[8][256];
};

// Builds the CRC-32 tables (reflected polynomial 0xEDB88320).
constexpr crc_table make_crc_table()
{
    crc_table table{};
    for (std::uint32_t n = 0; n < 256; n++) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table.value[0][n] = c;
    }
    for (int t = 1; t < 8; t++)
        for (std::uint32_t n = 0; n < 256; n++) {
            std::uint32_t c = table.value[t - 1][n];
            table.value[t][n] = table.value[0][c & 255] ^ (c >> 8);
        }
    return table;
}
// CRC-32 steps by byte value and position.
constexpr crc_table CRC = make_crc_table();

// ---------------------------------------------------------------------------
// Names: family, colours, variant
// ---------------------------------------------------------------------------

// A well-mixed 32-bit value from one input.
static inline std::uint32_t mix(std::uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// 1 when word is one whole underscore-separated word of name.
static int has_word(const char *name, const char *word)
{
    std::size_t length = std::strlen(word);
    for (const char *p = name; (p = std::strstr(p, word)) != nullptr; p++) {
        bool starts = p == name || p[-1] == '_';
        bool ends = p[length] == '\0' || p[length] == '_';
        if (starts && ends)
            return 1;
    }
    return 0;
}

// 1 when name holds any of the words.
static int has_any(const char *name, const char *const *words, int count)
{
    for (int i = 0; i < count; i++)
        if (has_word(name, words[i]))
            return 1;
    return 0;
}

// FNV-1a of the first length characters of a name.
static std::uint32_t name_hash(const char *name, std::size_t length)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < length; i++)
        h = (h ^ std::uint8_t(name[i])) * 16777619u;
    return h;
}

// A colour scaled by percent.
static colour scaled(colour c, int percent)
{
    auto part = [percent](int v) {
        int s = v * percent / 100;
        return std::uint8_t(s > 255 ? 255 : s);
    };
    return {part(c.r), part(c.g), part(c.b)};
}

// Sets family and style from the first family rule the name matches, then
// the kinds that a second word refines.
static void choose_family(const char *name, texture_look *look)
{
    look->family = CONCRETE;
    look->style = PLAIN;
    for (const word_rule &rule : FAMILY_RULES)
        if (has_word(name, rule.word)) {
            look->family = rule.family;
            look->style = rule.style;
            break;
        }
    static const char *const floors[] = {"floor", "pavement"};
    static const char *const cemented[] = {"concrete", "cemented"};
    if (look->family == BRICK && look->style == PLAIN && has_any(name, floors, 2))
        look->style = BASKET;
    if (look->family == GRAVEL && has_any(name, cemented, 2))
        look->style = IN_CONCRETE;
    if (look->family == COBBLE && has_word(name, "asphalt"))
        look->style = EMBEDDED;
    if (look->family == COBBLE && has_word(name, "color"))
        look->style = COLOURFUL;
    if (look->family == MARBLE && has_word(name, "cliff"))
        look->style = CLIFF;
    if (look->family == ASPHALT && has_word(name, "aerial"))
        look->style = AERIAL;
}

// Sets what lies over the material: leaves, flowers or rust.
static void choose_overlay(const char *name, texture_look *look)
{
    static const char *const leaves[] = {"leaf", "leafy", "leaves"};
    static const char *const rusty[] = {"rusty", "rusted", "rust"};
    look->overlay = BARE;
    if (has_any(name, leaves, 3))
        look->overlay = LEAVES;
    else if (has_word(name, "flower"))
        look->overlay = FLOWERS;
    else if (look->family == METAL && has_word(name, "coarse"))
        look->overlay = HEAVY_RUST;
    else if (look->family == METAL && (has_any(name, rusty, 3) || look->style == CONTAINER))
        look->overlay = RUST;
}

// Sets the two colours: the family's, a colour word's, a per-name shift.
static void choose_colours(const char *name, texture_look *look)
{
    colour main = FAMILY_COLOURS[look->family][0];
    colour second = FAMILY_COLOURS[look->family][1];
    for (const colour_rule &rule : COLOUR_RULES)
        if (has_word(name, rule.word)) {
            main = rule.main;
            if (SECOND_IS_DARKER[look->family])
                second = scaled(main, 55);
            break;
        }
    if (has_word(name, "bicolour")) {
        main = {196, 188, 172};
        second = {78, 80, 90};
    }
    // A small shift of hue per name, so that variants do not share a colour.
    std::uint32_t h = look->seed >> 12;
    int shift[3] = {int(h % 9) - 4, int(h / 9 % 9) - 4, int(h / 81 % 9) - 4};
    std::uint8_t *bytes[3] = {&main.r, &main.g, &main.b};
    for (int i = 0; i < 3; i++) {
        int v = *bytes[i] + shift[i];
        *bytes[i] = std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    std::memcpy(look->base, &main, 3);
    std::memcpy(look->second, &second, 3);
}

// The number a name ends in after an underscore (asphalt_03 gives 3), else 0;
// length is set to the length of the name before that number.
static int variant_number(const char *name, std::size_t *length)
{
    std::size_t end = std::strlen(name), start = end;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        start--;
    *length = end;
    if (start == end || start < 2 || name[start - 1] != '_')
        return 0;
    int number = 0;
    for (std::size_t i = start; i < end && number < 10000; i++)
        number = number * 10 + (name[i] - '0');
    *length = start - 1;
    return number;
}

// Works out the look of a texture from its name alone. The seed comes from
// the whole name; scale and tone from the name without its number, stepped
// by the number, so numbered variants of one material lie far apart.
static void choose_look(const char *name, texture_look *look)
{
    look->seed = mix(name_hash(name, std::strlen(name)));
    choose_family(name, look);
    choose_overlay(name, look);
    choose_colours(name, look);
    std::size_t stem_length;
    int number = variant_number(name, &stem_length);
    std::uint32_t stem = mix(name_hash(name, stem_length) ^ 0x5bd1e995u);
    // Brightness and size by variant number, paired so that two variants
    // close in one lie far apart in the other.
    static const int tones[8] = {0, -24, 24, -8, 8, 16, -16, 12};
    static const int scales[8] = {100, 72, 128, 86, 114, 79, 121, 93};
    look->tone = tones[number % 8] + int(stem % 5) - 2;
    look->scale = scales[number * 3 % 8] + int(stem >> 4 & 7) - 3;
}

// ---------------------------------------------------------------------------
// Noise and patterns, in integers
// ---------------------------------------------------------------------------

// A hash of a lattice point and a seed.
static inline std::uint32_t hash2(int x, int y, std::uint32_t seed)
{
    return mix(std::uint32_t(x) * 0x9E3779B1u ^ (std::uint32_t(y) * 0x85EBCA77u + seed));
}

// The smoothstep curve 3t^2 - 2t^3 for t in 0..256, giving 0..256.
static inline int smooth(int t)
{
    return (t * t * (768 - 2 * t)) >> 16;
}

// A sine-like wave of a phase in 1/1024 of its period, from -256 to 256
// (two parabolas).
static inline int wave(int phase)
{
    int p = phase & 1023;
    int half = p & 511;
    int v = (half * (512 - half)) >> 8;  // 0..256
    return p < 512 ? v : -v;
}

// A divisor fixed for a row: division by multiplying with its reciprocal,
// exact for n from 0 to 2^31 and d from 1 to 2^11.
struct divisor {
    int d;
    std::uint64_t reciprocal;
};

// The divisor d (from 1 to 2^11).
static inline divisor make_divisor(int d)
{
    return {d, ((std::uint64_t(1) << 42) + std::uint64_t(d) - 1) / std::uint64_t(d)};
}

// n / d for n from 0 to 2^31.
static inline int quotient(int n, divisor d)
{
    return int(std::uint64_t(n) * d.reciprocal >> 42);
}

// The size of a feature of the family's own size n, at the look's scale.
static inline int sized(const texture_look *k, int n)
{
    int s = n * k->scale / 100;
    return s < 2 ? 2 : s;
}

// The part of a lattice hash that depends on the row and the seed only.
static inline std::uint32_t row_hash(int y, std::uint32_t seed)
{
    return mix(std::uint32_t(y) * 0x85EBCA77u ^ seed);
}

// Adds to acc (one value per pixel of row y) smooth value noise with lattice
// cells of cell_x by cell_y pixels, from -amp to about +amp.
static void add_noise(int *acc, int y, int cell_x, int cell_y, int amp, std::uint32_t seed)
{
    int cy = y / cell_y;
    int sy = smooth((y % cell_y) * 256 / cell_y);
    std::uint32_t upper = row_hash(cy, seed), lower = row_hash(cy + 1, seed);
    // First the lattice columns of the row (0..65280 each), in one loop the
    // compiler can run on several columns at once.
    int columns = (W - 1) / cell_x + 2;
    int value[W + 2];
    for (int c = 0; c < columns; c++) {
        std::uint32_t h = std::uint32_t(c) * 0x9E3779B1u;
        int a = int(mix(h ^ upper) & 255), b = int(mix(h ^ lower) & 255);
        value[c] = a * 256 + (b - a) * sy;
    }
    if (cell_x == 1) {
        for (int x = 0; x < W; x++)
            acc[x] += ((value[x] - 32640) * amp) >> 15;
        return;
    }
    if (cell_x == 2) {
        for (int c = 0; c < W / 2; c++) {
            acc[2 * c] += ((value[c] - 32640) * amp) >> 15;
            acc[2 * c + 1] += (((value[c] + value[c + 1]) / 2 - 32640) * amp) >> 15;
        }
        return;
    }
    // The position inside a cell in 1/65536 of 256, stepped without division.
    int step = (256 << 16) / cell_x;
    for (int x = 0, c = 0; x < W; c++) {
        int end = x + cell_x < W ? x + cell_x : W;
        int left = value[c], slope = (value[c + 1] - left) >> 4;
        for (int inside = 0; x < end; x++, inside += step) {
            int v = left + ((slope * smooth(inside >> 16)) >> 4);
            acc[x] += ((v - 32640) * amp) >> 15;
        }
    }
}

// Value noise at the left edge of row y, as add_noise gives it there.
static int noise_at_left(int y, int cell_y, int amp, std::uint32_t seed)
{
    int cy = y / cell_y;
    int sy = smooth((y % cell_y) * 256 / cell_y);
    int a = int(mix(row_hash(cy, seed)) & 255);
    int b = int(mix(row_hash(cy + 1, seed)) & 255);
    return ((a * 256 + (b - a) * sy - 32640) * amp) >> 15;
}

// Adds octaves of value noise, each half the cell and amplitude of the last.
static void add_fractal(int *acc, int y, int cell, int octaves, int amp, std::uint32_t seed)
{
    for (int i = 0; i < octaves && cell >= 1; i++) {
        add_noise(acc, y, cell, cell, amp, seed + std::uint32_t(i) * 7919u);
        cell /= 2;
        amp /= 2;
    }
}

// Distances of one pixel of a row to the nearest cell points.
struct cell_row {
    int near[W];            // to the nearest point, in 1/16 pixel
    int edge[W];            // second nearest less nearest: small at a border
    std::uint32_t id[W];    // the hash of the nearest point's cell
};

// The most lattice columns a cell row reaches, at the smallest cell (4 px).
constexpr int CELL_COLUMNS_MAX = W / 4 + 3;

// Fills cells with cellular (Worley) distances for row y: one jittered
// point per square cell of cell pixels.
static void fill_cells(cell_row *cells, int y, int cell, std::uint32_t seed)
{
    if (cell < 4)
        cell = 4;
    int cy = y / cell;
    int columns = W / cell + 3;
    int px[3][CELL_COLUMNS_MAX], py[3][CELL_COLUMNS_MAX];
    std::uint32_t ids[3][CELL_COLUMNS_MAX];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < columns; c++) {
            std::uint32_t h = hash2(c - 1, cy + r - 1, seed);
            ids[r][c] = h;
            px[r][c] = (c - 1) * cell + int((h & 255) * unsigned(cell) >> 8);
            py[r][c] = (cy + r - 1) * cell + int((h >> 8 & 255) * unsigned(cell) >> 8);
        }
    // The distances are found at every other pixel (half the work) and
    // the pixels between take the mean of their neighbours: a cell border
    // moves by at most one pixel. Span by span of one cell's width, the
    // nine neighbouring points are held in registers and each pixel keeps
    // its nearest two without branches.
    constexpr int HALF = W / 2 + 1;
    int best[HALF], next[HALF];
    std::uint32_t best_id[HALF];
    for (int first = 0, cx = 0; first < W + 1; first += cell, cx++) {
        int end = first + cell < W + 1 ? first + cell : W + 1;
        int point_x[9], rise[9];
        std::uint32_t id[9];
        for (int r = 0, j = 0; r < 3; r++)
            for (int c = cx; c < cx + 3; c++, j++) {
                int dy = py[r][c] - y;
                point_x[j] = px[r][c];
                rise[j] = dy * dy;
                id[j] = ids[r][c];
            }
        for (int i = (first + 1) / 2; i < (end + 1) / 2; i++) {
            int nearest = 1 << 30, second = 1 << 30;
            std::uint32_t nearest_id = 0;
            for (int j = 0; j < 9; j++) {
                int dx = point_x[j] - 2 * i;
                int d = dx * dx + rise[j];
                int larger = d > nearest ? d : nearest;
                second = larger < second ? larger : second;
                nearest_id = d < nearest ? id[j] : nearest_id;
                nearest = d < nearest ? d : nearest;
            }
            best[i] = nearest;
            next[i] = second;
            best_id[i] = nearest_id;
        }
    }
    int near[HALF], edge[HALF];
    for (int i = 0; i < HALF; i++) {
        near[i] = ROOTS.value[best[i] < 65535 ? best[i] : 65535];
        edge[i] = ROOTS.value[next[i] < 65535 ? next[i] : 65535] - near[i];
    }
    for (int x = 0; x < W; x++) {
        int i = x >> 1, j = (x + 1) >> 1;
        cells->near[x] = (near[i] + near[j]) >> 1;
        cells->edge[x] = (edge[i] + edge[j]) >> 1;
        cells->id[x] = best_id[i];
    }
}

// A colour being worked on, channels unbounded until written.
struct shade {
    int r, g, b;
};

// The colour c of a look, as a shade.
static inline shade from(const std::uint8_t *c)
{
    return {c[0], c[1], c[2]};
}

// a mixed towards b by t of 256.
static inline shade blend(shade a, shade b, int t)
{
    return {a.r + (b.r - a.r) * t / 256, a.g + (b.g - a.g) * t / 256, a.b + (b.b - a.b) * t / 256};
}

// s brightened by percent (100 keeps it) and lifted by add.
static inline shade lit(shade s, int percent, int add)
{
    return {s.r * percent / 100 + add, s.g * percent / 100 + add, s.b * percent / 100 + add};
}

// Writes pixel x of a row: the shade with the look's tone, clamped.
static inline void put(unsigned char *row, int x, shade s, int tone)
{
    int v[3] = {s.r + tone, s.g + tone, s.b + tone};
    for (int i = 0; i < 3; i++)
        row[3 * x + i] = std::uint8_t(v[i] < 0 ? 0 : v[i] > 255 ? 255 : v[i]);
}

// Per-pixel grain from -amp to amp.
static inline int grain(int x, int y, std::uint32_t seed, int amp)
{
    return int((hash2(x, y, seed) & 0xFFFF) * unsigned(2 * amp + 1) >> 16) - amp;
}

// ---------------------------------------------------------------------------
// The families, one row at a time
// ---------------------------------------------------------------------------

// Asphalt: dark fine grain, light stone chips, worn patches; from the air a
// road's markings.
static void draw_asphalt(const texture_look *k, int y, unsigned char *row)
{
    int acc[W] = {};
    add_noise(acc, y, 2, 2, 22, k->seed);
    add_noise(acc, y, 5, 5, 14, k->seed + 1);
    add_fractal(acc, y, sized(k, 140), 3, 18, k->seed + 2);
    shade base = from(k->base), chip = from(k->second);
    // Bigger variants have bigger, sparser stone chips.
    int chip_size = k->scale < 90 ? 1 : k->scale < 115 ? 2 : 3;
    divisor chips = make_divisor(chip_size);
    int density = 20 + 60 / chip_size + int(k->seed >> 20 & 15);
    for (int x = 0; x < W; x++) {
        shade s = lit(base, 100, acc[x]);
        std::uint32_t h = hash2(quotient(x, chips), quotient(y, chips), k->seed + 3);
        if ((h & 1023) < unsigned(density))
            s = lit(blend(base, chip, 150 + int(h >> 24 & 63)), 100, acc[x] / 2);
        if (k->style == AERIAL) {
            bool dash = x >= W / 2 - 8 && x < W / 2 + 8 && (y + int(k->seed % 200)) % 260 < 150;
            bool edge = x >= 70 && x < 82;
            if ((dash || edge) && acc[x] > -14)
                s = lit(edge ? shade{214, 184, 60} : shade{220, 220, 214}, 100, acc[x] / 2);
        }
        put(row, x, s, k->tone);
    }
}

// Concrete, cement, plaster and walls: mottled grey with pores, brushed
// streaks, raised dots, block joints or scuffs by kind.
static void draw_concrete(const texture_look *k, int y, unsigned char *row)
{
    int acc[W] = {};
    int smoothness = k->style == PLASTER ? 2 : 1;
    add_fractal(acc, y, sized(k, 96) * smoothness, 3, 30, k->seed);
    add_noise(acc, y, 2, 2, 12 / smoothness, k->seed + 1);
    if (k->style == BRUSHED)
        add_noise(acc, y, sized(k, 60), 1, 18, k->seed + 2);
    if (k->style == SCUFFED)
        add_noise(acc, y, sized(k, 50), 2, 24, k->seed + 3);
    shade base = from(k->base), dark = from(k->second);
    int block_w = sized(k, 200), block_h = block_w / 2;
    for (int x = 0; x < W; x++) {
        shade s = lit(base, 100, acc[x]);
        std::uint32_t h = hash2(x, y, k->seed + 4);
        if ((h & 1023) < 6)
            s = lit(blend(base, dark, 200), 100, acc[x]);
        if (k->style == ANTISLIP) {
            int p = sized(k, 30), dx = x % p - p / 2, dy = y % p - p / 2;
            int d = dx * dx + dy * dy, r = p * p / 20;
            if (d < r)
                s = lit(s, 100, dx + dy < 0 ? 26 : -6);
            else if (d < r + p && dx + dy > 0)
                s = lit(s, 82, 0);
        }
        if (k->style == BLOCKS) {
            int shift = (y / block_h & 1) * block_w / 2;
            if (y % block_h < 4 || (x + shift) % block_w < 4)
                s = lit(blend(base, dark, 160), 100, acc[x] / 2);
        }
        put(row, x, s, k->tone);
    }
}

// The colour of one brick: the main colour, darker or lighter and warmer or
// cooler by its own hash.
static shade brick_colour(const texture_look *k, int col, int line)
{
    std::uint32_t h = hash2(col, line, k->seed + 9);
    int percent = 78 + int(h % 40);
    int warm = int(h >> 8 & 31) - 16;
    shade s = lit(from(k->base), percent, 0);
    return {s.r + warm, s.g, s.b - warm / 2};
}

// Bricks: running bond on walls, basket weave on floors and pavements,
// painted stripes on a crosswalk.
static void draw_brick(const texture_look *k, int y, unsigned char *row)
{
    int acc[W] = {};
    add_noise(acc, y, 2, 2, 14, k->seed);
    add_noise(acc, y, 7, 7, 12, k->seed + 1);
    int brick_w = sized(k, 100), brick_h = brick_w * 36 / 100, mortar = brick_w / 18 + 2;
    int block = sized(k, 64), half = block / 2;
    divisor blocks = make_divisor(block), halves = make_divisor(half);
    divisor bricks = make_divisor(brick_w);
    int by = y / block, in_block = y % block;
    int brick_line = y / brick_h, brick_shift = (brick_line & 1) * brick_w / 2;
    shade mortar_shade = from(k->second);
    int last_col = -1, last_line = -1;
    shade colour = {0, 0, 0};
    for (int x = 0; x < W; x++) {
        int col, line, u, v;
        if (k->style == BASKET) {
            int bx = quotient(x, blocks), ux = x - bx * block;
            bool lying = ((bx + by) & 1) == 0;
            u = lying ? ux : ux - quotient(ux, halves) * half;
            v = lying ? in_block % half : in_block;
            col = lying ? bx : bx * 2 + quotient(ux, halves);
            line = lying ? by * 2 + in_block / half : by;
        } else {
            line = brick_line;
            int shifted = x + brick_shift;
            col = quotient(shifted, bricks);
            u = shifted - col * brick_w;
            v = y % brick_h;
        }
        if (col != last_col || line != last_line) {
            colour = brick_colour(k, col, line);
            last_col = col;
            last_line = line;
        }
        shade s = lit(colour, 100, acc[x]);
        if (u < mortar || v < mortar)
            s = lit(mortar_shade, 100, acc[x] / 2 - (u < mortar / 2 || v < mortar / 2 ? 0 : 18));
        if (k->style == CROSSWALK && x % 240 < 120 && acc[x] > -10)
            s = lit(shade{226, 224, 216}, 100, acc[x] / 2);
        put(row, x, s, k->tone);
    }
}

// Rounded stones shaded from their middle, gaps of mortar, sand or asphalt.
static void draw_cobblestone(const texture_look *k, int y, unsigned char *row)
{
    cell_row cells;
    fill_cells(&cells, y, sized(k, 58), k->seed);
    int acc[W] = {};
    add_noise(acc, y, 3, 3, 14, k->seed + 1);
    add_noise(acc, y, 11, 11, 12, k->seed + 2);
    static const colour colourful[] = {{150, 74, 58}, {120, 120, 124}, {176, 150, 96}, {88, 98, 118}};
    int gap = k->style == EMBEDDED ? 12 * 16 : 5 * 16;
    for (int x = 0; x < W; x++) {
        std::uint32_t id = cells.id[x];
        int e = cells.edge[x];
        shade s = lit(from(k->base), 80 + int(id % 36), 0);
        if (k->style == COLOURFUL) {
            colour c = colourful[id >> 8 & 3];
            s = lit(shade{c.r, c.g, c.b}, 85 + int(id % 25), 0);
        }
        int dome = e > 16 * 16 ? 16 * 16 : e;
        s = lit(s, 78 + dome * 26 / 256, acc[x]);
        if (e < gap) {
            shade fill = from(k->second);
            if (k->style == EMBEDDED)
                fill = lit(shade{60, 60, 62}, 100, grain(x, y, k->seed, 20));
            s = lit(fill, 100, acc[x] / 2 + e / 16);
        }
        put(row, x, s, k->tone);
    }
}

// The shade of a flower with hash h at offset u, v from its middle, in a
// grid of grid pixels; gives 1 when the pixel lies on it.
static int flower_pixel(std::uint32_t h, int u, int v, int grid, shade *out)
{
    static const colour petals[] = {{240, 240, 236}, {236, 206, 64}, {226, 120, 168}, {150, 96, 196}};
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
    colour c = petals[h >> 24 & 3];
    *out = lit(shade{c.r, c.g, c.b}, 100, -(across ? pu : pv) * 3);
    return 1;
}

// The shade of a leaf with hash h at offset u, v from its middle: an
// ellipse along one of four directions, with a midrib; gives 1 when on it.
static int leaf_pixel(const texture_look *k, std::uint32_t h, int u, int v, int grid, shade *out)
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
    static const colour autumn[] = {{192, 112, 40}, {124, 72, 32}, {204, 162, 52}, {152, 52, 30}};
    static const colour fresh[] = {{60, 128, 40}, {92, 150, 48}, {48, 104, 36}, {110, 140, 40}};
    const colour *palette = k->family == GRASS ? fresh : autumn;
    colour c = palette[h >> 4 & 3];
    int rib = b < 0 ? -b : b;
    *out = lit(shade{c.r, c.g, c.b}, rib < 1 ? 75 : 100, (a - b) / 3);
    return 1;
}

// Marks in on[] and shades in over[] the leaves or flowers strewn over row
// y: at most one in each square of a grid, placed and coloured by its hash.
static void strew_row(const texture_look *k, int y, shade *over, bool *on)
{
    bool flowers = k->overlay == FLOWERS;
    int grid = flowers ? sized(k, 44) : sized(k, 90);
    int gy = y / grid;
    for (int gx = 0; gx * grid < W; gx++) {
        std::uint32_t h = hash2(gx, gy, k->seed + 77);
        if (h % 100 >= (flowers ? 55u : 60u))
            continue;
        int cx = gx * grid + grid / 4 + int((h >> 8 & 255) * unsigned(grid / 2) >> 8);
        int cy = gy * grid + grid / 4 + int((h >> 16 & 255) * unsigned(grid / 2) >> 8);
        int first = gx * grid, last = first + grid < W ? first + grid : W;
        for (int x = first; x < last; x++) {
            int hit = flowers ? flower_pixel(h, x - cx, y - cy, grid, &over[x])
                              : leaf_pixel(k, h, x - cx, y - cy, grid, &over[x]);
            on[x] = on[x] || hit;
        }
    }
}

// Pebbles, each its own tone, shaded round, with dark gaps; set in concrete
// for cemented kinds; leaves or flowers over them where the name says.
static void draw_gravel(const texture_look *k, int y, unsigned char *row)
{
    cell_row cells;
    int cell = sized(k, 15);
    fill_cells(&cells, y, cell, k->seed);
    int acc[W] = {};
    add_noise(acc, y, 2, 2, 10, k->seed + 1);
    add_fractal(acc, y, sized(k, 160), 2, 14, k->seed + 2);
    shade over[W];
    bool on[W] = {};
    if (k->overlay != BARE)
        strew_row(k, y, over, on);
    bool cemented = k->style == IN_CONCRETE;
    int radius = cell * 16 * 3 / 5;  // pebbles are round, not cell-shaped
    divisor by_radius = make_divisor(radius);
    std::uint32_t last_id = 0;
    shade stone = from(k->base);
    int stone_percent = 70;
    for (int x = 0; x < W; x++) {
        std::uint32_t id = cells.id[x];
        if (x == 0 || id != last_id) {
            // Each pebble's own colour and brightness, once per pebble.
            stone = blend(from(k->base), from(k->second), int(id >> 8 & 255));
            stone_percent = 70 + int(id % 40);
            last_id = id;
        }
        int e = cells.edge[x], n = cells.near[x];
        int dome = e > 8 * 16 ? 8 * 16 : e;
        shade s = lit(stone, stone_percent + dome * 30 / 128 - quotient(n * 12, by_radius), acc[x]);
        bool gap = e < (cemented ? 40 : 20) || n > radius;
        if (cemented && (id % 3 == 0 || gap))
            s = lit(shade{166, 162, 154}, 100, acc[x] + (id % 3 == 0 ? 0 : -8));
        else if (gap)
            s = lit(shade{44, 40, 36}, 100, acc[x] / 2 + (radius - n) / 16);
        if (on[x])
            s = lit(over[x], 100, acc[x] / 2);
        put(row, x, s, k->tone);
    }
}

// Sand with grain and wind ripples; a beach's water and surf beside it; a
// ball ground's clay with a chalk line and turf.
static void draw_sand(const texture_look *k, int y, unsigned char *row)
{
    int acc[W] = {}, turn[W] = {};
    add_noise(acc, y, 2, 2, 12, k->seed);
    add_fractal(acc, y, sized(k, 220), 2, 16, k->seed + 1);
    add_noise(turn, y, sized(k, 160), sized(k, 160), 400, k->seed + 2);
    int period = sized(k, k->style == DUNES ? 60 : 26);
    divisor ripples = make_divisor(period);
    shade sand = from(k->base);
    if (k->style == PLAYGROUND)
        sand = {178, 106, 70};
    // The waterline wanders along the rows; its side comes from the seed.
    int shore = W * (35 + int(k->seed >> 9 & 15)) / 100 + noise_at_left(y, sized(k, 300), 120, k->seed + 3);
    bool water_left = (k->seed >> 5 & 1) != 0;
    for (int x = 0; x < W; x++) {
        int ripple = wave(quotient(y * 1024 + turn[x] * 16 + period * 1024, ripples)) * (k->style == DUNES ? 26 : 12) / 256;
        shade s = lit(sand, 100, acc[x] + ripple);
        if (k->style == BEACH) {
            int depth = water_left ? shore - x : x - shore;
            if (depth > 0) {
                int t = depth > 320 ? 256 : depth * 256 / 320;
                s = blend(shade{96, 196, 196}, from(k->second), t);
                s = lit(s, 100, acc[x] / 2 + ripple / 2);
                if (depth < 22 + acc[x] / 2)
                    s = lit(shade{236, 240, 236}, 100, acc[x] / 3);
            } else if (depth > -40) {
                s = lit(s, 80, 0);
            }
        }
        if (k->style == PLAYGROUND) {
            int line = x - W / 2 - (y - H / 2) / 3;
            if (line > 0 && line < 12 && acc[x] > -12)
                s = lit(shade{232, 230, 222}, 100, acc[x] / 3);
            if (x < 120 + acc[x] * 2)
                s = lit(shade{70, 124, 50}, 100, acc[x] + grain(x, y, k->seed, 16));
        }
        put(row, x, s, k->tone);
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
static void draw_marble(const texture_look *k, int y, unsigned char *row)
{
    int turbulence[W] = {}, cloud[W] = {}, drift[W] = {}, swell[W] = {};
    add_fractal(turbulence, y, sized(k, 260), 3, 700, k->seed);
    add_fractal(cloud, y, sized(k, 120), 2, 14, k->seed + 1);
    add_noise(cloud, y, sized(k, 3), sized(k, 3), 6, k->seed + 2);
    add_noise(swell, y, sized(k, 220), sized(k, 220), 40, k->seed + 4);
    if (k->style == CLIFF)
        add_noise(drift, y, sized(k, 300), sized(k, 300), 256, k->seed + 3);
    int slope = int(k->seed >> 10 & 3) + 1;
    shade base = from(k->base), vein = from(k->second);
    divisor across = make_divisor(sized(k, 520));
    for (int x = 0; x < W; x++) {
        int phase = quotient((x * slope * 2 + y * 3) * 1024, across) + turbulence[x];
        int strength = vein_at(phase, 16 + swell[x] / 2);
        strength += vein_at(phase * 5 / 2 + turbulence[x] / 3 + 300, 7 - swell[x] / 8) / 2;
        shade s = lit(base, 100, cloud[x]);
        // The drifts' edges wander with the veins' turbulence.
        int d = drift[x] + turbulence[x] / 5;
        if (k->style == CLIFF && d > 30)
            s = blend(s, lit(vein, 120, cloud[x]), d > 130 ? 200 : (d - 30) * 2);
        s = blend(s, vein, strength > 230 ? 230 : strength);
        put(row, x, s, k->tone);
    }
}

// Stone walls of irregular stones in mortar; rocks and cliffs in big cracked
// blocks with a rough face.
static void draw_stone(const texture_look *k, int y, unsigned char *row)
{
    cell_row cells;
    bool rocks = k->style == ROCKS;
    fill_cells(&cells, y, sized(k, rocks ? 120 : 64), k->seed);
    int acc[W] = {};
    add_noise(acc, y, 3, 3, 16, k->seed + 1);
    add_fractal(acc, y, sized(k, rocks ? 90 : 24), 3, rocks ? 44 : 22, k->seed + 2);
    for (int x = 0; x < W; x++) {
        std::uint32_t id = cells.id[x];
        int e = cells.edge[x];
        shade s = lit(from(k->base), 72 + int(id % 46), 0);
        int warm = int(id >> 10 & 31) - 12;
        s = {s.r + warm, s.g + warm / 2, s.b - warm / 3};
        int dome = e > 20 * 16 ? 20 * 16 : e;
        s = lit(s, 80 + dome * 22 / 320, acc[x]);
        if (!rocks && e < 7 * 16)
            s = lit(from(k->second), 100, acc[x] / 2 - (e < 3 * 16 ? 24 : 0));
        if (rocks && e < 3 * 16)
            s = lit(s, 45, 0);
        put(row, x, s, k->tone);
    }
}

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
static void metal_profile_row(const texture_look *k, int y, int *profile)
{
    int p = sized(k, k->style == CORRUGATED ? 34 : k->style == SHUTTER ? 26
                   : k->style == CONTAINER ? 76 : k->style == PLATE ? 40 : 120);
    divisor period = make_divisor(p);
    int v = y % p, cy = y / p;
    for (int x = 0, u = 0, cx = 0; x < W; x++) {
        switch (k->style) {
        case CORRUGATED:
            profile[x] = 96 + wave(quotient(x * 1024, period)) * 22 / 256;
            break;
        case SHUTTER:
            profile[x] = v < 2 ? 50 : 86 + wave(v * 512 / p) * 24 / 256;
            break;
        case BOX_PROFILE:
        case CONTAINER:
            profile[x] = ridge(u, p);
            break;
        case PLATE:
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
static void draw_metal(const texture_look *k, int y, unsigned char *row)
{
    int acc[W] = {}, rust[W] = {}, pits[W] = {};
    add_noise(acc, y, sized(k, 90), 1, 10, k->seed);
    add_fractal(acc, y, sized(k, 150), 2, 12, k->seed + 1);
    if (k->overlay >= RUST) {
        add_fractal(rust, y, sized(k, 120), 2, 256, k->seed + 2);
        add_noise(rust, y, sized(k, 7), sized(k, 150), 150, k->seed + 5);  // runs down the sheet
        add_noise(pits, y, 2, 2, 40, k->seed + 3);
    }
    static const colour paints[] = {{154, 58, 40}, {44, 84, 142}, {52, 112, 84}, {190, 150, 60}};
    shade paint = from(k->base);
    if (k->style == CONTAINER) {
        colour c = paints[k->seed >> 3 & 3];
        paint = {c.r, c.g, c.b};
    }
    int threshold = k->overlay == HEAVY_RUST ? -400 : 20;
    int grid = sized(k, 36), bar = grid / 4 + 1, v = y % grid, u = 0;
    int profile[W];
    metal_profile_row(k, y, profile);
    for (int x = 0; x < W; x++, u = u + 1 == grid ? 0 : u + 1) {
        shade s = lit(paint, profile[x], acc[x]);
        if (k->overlay >= RUST && rust[x] + pits[x] / 2 > threshold) {
            int depth = rust[x] - threshold;
            shade r = lit(from(k->second), 80 + (depth > 200 ? 40 : depth / 5), pits[x]);
            s = blend(s, r, depth > 40 ? 256 : depth > 0 ? 16 + depth * 6 : 16);  // soft rim
        }
        if (k->style == GRATE) {
            if (u >= bar && v >= bar)
                s = lit(shade{24, 22, 20}, 100, (u + v - 2 * bar) / 3);
            else
                s = lit(s, u < bar / 2 || v < bar / 2 ? 112 : 86, 0);
        }
        put(row, x, s, k->tone);
    }
}

// Wood: veneer grain of wavering bands and pores; bamboo stalks with nodes;
// chips of wood seen from above.
static void draw_wood(const texture_look *k, int y, unsigned char *row)
{
    int acc[W] = {}, bend[W] = {}, pores[W] = {};
    add_noise(pores, y, 1, sized(k, 40), 16, k->seed);
    // Grain runs down the sheet: bends stretched along it.
    bool veneer = k->style == PLAIN;
    if (veneer) {
        add_noise(bend, y, sized(k, 180), sized(k, 600), 1100, k->seed + 1);
        add_noise(bend, y, sized(k, 60), sized(k, 200), 260, k->seed + 4);
    }
    add_noise(acc, y, 3, 3, 6, k->seed + 2);
    shade base = from(k->base), dark = from(k->second);
    cell_row cells;
    if (k->style == SNIPS)
        fill_cells(&cells, y, sized(k, 30), k->seed + 3);
    divisor rings = make_divisor(sized(k, 24));
    int stalk = sized(k, 52), u = 0, index = 0, v = 0;
    divisor across = make_divisor(stalk * stalk);
    std::uint32_t last_id = 0;
    shade chip_shade = base;
    int chip_percent = 100, chip_grain = 0;
    for (int x = 0; x < W; x++) {
        shade s = base;
        if (veneer) {
            int ring = wave(quotient(x * 1024 + bend[x] * 16 + 1024 * 64, rings));
            int t = ring > 96 ? (ring - 96) * 3 / 2 : 0;  // narrow dark late wood
            s = lit(blend(base, dark, t), 100, pores[x] + acc[x]);
        }
        if (k->style == BAMBOO) {
            // Each stalk's nodes sit at its own spacing and offset.
            if (u == 0) {
                std::uint32_t h = hash2(index, 0, k->seed + 4);
                v = (y + int(h >> 8 & 255)) % (sized(k, 230) + int(h % 80));
            }
            int round = quotient(u * (stalk - u) * 200, across);
            s = lit(base, 60 + round, pores[x] / 2 + acc[x]);
            if (u < 3)
                s = lit(dark, 60, 0);
            if (v < 7)
                s = lit(s, v < 2 ? 112 : 74, 0);
            if (++u == stalk) {
                u = 0;
                index++;
            }
        }
        if (k->style == SNIPS) {
            std::uint32_t id = cells.id[x];
            if (x == 0 || id != last_id) {
                // Each chip's own tone and grain, once per chip.
                chip_shade = blend(base, dark, int(id >> 8 & 127));
                chip_percent = 84 + int(id % 30);
                chip_grain = wave(y * 1024 / 9 + int(id % 1024)) / 24;
                last_id = id;
            }
            int chip = (id & 1) ? pores[x] : chip_grain;
            s = lit(chip_shade, chip_percent, chip + acc[x]);
            if (cells.edge[x] < 2 * 16)
                s = lit(dark, 50, 0);
        }
        put(row, x, s, k->tone);
    }
}

// Leather: pebbled grain of small cells with creases between, soft blotches.
static void draw_leather(const texture_look *k, int y, unsigned char *row)
{
    cell_row cells;
    fill_cells(&cells, y, sized(k, 10), k->seed);
    int acc[W] = {};
    add_fractal(acc, y, sized(k, 140), 2, 14, k->seed + 1);
    add_noise(acc, y, 2, 2, 4, k->seed + 2);
    shade base = from(k->base), crease = from(k->second);
    for (int x = 0; x < W; x++) {
        int e = cells.edge[x];
        int raise = e > 5 * 16 ? 5 * 16 : e;
        shade s = lit(base, 88 + raise * 16 / 80, acc[x]);
        if (e < 16)
            s = blend(s, crease, 140 - e * 6);
        put(row, x, s, k->tone);
    }
}

// The most pixels one thread repeat of a weave spans.
constexpr int WEAVE_PERIOD_MAX = 64;

// Fills percent with the brightness of a woven or knitted fabric along row
// y by kind, fuzz added: jersey stitches, twill, herringbone or plain weave.
static void weave_row(const texture_look *k, int y, const int *fuzz, int *percent)
{
    int p = k->style == JERSEY ? sized(k, 10) : k->style == CABAN ? sized(k, 8)
          : k->style == STRETCH ? sized(k, 5) : k->style == BOOK ? sized(k, 8) : 8;
    if (p > WEAVE_PERIOD_MAX)
        p = WEAVE_PERIOD_MAX;
    int cycle[2 * WEAVE_PERIOD_MAX];  // one thread's wave, twice over
    for (int m = 0; m < 2 * p; m++)
        cycle[m] = wave(m % p * 1024 / p);
    int band = sized(k, 28);
    for (int x = 0, u = 0, in_band = 0, flip = 0; x < W; x++) {
        switch (k->style) {
        case JERSEY: {
            int side = u - p / 2, across = side < 0 ? -side : side;
            int v = (y + across * 2) % p;
            percent[x] = 84 + cycle[v] * 14 / 256 - (across > p / 2 - 1 ? 18 : 0) + fuzz[x] / 3;
            break;
        }
        case CABAN:
            percent[x] = 90 + cycle[(u + y % p) % p] * 26 / 256 + fuzz[x] * 3 / 2;
            break;
        case STRETCH:
            percent[x] = 90 + cycle[u + p - y % p] * 26 / 256 + fuzz[x] * 3 / 2;
            break;
        case BOOK: {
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
static void draw_fabric(const texture_look *k, int y, unsigned char *row)
{
    int fuzz[W] = {}, folds[W] = {};
    add_noise(fuzz, y, 2, 2, 8, k->seed);
    add_fractal(fuzz, y, sized(k, 90), 2, 8, k->seed + 1);
    if (k->style == GEORGETTE) {
        add_noise(fuzz, y, 3, 2, 22, k->seed + 2);
        add_noise(fuzz, y, 7, 5, 14, k->seed + 3);
    }
    if (k->style == SATIN)
        add_fractal(folds, y, sized(k, 300), 3, 700, k->seed + 4);
    cell_row cells;
    int curl = sized(k, 9) * 16;  // a curl's radius in 1/16 pixel
    divisor curls = make_divisor(curl);
    if (k->style == TEDDY)
        fill_cells(&cells, y, sized(k, 9), k->seed + 5);
    shade base = from(k->base), second = from(k->second);
    int percent[W];
    if (k->style != SATIN && k->style != TEDDY)  // those have their own shading
        weave_row(k, y, fuzz, percent);
    int square = sized(k, 120);
    divisor squares = make_divisor(square);
    bool light_row = (y / square & 1) != 0;
    for (int x = 0; x < W; x++) {
        shade s;
        if (k->style == SATIN) {
            int w = wave(folds[x] + x * 2);
            s = lit(base, 70 + (w < 0 ? -w : w) * 60 / 256, fuzz[x] / 4 + ((y & 1) ? 2 : -2));
        } else if (k->style == TEDDY) {
            bool light = ((quotient(x, squares) & 1) != 0) != light_row;
            // Curls: each bump brightest at its middle, shaded off to its rim.
            int n = cells.near[x] > curl ? curl : cells.near[x];
            shade c = light ? shade{228, 216, 196} : second;
            s = lit(c, 112 - quotient(n * 44, curls), fuzz[x]);
        } else {
            s = lit(base, percent[x], 0);
        }
        put(row, x, s, k->tone);
    }
}

// Tiles: glazed squares in grout, small mosaic pieces, two-colour checks,
// ridged anti-skid faces, and clay roof tiles in overlapping rows.
static void draw_tiles(const texture_look *k, int y, unsigned char *row)
{
    int acc[W] = {};
    add_noise(acc, y, 2, 2, 6, k->seed);
    add_fractal(acc, y, sized(k, 80), 3, 12, k->seed + 1);
    int size = sized(k, k->style == MOSAIC ? 30 : k->style == ROOF ? 64 : 104);
    int joint = k->style == MOSAIC ? 3 : size / 22 + 3;
    shade base = from(k->base), grout = from(k->second);
    // Roof tiles lie in rows of three quarters of their size, every other
    // row shifted by half a tile.
    int rise = k->style == ROOF ? size * 3 / 4 : size;
    int line = y / rise, v = y % rise;
    int offset = k->style == ROOF ? (line & 1) * size / 2 : 0;
    int col = 0, u = offset;
    divisor area = make_divisor(size * size);
    std::uint32_t h = hash2(col, line, k->seed + 6);
    for (int x = 0; x < W; x++, u++) {
        if (u == size) {
            u = 0;
            col++;
            h = hash2(col, line, k->seed + 6);
        }
        shade s = lit(base, 88 + int(h % 22), acc[x] + (size - u - v) / 16);
        if (k->style == MOSAIC)
            s = blend(shade{236, 234, 228}, shade{150, 148, 150}, int(h >> 8 & 255));
        if (k->style == MOSAIC)
            s = lit(s, 100, acc[x]);
        if (k->style == CHECKERED && ((col + line) & 1))
            s = lit(shade{70, 72, 76}, 100, acc[x]);
        if (k->style == ANTISKID) {
            int dx = u % 12 - 6, dy = v % 12 - 6;
            if (dx * dx + dy * dy < 10)
                s = lit(s, 100, dx + dy < 0 ? 24 : -16);
        }
        if (k->style == ROOF) {
            int round = quotient(u * (size - u) * 4 * 44, area);
            int lip = rise - v;
            s = lit(base, 62 + round + int(h % 16), acc[x]);
            if (v < 6)
                s = lit(s, 48, 0);
            if (lip < 4)
                s = lit(s, 112, 0);
            if (u < 2)
                s = lit(s, 55, 0);
        } else if (u < joint || v < joint) {
            s = lit(grout, 100, acc[x] / 2);
        }
        put(row, x, s, k->tone);
    }
}

// Grass: upright blades in dark and light greens, with clumps; leaves lie on
// it where the name says.
static void draw_grass(const texture_look *k, int y, unsigned char *row)
{
    int blades[W] = {}, clumps[W] = {};
    add_noise(blades, y, 2, sized(k, 26), 120, k->seed);
    add_noise(blades, y, 3, sized(k, 14), 80, k->seed + 1);
    add_noise(blades, y, 1, 4, 40, k->seed + 2);
    add_fractal(clumps, y, sized(k, 160), 3, 40, k->seed + 3);
    shade dark = lit(from(k->base), 60, 0), light = from(k->second);
    shade over[W];
    bool on[W] = {};
    if (k->overlay != BARE)
        strew_row(k, y, over, on);
    for (int x = 0; x < W; x++) {
        int t = 128 + blades[x] + clumps[x];
        shade s = blend(dark, light, t < 0 ? 0 : t > 256 ? 256 : t);
        if (on[x])
            s = over[x];
        put(row, x, s, k->tone);
    }
}

// A drawer of one family: writes the pixels of row y (three bytes each).
typedef void (*row_drawer)(const texture_look *look, int y, unsigned char *row);

// The drawers by family number.
static const row_drawer DRAWERS[] = {
    draw_asphalt, draw_concrete, draw_brick, draw_cobblestone, draw_gravel, draw_sand,
    draw_marble, draw_stone, draw_metal, draw_wood, draw_leather, draw_fabric,
    draw_tiles, draw_grass,
};
static_assert(sizeof DRAWERS / sizeof DRAWERS[0] == GRASS + 1, "a drawer per family");

// ---------------------------------------------------------------------------
// The PNG around the rows
// ---------------------------------------------------------------------------

// Writes a 32-bit value in network byte order.
static void put_u32(unsigned char *out, std::uint32_t v)
{
    out[0] = std::uint8_t(v >> 24);
    out[1] = std::uint8_t(v >> 16);
    out[2] = std::uint8_t(v >> 8);
    out[3] = std::uint8_t(v);
}

// The CRC-32 of bytes.
static std::uint32_t crc32(const unsigned char *bytes, std::size_t count)
{
    std::uint32_t c = 0xFFFFFFFFu;
    const auto &t = CRC.value;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const unsigned char *b = bytes + i;
        std::uint32_t low = c ^ (std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                 std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
        c = t[7][low & 255] ^ t[6][low >> 8 & 255] ^ t[5][low >> 16 & 255] ^ t[4][low >> 24] ^
            t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
    }
    for (; i < count; i++)
        c = t[0][(c ^ bytes[i]) & 255] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Carries the Adler-32 (b in the high half, a in the low) over more bytes.
static std::uint32_t adler32(std::uint32_t adler, const unsigned char *bytes, std::size_t count)
{
    std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (count > 0) {
        std::size_t run = count < 5552 ? count : 5552;  // no overflow before the modulo
        for (std::size_t i = 0; i < run; i++) {
            a += bytes[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        bytes += run;
        count -= run;
    }
    return b << 16 | a;
}

// Closes a chunk whose length field starts at chunk: sets the length of its
// data and appends the CRC; gives the chunk's whole size.
static std::size_t close_chunk(unsigned char *chunk, std::size_t data_length)
{
    put_u32(chunk, std::uint32_t(data_length));
    put_u32(chunk + 8 + data_length, crc32(chunk + 4, 4 + data_length));
    return 12 + data_length;
}

// Writes the signature and the IHDR chunk (8-bit RGB, no interlace).
static std::size_t write_header(unsigned char *out)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(out, signature, 8);
    unsigned char *chunk = out + 8;
    std::memcpy(chunk + 4, "IHDR", 4);
    put_u32(chunk + 8, W);
    put_u32(chunk + 12, H);
    const unsigned char rest[5] = {8, 2, 0, 0, 0};  // depth, RGB, deflate, filter, no interlace
    std::memcpy(chunk + 16, rest, 5);
    return 8 + close_chunk(chunk, 13);
}

// Rows in band (1 to BAND_COUNT).
static int band_rows(std::uint32_t band)
{
    int first = int(band - 1) * TEXTURE_BAND_ROWS;
    return H - first < TEXTURE_BAND_ROWS ? H - first : TEXTURE_BAND_ROWS;
}

// Bytes band takes in the file.
static std::size_t band_bytes(std::uint32_t band)
{
    std::size_t size = 12 + 5 + std::size_t(band_rows(band)) * ROW_BYTES;
    if (band == 1)
        size += 2;        // the zlib header
    if (band == BAND_COUNT)
        size += 4 + 12;   // the Adler-32 and the IEND chunk
    return size;
}

// Writes band as one IDAT chunk holding one stored deflate block of its
// rows (the zlib stream's opening and closing where they fall); gives bytes.
static std::size_t write_band(texture_drawing *drawing, std::uint32_t band, unsigned char *out)
{
    unsigned char *chunk = out, *p = out + 8;
    std::memcpy(chunk + 4, "IDAT", 4);
    if (band == 1) {
        *p++ = 0x78;  // deflate, 32 KiB window
        *p++ = 0x01;  // no preset dictionary, check bits
    }
    int rows = band_rows(band);
    std::size_t block = std::size_t(rows) * ROW_BYTES;
    *p++ = band == BAND_COUNT ? 1 : 0;  // stored block, final or not
    p[0] = std::uint8_t(block);
    p[1] = std::uint8_t(block >> 8);
    p[2] = std::uint8_t(~block);
    p[3] = std::uint8_t(~block >> 8);
    p += 4;
    int first = int(band - 1) * TEXTURE_BAND_ROWS;
    for (int y = first; y < first + rows; y++) {
        p[0] = 0;  // filter: none
        DRAWERS[drawing->look.family](&drawing->look, y, p + 1);
        drawing->adler = adler32(drawing->adler, p, ROW_BYTES);
        p += ROW_BYTES;
    }
    if (band == BAND_COUNT) {
        put_u32(p, drawing->adler);
        p += 4;
    }
    std::size_t size = close_chunk(chunk, std::size_t(p - (chunk + 8)));
    if (band == BAND_COUNT) {
        std::memcpy(out + size + 4, "IEND", 4);
        size += close_chunk(out + size, 0);
    }
    return size;
}

// The families' names, by family number.
const char *const FAMILY_NAMES[] = {
    "asphalt", "concrete", "brick", "cobblestone", "gravel", "sand", "marble", "stone",
    "metal", "wood", "leather", "fabric", "tiles", "grass",
};
static_assert(sizeof FAMILY_NAMES / sizeof FAMILY_NAMES[0] == GRASS + 1, "a name per family");

}  // namespace

const char *texture_family(const char *name)
{
    texture_drawing drawing;
    if (!texture_begin(name, &drawing))
        return nullptr;
    return FAMILY_NAMES[drawing.look.family];
}

std::size_t texture_image_length(void)
{
    std::size_t length = HEADER_BYTES;
    for (std::uint32_t band = 1; band <= BAND_COUNT; band++)
        length += band_bytes(band);
    return length;
}

int texture_begin(const char *name, texture_drawing *drawing)
{
    if (name == nullptr || name[0] == '\0' || !valid_skin(name))
        return 0;
    std::memset(drawing, 0, sizeof *drawing);
    choose_look(name, &drawing->look);
    drawing->next_unit = 0;
    drawing->adler = 1;
    return 1;
}

std::size_t texture_draw(texture_drawing *drawing, unsigned char *buffer, std::size_t capacity)
{
    std::size_t written = 0;
    while (drawing->next_unit <= BAND_COUNT) {
        std::uint32_t unit = drawing->next_unit;
        std::size_t need = unit == 0 ? HEADER_BYTES : band_bytes(unit);
        if (capacity - written < need)
            break;
        written += unit == 0 ? write_header(buffer + written)
                             : write_band(drawing, unit, buffer + written);
        drawing->next_unit++;
    }
    return written;
}
