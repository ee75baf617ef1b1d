// The catalogues and their membership checks.
#include "content/catalogues.h"

#include <cstdio>
#include <cstring>

extern constexpr char THEME_NAMES[] =
    "github-dark one-dark dracula monokai tokyo-night catppuccin-mocha nord "
    "solarized-dark gruvbox-dark github-light catppuccin-latte solarized-light "
    "flower toy hot-pink boy-blue muscle-car candy rainbow vintage-radio";

extern constexpr char SKIN_NAMES[] =
    "anti_slip_concrete asphalt_floor beige_wall_001 beige_wall_002 "
    "blue_plaster_wall brick_wall_04 brushed_concrete brushed_concrete_03 "
    "pebble_cemented_floor scuffed_cement "
    "green_metal_rust metal_grate_rusty rust_coarse_01 rusted_shutter "
    "rustic_stone_wall rustic_stone_wall_02 rusty_corrugated_iron rusty_metal "
    "aerial_wood_snips american_walnut_veneer "
    "angli_veneer ash_veneer bamboo_veneer bamboo_wall bamboo_wall_02 "
    "bamboo_wall_03 leaf_scattered_gravel leafy_grass blue_metal_plate "
    "box_profile_metal_sheet "
    "container_side corrugated_iron corrugated_iron_02 corrugated_iron_03 "
    "factory_wall aerial_beach_01 aerial_beach_02 aerial_beach_03 aerial_sand "
    "baseball_playground "
    "coast_land_rocks_01 coast_sand_01 coast_sand_02 blue_floor_tiles_01 "
    "brick_4 brick_crosswalk brick_floor brick_floor_003 brick_floor_02 "
    "brick_floor_04 "
    "brick_gravel brick_pavement cobblestone_01 cobblestone_02 cobblestone_03 "
    "cobblestone_04 cobblestone_05 cobblestone_color "
    "cobblestone_embedded_asphalt marble_01 "
    "marble_cliff_01 marble_cliff_02 marble_cliff_03 marble_cliff_04 "
    "marble_cliff_05 marble_cliff_06 marble_mosaic_tiles brown_leather "
    "fabric_leather_01 fabric_leather_02 "
    "leather_red_02 leather_red_03 leather_white bi_stretch book_pattern caban "
    "cotton_jersey crepe_georgette crepe_satin curly_teddy_checkered "
    "aerial_asphalt_01 asphalt_01 asphalt_02 asphalt_03 asphalt_04 asphalt_05 "
    "asphalt_06 asphalt_07 bicolour_gravel coral_gravel "
    "flower_scattered_gravel gravel gravel_concrete gravel_concrete_02 "
    "gravel_concrete_03 anti_skid_tiles brown_floor_tiles "
    "checkered_pavement_tiles clay_roof_tiles clay_roof_tiles_02 ";

// The frames the checks below build: a catalogue with a space either side,
// and a value so framed, each with its terminator.
static const std::size_t THEME_FRAME_BYTES = 512;
static const std::size_t THEME_VALUE_FRAME_BYTES = 80;
static const std::size_t SKIN_FRAME_BYTES = 4096;
static const std::size_t SKIN_VALUE_FRAME_BYTES = 96;

// Bytes of the longest space-separated name in names.
static constexpr std::size_t longest_name(const char *names)
{
    std::size_t longest = 0, current = 0;
    for (; *names != '\0'; names++) {
        current = *names == ' ' ? 0 : current + 1;
        longest = current > longest ? current : longest;
    }
    return longest;
}

static_assert(sizeof THEME_NAMES + 2 <= THEME_FRAME_BYTES, "the themes fit their frame");
static_assert(sizeof SKIN_NAMES + 2 <= SKIN_FRAME_BYTES, "the skins fit their frame");
static_assert(longest_name(THEME_NAMES) + 3 <= THEME_VALUE_FRAME_BYTES,
              "every theme name fits the value's frame");
static_assert(longest_name(SKIN_NAMES) + 3 <= SKIN_VALUE_FRAME_BYTES,
              "every skin name fits the value's frame");

// Membership by whole name: both the catalogue and the value are framed in
// spaces, so a framed value can only match where it covers exactly one name.
// A value too long for its buffer is cut before its closing space and so can
// never match; the empty value frames to two spaces, which only the skin
// catalogue (with its trailing space) contains.
template <std::size_t CatalogueSize, std::size_t ValueSize>
static bool is_framed_member(const char *catalogue, const char *value)
{
    if (std::strchr(value, ' ') != nullptr)
        return false;
    char framed_catalogue[CatalogueSize];
    char framed_value[ValueSize];
    std::snprintf(framed_catalogue, sizeof framed_catalogue, " %s ", catalogue);
    std::snprintf(framed_value, sizeof framed_value, " %s ", value);
    return std::strstr(framed_catalogue, framed_value) != nullptr;
}

bool theme_is_valid(const char *value)
{
    return is_framed_member<THEME_FRAME_BYTES, THEME_VALUE_FRAME_BYTES>(THEME_NAMES, value);
}

bool skin_is_valid(const char *value)
{
    return is_framed_member<SKIN_FRAME_BYTES, SKIN_VALUE_FRAME_BYTES>(SKIN_NAMES, value);
}

void list_themes(void)
{
    std::fputs(THEME_NAMES, stdout);
    std::fputc('\n', stdout);
}

void list_skins(void)
{
    char lines[sizeof SKIN_NAMES];
    std::memcpy(lines, SKIN_NAMES, sizeof SKIN_NAMES);
    std::size_t length = sizeof SKIN_NAMES - 1;
    for (std::size_t i = 0; i < length; i++)
        if (lines[i] == ' ')
            lines[i] = '\n';
    // The catalogue's final space became a line break; drop it so the
    // listing ends with exactly one.
    length--;
    std::fwrite(lines, 1, length, stdout);
    std::fputc('\n', stdout);
}
