// What each request gets, without sockets: the route chosen for each
// request text, and the tags a browser revalidates with.
#include "routes/routes.h"
#include "content/assets.h"
#include "whole_texture.h"
#include "skins/texture.h"
#include "version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The body an answer gives, read back from its source.
std::string body_of(const answer_record &answer)
{
    if (answer.source == ANSWER_MEMORY)
        return std::string(reinterpret_cast<const char *>(answer.bytes), answer.length);
    if (answer.source == ANSWER_DRAWN) {
        // As the serving loop draws: into its one buffer, until the length.
        answer_record drawing = answer;
        std::string body;
        std::string buffer(ANSWER_BUFFER_BYTES, '\0');
        unsigned char *bytes = reinterpret_cast<unsigned char *>(&buffer[0]);
        for (std::size_t n; body.size() < answer.length &&
                            (n = drawing.draw(drawing.drawn_state, bytes, ANSWER_BUFFER_BYTES)) > 0;)
            body.append(buffer, 0, n);
        return body;
    }
    std::string body(answer.length, '\0');
    int error = 0;
    long got = file_read_at(answer.file, 0, &body[0], body.size(), &error);
    EXPECT_EQ(got, static_cast<long>(body.size())) << error;
    return body;
}

TEST(Routing, EachRequestGetsTheIconTheCaptureATextureOrThePage)
{
    enum want { PAGE, CAPTURE, ICON, TEXTURE };
    struct routing_case {
        const char *request;
        want answer;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", PAGE},
        {"GET /screenshot.png HTTP/1.1\r\n\r\n", CAPTURE},
        {"GET /Screenshot.png HTTP/1.1\r\n\r\n", PAGE},
        {"GET /old/screenshot.png.bak HTTP/1.1\r\n\r\n", CAPTURE},
        {"GET /?file=screenshot.png HTTP/1.1\r\n\r\n", CAPTURE},
        {"GET / HTTP/1.1\r\nReferer: http://127.0.0.1:9327/screenshot.png\r\n\r\n", CAPTURE},
        // No skins folder beside the test: a photo request from the local
        // page gets the skin's texture; from another Host, the usual route.
        {"GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n\r\n", TEXTURE},
        {"GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: attacker.example:9327\r\n\r\n", PAGE},
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", ICON},
        {"GET /favicon.ico?v=2 HTTP/1.1\r\nReferer: /screenshot.png\r\n\r\n", ICON},
        {"GET /favicon.ico.bak HTTP/1.1\r\n\r\n", PAGE},
        {"HEAD /favicon.ico HTTP/1.1\r\n\r\n", PAGE},
        {"GET /favicon.ico\r\n\r\n", PAGE},
        // A query ends with its line and with what was received: bytes
        // after the zero are left over from an earlier request.
        {"GET /favicon.ico?v=2\r\n HTTP/1.1\r\n\r\n", PAGE},
        {"GET /favicon.ico?v=2\0 HTTP/1.1\r\n\r\n", PAGE},
        {"GET /skins/coral_gravel.jpg?v\r\n HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n\r\n", PAGE},
        // Only the first request's Host counts, not one of a request behind it.
        {"GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n\r\n"
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n\r\n",
         TEXTURE},
        {"GET /skins/coral_gravel.jpg HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n\r\n",
         PAGE},
        {"screenshot.pn", PAGE},
        {"", PAGE},
    };
    const std::string page(reinterpret_cast<const char *>(INDEX_HTML), INDEX_HTML_LEN);
    const std::string capture(reinterpret_cast<const char *>(SCREENSHOT_PNG), SCREENSHOT_PNG_LEN);
    const std::string icon(reinterpret_cast<const char *>(FAVICON), FAVICON_LEN);
    // The texture room's own drawing of the skin (tested on its own in
    // tests/skins); here only which answer a request gets.
    const std::string texture = whole_texture_text("coral_gravel");
    for (const routing_case &c : cases) {
        answer_record answer;
        routes_choose(c.request, 9327, &answer);
        const char *type = c.answer == PAGE      ? "text/html; charset=utf-8"
                           : c.answer == ICON    ? "image/x-icon"
                                                 : "image/png";
        const std::string &body = c.answer == PAGE      ? page
                                  : c.answer == CAPTURE ? capture
                                  : c.answer == ICON    ? icon
                                                        : texture;
        EXPECT_STREQ(answer.content_type, type) << c.request;
        EXPECT_TRUE(body_of(answer) == body) << c.request;
        EXPECT_EQ(answer.file, FILE_NONE) << c.request; // nothing to free per answer
        answer_release(&answer);
    }
}

