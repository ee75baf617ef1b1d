// The look of a texture from a skin name's words: the family and kind of
// material, what lies over it, its colours, and the scale and tone of this
// variant. The first rule whose word the name holds wins.
#include "skins/texture_look.h"

#include <cstddef>
#include <cstring>

#include "skins/materials.h"
#include "skins/noise.h"

namespace {

// A word of a name and the family and kind it stands for.
struct word_rule {
    const char *word;
    material_id family;
    std::uint8_t style;  // in the family's own style enum
};

// Families by word, the first rule whose word the name holds winning: the
// more particular material comes first (fabric_leather is leather,
// rustic_stone_wall stone, gravel_concrete gravel, bamboo_wall wood).
const word_rule FAMILY_RULES[] = {
    {"leather", LEATHER, LEATHER_PLAIN}, {"jersey", FABRIC, FABRIC_JERSEY},
    {"georgette", FABRIC, FABRIC_GEORGETTE}, {"satin", FABRIC, FABRIC_SATIN},
    {"teddy", FABRIC, FABRIC_TEDDY}, {"caban", FABRIC, FABRIC_CABAN},
    {"stretch", FABRIC, FABRIC_STRETCH}, {"book", FABRIC, FABRIC_BOOK},
    {"fabric", FABRIC, FABRIC_STRETCH}, {"roof", TILES, TILES_ROOF},
    {"mosaic", TILES, TILES_MOSAIC}, {"checkered", TILES, TILES_CHECKERED},
    {"skid", TILES, TILES_ANTISKID}, {"tiles", TILES, TILES_PLAIN},
    {"cobblestone", COBBLE, COBBLE_PLAIN}, {"crosswalk", BRICK, BRICK_CROSSWALK},
    {"brick", BRICK, BRICK_PLAIN}, {"marble", MARBLE, MARBLE_PLAIN}, {"veneer", WOOD, WOOD_VENEER},
    {"bamboo", WOOD, WOOD_BAMBOO}, {"snips", WOOD, WOOD_SNIPS}, {"wood", WOOD, WOOD_VENEER},
    {"grate", METAL, METAL_GRATE}, {"shutter", METAL, METAL_SHUTTER},
    {"container", METAL, METAL_CONTAINER}, {"profile", METAL, METAL_BOX_PROFILE},
    {"corrugated", METAL, METAL_CORRUGATED}, {"plate", METAL, METAL_PLATE},
    {"metal", METAL, METAL_PLAIN}, {"iron", METAL, METAL_PLAIN}, {"rust", METAL, METAL_PLAIN},
    {"grass", GRASS, GRASS_PLAIN}, {"gravel", GRAVEL, GRAVEL_PLAIN},
    {"pebble", GRAVEL, GRAVEL_IN_CONCRETE}, {"asphalt", ASPHALT, ASPHALT_PLAIN},
    {"stone", STONE, STONE_PLAIN}, {"rocks", STONE, STONE_ROCKS}, {"cliff", STONE, STONE_ROCKS},
    {"beach", SAND, SAND_BEACH}, {"playground", SAND, SAND_PLAYGROUND}, {"sand", SAND, SAND_PLAIN},
    {"aerial", SAND, SAND_DUNES}, {"plaster", CONCRETE, CONCRETE_PLASTER},
    {"brushed", CONCRETE, CONCRETE_BRUSHED}, {"slip", CONCRETE, CONCRETE_ANTISLIP},
    {"scuffed", CONCRETE, CONCRETE_SCUFFED}, {"factory", CONCRETE, CONCRETE_BLOCKS},
    {"wall", CONCRETE, CONCRETE_PLASTER},
};

// A colour word of a name and the main colour it gives.
struct colour_rule {
    const char *word;
    material_colour main;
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

}  // namespace

// Whether word is one whole underscore-separated word of name.
static bool has_word(const char *name, const char *word)
{
    std::size_t length = std::strlen(word);
    for (const char *p = name; (p = std::strstr(p, word)) != nullptr; p++) {
        bool starts = p == name || p[-1] == '_';
        bool ends = p[length] == '\0' || p[length] == '_';
        if (starts && ends)
            return true;
    }
    return false;
}

// Whether name holds any of the words.
static bool has_any(const char *name, const char *const *words, int count)
{
    for (int i = 0; i < count; i++)
        if (has_word(name, words[i]))
            return true;
    return false;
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
static material_colour scaled(material_colour c, int percent)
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
    look->style = CONCRETE_PLAIN;
    for (const word_rule &rule : FAMILY_RULES)
        if (has_word(name, rule.word)) {
            look->family = rule.family;
            look->style = rule.style;
            break;
        }
    static const char *const floors[] = {"floor", "pavement"};
    static const char *const cemented[] = {"concrete", "cemented"};
    if (look->family == BRICK && look->style == BRICK_PLAIN && has_any(name, floors, 2))
        look->style = BRICK_BASKET;
    if (look->family == GRAVEL && has_any(name, cemented, 2))
        look->style = GRAVEL_IN_CONCRETE;
    if (look->family == COBBLE && has_word(name, "asphalt"))
        look->style = COBBLE_EMBEDDED;
    if (look->family == COBBLE && has_word(name, "color"))
        look->style = COBBLE_COLOURFUL;
    if (look->family == MARBLE && has_word(name, "cliff"))
        look->style = MARBLE_CLIFF;
    if (look->family == ASPHALT && has_word(name, "aerial"))
        look->style = ASPHALT_AERIAL;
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
    else if (look->family == METAL && (has_any(name, rusty, 3) || look->style == METAL_CONTAINER))
        look->overlay = RUST;
}

// Sets the two colours: the family's, a colour word's, a per-name shift.
static void choose_colours(const char *name, texture_look *look)
{
    const material_family &family = MATERIAL_FAMILIES[look->family];
    material_colour main = family.main;
    material_colour second = family.second;
    for (const colour_rule &rule : COLOUR_RULES)
        if (has_word(name, rule.word)) {
            main = rule.main;
            if (family.second_is_darker)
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

// The seed comes from the whole name; scale and tone from the name without
// its number, stepped by the number, so numbered variants of one material
// lie far apart.
void texture_look_of(const char *name, texture_look *look)
{
    look->seed = noise_mix(name_hash(name, std::strlen(name)));
    choose_family(name, look);
    choose_overlay(name, look);
    choose_colours(name, look);
    std::size_t stem_length;
    int number = variant_number(name, &stem_length);
    std::uint32_t stem = noise_mix(name_hash(name, stem_length) ^ 0x5bd1e995u);
    // Brightness and size by variant number, paired so that two variants
    // close in one lie far apart in the other.
    static const int tones[8] = {0, -24, 24, -8, 8, 16, -16, 12};
    static const int scales[8] = {100, 72, 128, 86, 114, 79, 121, 93};
    look->tone = tones[number % 8] + int(stem % 5) - 2;
    look->scale = scales[number * 3 % 8] + int(stem >> 4 & 7) - 3;
}

