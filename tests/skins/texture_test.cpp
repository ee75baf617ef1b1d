// The drawn textures as the serving loop meets them: which names get one,
// whole bands in any call pattern, the same bytes every time, a state that
// can be copied mid-way. Decoding and colours are checked by an independent
// decoder (texture_decoded.py).
#include "skins/texture.h"

#include "whole_texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// The drawing's state lives inside the answer, in 512 bytes, and is copied
// as plain bytes (the band's bound is stated once, in skins/texture.h).
static_assert(sizeof(texture_drawing) <= 512, "the state must fit the answer's room");
static_assert(std::is_trivially_copyable<texture_drawing>::value, "the state is copied as bytes");

// The skin names, from the independent test data.
std::vector<std::string> skin_names()
{
    std::ifstream file(std::string(PELLAX_SOURCE_DIR) + "/tests/data/skins.txt");
    std::vector<std::string> names;
    for (std::string line; std::getline(file, line);)
        if (!line.empty())
            names.push_back(line);
    return names;
}

TEST(SkinTextures, OnlyWholeCatalogueNamesGetATexture)
{
    const std::string long_value(5000, 'a');
    const char *refused[] = {"", "Gravel", "gravel ", " gravel", "corrugated", "corrugated_iron_0",
                             "gravel coral_gravel", "screenshot", "github-dark",
                             long_value.c_str()};
    texture_drawing drawing;
    for (const char *value : refused)
        EXPECT_FALSE(texture_begin(value, &drawing)) << value;
    for (const std::string &name : skin_names())
        EXPECT_TRUE(texture_begin(name.c_str(), &drawing)) << name;
}

// Names whose words point to several materials get the one the test data
// names (tests/data/texture_families.txt); other names get none.
TEST(SkinTextures, TheMoreParticularWordChoosesTheMaterial)
{
    std::ifstream file(std::string(PELLAX_SOURCE_DIR) + "/tests/data/texture_families.txt");
    int checked = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::string name = line.substr(0, line.find(' ')), family = line.substr(line.find(' ') + 1);
        const char *chosen = texture_family(name.c_str());
        ASSERT_NE(chosen, nullptr) << name;
        EXPECT_EQ(std::string(chosen), family) << name;
        checked++;
    }
    EXPECT_GT(checked, 20);
    EXPECT_EQ(texture_family("rustic"), nullptr);
    EXPECT_EQ(texture_family(""), nullptr);
}

