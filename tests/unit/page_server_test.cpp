// Routing, header formatting and the launch URL, without sockets.
#include "assets.h"
#include "page_server.h"
#include "process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Routing, ScreenshotNameAnywhereInTheTextPicksTheImage)
{
    struct routing_case {
        const char *request;
        bool image;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
        {"GET /screenshot.png HTTP/1.1\r\n\r\n", true},
        {"GET /Screenshot.png HTTP/1.1\r\n\r\n", false},
        {"GET /old/screenshot.png.bak HTTP/1.1\r\n\r\n", true},
        {"GET /?file=screenshot.png HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nReferer: http://127.0.0.1:9327/screenshot.png\r\n\r\n", true},
        {"GET /skins/coral_gravel.jpg HTTP/1.1\r\n\r\n", false},
        {"screenshot.pn", false},
        {"", false},
    };
    for (const routing_case &c : cases) {
        page_answer answer = route_request(c.request);
        if (c.image) {
            EXPECT_STREQ(answer.content_type, "image/png") << c.request;
            EXPECT_EQ(answer.body, SCREENSHOT_PNG);
            EXPECT_EQ(answer.length, SCREENSHOT_PNG_LEN);
        } else {
            EXPECT_STREQ(answer.content_type, "text/html; charset=utf-8") << c.request;
            EXPECT_EQ(answer.body, INDEX_HTML);
            EXPECT_EQ(answer.length, INDEX_HTML_LEN);
        }
    }
}

// Compares the embedded arrays byte for byte with the asset files in the source tree, and checks
// the launch URL as one options object is changed step by step.
TEST(Assets, ArraysHoldTheFilesExactly)
{
    const std::string page = read_file(source_path("assets/index.html"));
    const std::string image = read_file(source_path("assets/screenshot.png"));
    // Two empty strings would compare equal, so an empty file stops the test here.
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(image.empty());
    // The explicit length keeps zero bytes in the data from ending the string early.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(INDEX_HTML), INDEX_HTML_LEN), page);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(SCREENSHOT_PNG), SCREENSHOT_PNG_LEN),
              image);
}

TEST(ResponseHeader, CarriesTypeAndLength)
{
    page_answer image{"image/png", SCREENSHOT_PNG, 2130336};
    char buffer[256];
    std::size_t length = format_response_header(&image, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length),
              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 2130336\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(length, 88u);

    page_answer page{"text/html; charset=utf-8", INDEX_HTML, 29884};
    length = format_response_header(&page, buffer, sizeof buffer);
    EXPECT_EQ(length, 101u);

    // A header that cannot fit with its terminating zero is refused rather
    // than sent cut short; the server then ends the connection unanswered.
    EXPECT_EQ(format_response_header(&page, buffer, 100), 0u);
    EXPECT_EQ(format_response_header(&page, buffer, 101), 0u);
    EXPECT_EQ(format_response_header(&page, buffer, 102), 101u);
}

TEST(LaunchUrl, CarriesPortThemeSkinAndFullscreen)
{
    launch_options options = default_launch_options();
    char url[256];
    format_launch_url(&options, 9327, url, sizeof url);
    // The skin key stays even with no value, while fullscreen is left out until set.
    EXPECT_STREQ(url, "http://127.0.0.1:9327/?theme=github-dark&skin=");

    options.fullscreen = 1;
    format_launch_url(&options, 9327, url, sizeof url);
    EXPECT_STREQ(url, "http://127.0.0.1:9327/?theme=github-dark&skin=&fullscreen");

    options.theme = "catppuccin-mocha";
    options.skin = "cobblestone_embedded_asphalt";
    // 65535 is the highest TCP port, so the port text is at its longest; fullscreen is still set
    // from above.
    format_launch_url(&options, 65535, url, sizeof url);
    EXPECT_STREQ(url, "http://127.0.0.1:65535/?theme=catppuccin-mocha"
                      "&skin=cobblestone_embedded_asphalt&fullscreen");
}

} // namespace