// Names longer than any skin's (the longest has 63 letters at most) get
// the page, whatever their length up to a whole receive; run under the
// sanitizers too (tests/run-sanitized.sh), where a name copied past its
// room fails at once.
TEST(Routing, ANameLongerThanAnySkinGetsThePage)
{
    for (std::size_t letters : {64u, 200u, 2047u}) {
        const std::string request = "GET /skins/" + std::string(letters, 'a') +
                                    ".jpg HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n\r\n";
        answer_record answer;
        routes_choose(request.c_str(), 9327, &answer);
        EXPECT_EQ(answer.source, ANSWER_MEMORY) << letters;
        EXPECT_EQ(answer.bytes, INDEX_HTML) << letters;
        answer_release(&answer);
    }
}

} // namespace

// A skin's texture is tagged by the version and its name (its drawing
// depends on nothing else); a request that names that tag in If-None-Match,
// in any of the forms a browser or a proxy writes, gets a 304 without
// body, any other request the texture whole.
TEST(Revalidation, ATextureNamedByItsTagIsNotSentAgain)
{
    const std::string tag = std::string("\"t-") + PELLAX_VERSION + "-coral_gravel\"";
    const std::string line = "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n";
    struct tag_case {
        std::string headers;
        bool current;
    } cases[] = {
        {"", false},
        {"If-None-Match: " + tag + "\r\n", true},
        {"if-none-match:" + tag + "\r\n", true},
        {"IF-NONE-MATCH: W/" + tag + "\r\n", true},
        {"If-None-Match: \"x\", " + tag + " , \"y\"\r\n", true},
        {"If-None-Match: *\r\n", true},
        {"If-None-Match: \"t-0.0.1-coral_gravel\"\r\n", false},
        {"If-None-Match: " + tag.substr(0, tag.size() - 1) + "\r\n", false},
        {"If-None-Match: \"x\"" + tag + "\r\n", false},
        {"If-Match: " + tag + "\r\n", false},
        {"X-If-None-Match: " + tag + "\r\n", false},
    };
    for (const tag_case &c : cases) {
        const std::string request = line + c.headers + "\r\n";
        answer_record answer;
        routes_choose(request.c_str(), 9327, &answer);
        EXPECT_STREQ(answer.etag, tag.c_str()) << c.headers;
        EXPECT_EQ(answer.status, c.current ? 304 : 200) << c.headers;
        EXPECT_EQ(answer.length, c.current ? 0u : texture_image_length()) << c.headers;
        answer_release(&answer);
    }
    // Only whole header lines of this request count: not one cut off by the
    // end of what was received, nor one of a request behind it.
    for (const std::string &request :
         {line + "If-None-Match: " + tag, line + "\r\nIf-None-Match: " + tag + "\r\n\r\n"}) {
        answer_record answer;
        routes_choose(request.c_str(), 9327, &answer);
        EXPECT_EQ(answer.status, 200) << request;
        answer_release(&answer);
    }
}

// The page, the capture and the icon carry no tag; a tagged answer's header
// tells the browser to keep the body and ask each time, and a 304 has no
// Content-Type or Content-Length.
TEST(Revalidation, TaggedHeadersSayNoCacheAndA304HasNoBody)
{
    const std::string tag = std::string("\"t-") + PELLAX_VERSION + "-coral_gravel\"";
    char buffer[256];
    for (const char *untagged : {"GET / HTTP/1.1\r\nIf-None-Match: *\r\n\r\n",
                                 "GET /favicon.ico HTTP/1.1\r\nIf-None-Match: *\r\n\r\n"}) {
        answer_record answer;
        routes_choose(untagged, 9327, &answer);
        EXPECT_EQ(answer.status, 200) << untagged;
        EXPECT_STREQ(answer.etag, "") << untagged;
        answer_release(&answer);
    }
    const std::string request =
        "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n\r\n";
    answer_record texture;
    routes_choose(request.c_str(), 9327, &texture);
    std::size_t length = answer_format_header(&texture, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length),
              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                  std::to_string(texture_image_length()) + "\r\nETag: " + tag +
                  "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
    answer_release(&texture);
    const std::string again = "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n"
                              "If-None-Match: " + tag + "\r\n\r\n";
    answer_record current;
    routes_choose(again.c_str(), 9327, &current);
    length = answer_format_header(&current, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length), "HTTP/1.1 304 Not Modified\r\nETag: " + tag +
                                               "\r\nCache-Control: no-cache\r\n"
                                               "Connection: close\r\n\r\n");
    answer_release(&current);
}
