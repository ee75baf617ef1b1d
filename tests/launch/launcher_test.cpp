// The launch URL.
#include "launch/launcher.h"

#include <gtest/gtest.h>

namespace {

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
