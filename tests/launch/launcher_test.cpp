// The embedded assets and the launch URL.
#include "content/assets.h"
#include "launch/launcher.h"
#include "process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Assets, ArraysHoldTheFilesExactly)
{
    const std::string page = read_file(source_path("assets/index.html"));
    const std::string image = read_file(source_path("assets/screenshot.png"));
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(INDEX_HTML), INDEX_HTML_LEN), page);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(SCREENSHOT_PNG), SCREENSHOT_PNG_LEN),
              image);
}

TEST(LaunchUrl, CarriesPortThemeSkinAndFullscreen)
{
    launch_options options = command_line_defaults();
    char url[256];
    launcher_format_url(&options, 9327, url, sizeof url);
    EXPECT_STREQ(url, "http://127.0.0.1:9327/?theme=github-dark&skin=");

    options.fullscreen = true;
    launcher_format_url(&options, 9327, url, sizeof url);
    EXPECT_STREQ(url, "http://127.0.0.1:9327/?theme=github-dark&skin=&fullscreen");

    options.theme = "catppuccin-mocha";
    options.skin = "cobblestone_embedded_asphalt";
    launcher_format_url(&options, 65535, url, sizeof url);
    EXPECT_STREQ(url, "http://127.0.0.1:65535/?theme=catppuccin-mocha"
                      "&skin=cobblestone_embedded_asphalt&fullscreen");
}

} // namespace