// Every name's image has the one promised length, comes in whole bands that
// fit the promised bound, and is the same whatever buffers it is drawn with;
// no two names give the same image.
TEST(SkinTextures, EveryNameGivesItsOwnImageInAnyCallPattern)
{
    std::set<std::vector<unsigned char>> seen;
    for (const std::string &name : skin_names()) {
        std::vector<std::size_t> calls;
        std::vector<unsigned char> banded = whole_texture(name, TEXTURE_BAND_MAX_BYTES, &calls);
        ASSERT_EQ(banded.size(), texture_image_length()) << name;
        EXPECT_GT(calls.size(), 2u) << "a band at a time, not the image at once";
        std::vector<unsigned char> at_once = whole_texture(name, texture_image_length());
        EXPECT_TRUE(banded == at_once) << name << ": one call differs from bands";
        EXPECT_TRUE(seen.insert(banded).second) << name << " shares its image with another name";
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(SkinTextures, OddBufferSizesAndRepeatsGiveTheSameBytes)
{
    for (const char *name : {"coral_gravel", "asphalt_07", "clay_roof_tiles_02"}) {
        std::vector<unsigned char> first = whole_texture(name, TEXTURE_BAND_MAX_BYTES);
        for (std::size_t capacity : {std::size_t(65536), TEXTURE_BAND_MAX_BYTES * 3 + 17,
                                     TEXTURE_BAND_MAX_BYTES * 2 - 1})
            EXPECT_TRUE(whole_texture(name, capacity) == first) << name << " with " << capacity;
        EXPECT_TRUE(whole_texture(name, TEXTURE_BAND_MAX_BYTES) == first) << name << " drawn again";
    }
}

// The serving loop keeps the state in its answer and may move it between
// calls: a byte copy taken mid-way goes on exactly as the original.
TEST(SkinTextures, ACopiedStateGoesOnWhereTheOriginalWas)
{
    std::vector<unsigned char> whole = whole_texture("marble_cliff_03", TEXTURE_BAND_MAX_BYTES);
    texture_drawing drawing;
    ASSERT_TRUE(texture_begin("marble_cliff_03", &drawing));
    std::vector<unsigned char> buffer(TEXTURE_BAND_MAX_BYTES), image;
    for (int i = 0; i < 7; i++) {
        std::size_t n = texture_draw(&drawing, buffer.data(), buffer.size());
        image.insert(image.end(), buffer.begin(), buffer.begin() + long(n));
    }
    alignas(std::max_align_t) unsigned char room[512];
    std::memcpy(room, &drawing, sizeof drawing);
    std::memset(&drawing, 0xA5, sizeof drawing);
    texture_drawing moved;
    std::memcpy(&moved, room, sizeof moved);
    for (std::size_t n; (n = texture_draw(&moved, buffer.data(), buffer.size())) > 0;)
        image.insert(image.end(), buffer.begin(), buffer.begin() + long(n));
    EXPECT_TRUE(image == whole);
}

// The name without a trailing "_NUMBER", or empty when it has none.
std::string variant_stem(const std::string &name)
{
    std::size_t cut = name.find_last_not_of("0123456789");
    if (cut == std::string::npos || cut + 1 == name.size() || name[cut] != '_')
        return "";
    return name.substr(0, cut);
}

// Seed, scale and tone come from the name: every name its own seed, and
// numbered variants of one material (with the bare name, if a skin) apart
// in size or brightness, so they differ at a glance and not only in noise.
TEST(SkinTextures, VariantsDifferInSeedAndInScaleOrTone)
{
    std::vector<std::string> names = skin_names();
    std::set<std::uint32_t> seeds;
    std::vector<std::pair<std::string, texture_look>> looks;
    for (const std::string &name : names) {
        texture_drawing drawing, again;
        ASSERT_TRUE(texture_begin(name.c_str(), &drawing));
        ASSERT_TRUE(texture_begin(name.c_str(), &again));
        EXPECT_EQ(std::memcmp(&drawing.look, &again.look, sizeof drawing.look), 0) << name;
        EXPECT_TRUE(seeds.insert(drawing.look.seed).second) << name << " shares its seed";
        looks.emplace_back(name, drawing.look);
    }
    int pairs = 0;
    for (const auto &a : looks)
        for (const auto &b : looks) {
            std::string stem_a = variant_stem(a.first), stem_b = variant_stem(b.first);
            bool related = (!stem_a.empty() && (stem_a == stem_b || stem_a == b.first)) ||
                           (!stem_b.empty() && stem_b == a.first);
            if (a.first >= b.first || !related)
                continue;
            pairs++;
            int tone = a.second.tone - b.second.tone, scale = a.second.scale - b.second.scale;
            EXPECT_TRUE(tone >= 6 || tone <= -6 || scale >= 12 || scale <= -12)
                << a.first << " and " << b.first << ": tone " << a.second.tone << "/"
                << b.second.tone << ", scale " << a.second.scale << "/" << b.second.scale;
        }
    EXPECT_GT(pairs, 40) << "the catalogue's variant groups were found";
}

// A buffer too small for the next band gets nothing, rather than a part
// that would leave the image broken.
TEST(SkinTextures, ABufferBelowTheBandBoundGetsNoPartialBand)
{
    texture_drawing drawing;
    ASSERT_TRUE(texture_begin("gravel", &drawing));
    std::vector<unsigned char> buffer(TEXTURE_BAND_MAX_BYTES);
    std::size_t header = texture_draw(&drawing, buffer.data(), 100);
    EXPECT_GT(header, 0u) << "the file header alone fits";
    EXPECT_EQ(texture_draw(&drawing, buffer.data(), 1000), 0u);
    EXPECT_GT(texture_draw(&drawing, buffer.data(), buffer.size()), 1000u) << "then goes on";
}

}  // namespace
