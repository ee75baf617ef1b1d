// Whole-name membership in the two catalogues, and their listings.
#include "content/catalogues.h"
#include "process.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> words(const std::string &text, char separator)
{
    std::vector<std::string> out;
    std::string word;
    std::istringstream stream(text);
    while (std::getline(stream, word, separator))
        out.push_back(word);
    return out;
}

struct membership_case {
    const char *value;
    int theme;
    int skin;
};

TEST(Catalogues, MembershipIsByWholeNameOnly)
{
    const std::string huge(5000, 'a');
    const std::string huge_with_name = std::string(3000, 'x') + " gravel";
    const std::string name_then_padding = "gravel" + std::string(200, '_');
    const membership_case cases[] = {
        {"github-dark", 1, 0},
        {"toy", 1, 0},
        {"vintage-radio", 1, 0},
        {"Github-dark", 0, 0},
        {"TOY", 0, 0},
        {"github", 0, 0},
        {"dark", 0, 0},
        {"github-darkx", 0, 0},
        {"xgithub-dark", 0, 0},
        {"-dracula", 0, 0},
        {"dracula ", 0, 0},
        {"github-dark one-dark", 0, 0},
        {"one-dark github-dark", 0, 0},
        {"", 0, 1},
        {" ", 0, 0},
        {"  ", 0, 0},
        {"corrugated_iron", 0, 1},
        {"rusty_corrugated_iron", 0, 1},
        {"corrugated_iron_02", 0, 1},
        {"corrugated", 0, 0},
        {"iron", 0, 0},
        {"rusty_corrugated", 0, 0},
        {"corrugated_iron_0", 0, 0},
        {"gravel", 0, 1},
        {"Gravel", 0, 0},
        {"brick_floor", 0, 1},
        {"brick_floor_0", 0, 0},
        {"anti_slip_concrete", 0, 1},
        {"clay_roof_tiles_02", 0, 1},
        {" clay_roof_tiles_02", 0, 0},
        {"clay_roof_tiles_02 ", 0, 0},
        {"clay_roof_tiles_02 anti_slip_concrete", 0, 0},
        {"asphalt_01 asphalt_02", 0, 0},
        {"none", 0, 0},
        {huge.c_str(), 0, 0},
        {huge_with_name.c_str(), 0, 0},
        {name_then_padding.c_str(), 0, 0},
    };
    for (const membership_case &c : cases) {
        EXPECT_EQ(theme_is_valid(c.value), c.theme) << "theme \"" << c.value << "\"";
        EXPECT_EQ(skin_is_valid(c.value), c.skin) << "skin \"" << c.value << "\"";
    }
}

TEST(Catalogues, EveryNameIsAMemberOfItsOwnCatalogueOnly)
{
    const std::vector<std::string> themes = words(THEME_NAMES, ' ');
    const std::vector<std::string> skins = words(SKIN_NAMES, ' ');
    ASSERT_EQ(themes.size(), 20u);
    ASSERT_EQ(skins.size(), 100u);
    EXPECT_EQ(std::set<std::string>(themes.begin(), themes.end()).size(), 20u);
    EXPECT_EQ(std::set<std::string>(skins.begin(), skins.end()).size(), 100u);
    for (const std::string &name : themes) {
        EXPECT_EQ(theme_is_valid(name.c_str()), 1) << name;
        EXPECT_EQ(skin_is_valid(name.c_str()), 0) << name;
        // Cutting a character off either end never leaves a member unless
        // that shorter text is itself a name.
        EXPECT_EQ(theme_is_valid(name.substr(1).c_str()), 0) << name;
    }
    for (const std::string &name : skins) {
        EXPECT_EQ(skin_is_valid(name.c_str()), 1) << name;
        EXPECT_EQ(theme_is_valid(name.c_str()), 0) << name;
        EXPECT_EQ(skin_is_valid((name + "x").c_str()), 0) << name;
    }
}

// The catalogues against the names kept as test data: same names, same
// order, one space after each skin name and none after the last theme.
TEST(Catalogues, HoldTheNamesOfTheTestDataInTheirOrder)
{
    const std::vector<std::string> themes = read_lines(source_path("tests/data/themes.txt"));
    const std::vector<std::string> skins = read_lines(source_path("tests/data/skins.txt"));
    ASSERT_EQ(themes.size(), 20u);
    ASSERT_EQ(skins.size(), 100u);
    std::string theme_text, skin_text;
    for (const std::string &name : themes)
        theme_text += (theme_text.empty() ? "" : " ") + name;
    for (const std::string &name : skins)
        skin_text += name + " ";
    EXPECT_EQ(THEME_NAMES, theme_text);
    EXPECT_EQ(SKIN_NAMES, skin_text);
}

TEST(Catalogues, ThemeListingIsOneLineOfTwentyNames)
{
    testing::internal::CaptureStdout();
    list_themes();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(THEME_NAMES) + "\n");
    EXPECT_EQ(out.find('\n'), out.size() - 1);
    const std::vector<std::string> names = words(out.substr(0, out.size() - 1), ' ');
    ASSERT_EQ(names.size(), 20u);
    EXPECT_EQ(names.front(), "github-dark");
    EXPECT_EQ(names.back(), "vintage-radio");
}

TEST(Catalogues, SkinListingIsOneNamePerLineWithoutBlankLine)
{
    testing::internal::CaptureStdout();
    list_skins();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find("\n\n"), std::string::npos);
    EXPECT_EQ(out.find(' '), std::string::npos);
    const std::vector<std::string> lines = words(out, '\n');
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), "anti_slip_concrete");
    EXPECT_EQ(lines[89], "coral_gravel");
    EXPECT_EQ(lines.back(), "clay_roof_tiles_02");
    EXPECT_EQ(lines, words(SKIN_NAMES, ' '));
}

} // namespace
