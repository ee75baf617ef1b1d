// What each request gets, its header, and the Host rule of photo requests,
// without sockets.
#include "answers.h"
#include "assets.h"
#include "skin_photos.h"
#include "skin_textures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The body an answer gives, read back from its source.
std::string body_of(const page_answer &answer)
{
    if (answer.kind == BODY_MEMORY)
        return std::string(reinterpret_cast<const char *>(answer.bytes), answer.length);
    if (answer.kind == BODY_DRAWN) {
        // As the serving loop draws: into its one buffer, until the length.
        page_answer drawing = answer;
        std::string body;
        std::string buffer(BODY_BUFFER_BYTES, '\0');
        unsigned char *bytes = reinterpret_cast<unsigned char *>(&buffer[0]);
        for (std::size_t n; body.size() < answer.length &&
                            (n = drawing.draw(drawing.drawn_state, bytes, BODY_BUFFER_BYTES)) > 0;)
            body.append(buffer, 0, n);
        return body;
    }
    std::string body(answer.length, '\0');
    int error = 0;
    long got = read_file_at(answer.file, answer.file_start, &body[0], body.size(), &error);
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
        {"screenshot.pn", PAGE},
        {"", PAGE},
    };
    const std::string page(reinterpret_cast<const char *>(INDEX_HTML), INDEX_HTML_LEN);
    const std::string capture(reinterpret_cast<const char *>(SCREENSHOT_PNG), SCREENSHOT_PNG_LEN);
    const std::string icon(reinterpret_cast<const char *>(FAVICON), FAVICON_LEN);
    // The texture room's own drawing of the skin (tested on its own in
    // skin_textures_test); here only which answer a request gets.
    std::string texture;
    texture_drawing drawing;
    EXPECT_EQ(texture_begin("coral_gravel", &drawing), 1);
    std::string band(TEXTURE_BAND_MAX_BYTES, '\0');
    for (std::size_t n; (n = texture_draw(&drawing, reinterpret_cast<unsigned char *>(&band[0]),
                                          band.size())) > 0;)
        texture.append(band, 0, n);
    for (const routing_case &c : cases) {
        page_answer answer;
        choose_answer(c.request, 9327, &answer);
        const char *type = c.answer == PAGE      ? "text/html; charset=utf-8"
                           : c.answer == ICON    ? "image/x-icon"
                                                 : "image/png";
        const std::string &body = c.answer == PAGE      ? page
                                  : c.answer == CAPTURE ? capture
                                  : c.answer == ICON    ? icon
                                                        : texture;
        EXPECT_STREQ(answer.content_type, type) << c.request;
        EXPECT_TRUE(body_of(answer) == body) << c.request;
        EXPECT_FALSE(answer.owns_file) << c.request; // nothing to free per answer
        release_answer(&answer);
    }
}

TEST(Answers, ReleasingAPhotoClosesItsFileOnce)
{
    char path[] = "/tmp/pellax-answers-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "jpeg", 4), 4);
    close(fd);
    platform_file file = NO_FILE;
    std::size_t length = 0;
    ASSERT_EQ(open_regular_file(path, PHOTO_MAX_BYTES, &file, &length), 0);
    unlink(path);
    page_answer answer;
    memory_answer(PHOTO_TYPE, nullptr, length, &answer);
    answer.kind = BODY_FILE;
    answer.file = file;
    answer.owns_file = true;
    release_answer(&answer);
    EXPECT_EQ(fcntl(static_cast<int>(file), F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(answer.file, NO_FILE);
    int other = open("/dev/null", O_RDONLY); // may take the number just freed
    release_answer(&answer);                // and must not be closed by a second release
    EXPECT_NE(fcntl(other, F_GETFD), -1);
    close(other);
}

TEST(ResponseHeader, CarriesTypeAndLength)
{
    page_answer image;
    memory_answer("image/png", SCREENSHOT_PNG, 2130336, &image);
    char buffer[256];
    std::size_t length = format_response_header(&image, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length),
              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 2130336\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(length, 88u);

    page_answer page;
    memory_answer("text/html; charset=utf-8", INDEX_HTML, 29884, &page);
    length = format_response_header(&page, buffer, sizeof buffer);
    EXPECT_EQ(length, 101u);

    // A header that cannot fit with its terminating zero is refused rather
    // than sent cut short; the server then ends the connection unanswered.
    EXPECT_EQ(format_response_header(&page, buffer, 100), 0u);
    EXPECT_EQ(format_response_header(&page, buffer, 101), 0u);
    EXPECT_EQ(format_response_header(&page, buffer, 102), 101u);
}

// A skin answer carries its validator and asks the browser to check it
// each time; a 304 carries the validator, no type, no length, no body.
TEST(ResponseHeader, ASkinAnswerCarriesItsValidatorAndA304NoBody)
{
    page_answer texture;
    memory_answer("image/png", nullptr, 4194355, &texture);
    std::snprintf(texture.etag, sizeof texture.etag, "\"t-1.0.0-gravel\"");
    char buffer[256];
    std::size_t length = format_response_header(&texture, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length),
              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 4194355\r\n"
              "ETag: \"t-1.0.0-gravel\"\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");

    page_answer current = texture;
    current.status = 304;
    current.length = 0;
    length = format_response_header(&current, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length),
              "HTTP/1.1 304 Not Modified\r\nETag: \"t-1.0.0-gravel\"\r\n"
              "Cache-Control: no-cache\r\nConnection: close\r\n\r\n");
    // The longest validator with the longest length still fits the loop's buffer.
    std::memset(texture.etag, 'x', sizeof texture.etag - 1);
    texture.etag[sizeof texture.etag - 1] = '\0';
    texture.length = 4294967295u;
    EXPECT_GT(format_response_header(&texture, buffer, sizeof buffer), 0u);
}

// If-None-Match, as browsers send it when they hold a copy: the list names
// the tag, maybe weak, among others, or "*"; only whole header lines count.
TEST(Validators, AnIfNoneMatchListNamingTheTagMatches)
{
    const char *tag = "\"t-1.0.0-gravel\"";
    struct row {
        const char *headers;
        int listed;
    } rows[] = {
        {"If-None-Match: \"t-1.0.0-gravel\"\r\n", 1},
        {"if-none-match:\"t-1.0.0-gravel\"\r\n", 1},
        {"Host: x\r\nIF-NONE-MATCH: \"a\", W/\"t-1.0.0-gravel\" \r\nAccept: */*\r\n", 1},
        {"If-None-Match: \"a\"\r\nIf-None-Match: \"t-1.0.0-gravel\"\r\n", 1},
        {"If-None-Match: *\r\n", 1},
        {"If-None-Match: \"t-1.0.0-gravel-2\"\r\n", 0},
        {"If-None-Match: \"T-1.0.0-GRAVEL\"\r\n", 0},
        {"If-None-Match: t-1.0.0-gravel\r\n", 0},
        {"If-None-Match: \"a\", \"b\"\r\n", 0},
        {"If-None-Match: **\r\n", 0},
        {"If-Match: \"t-1.0.0-gravel\"\r\n", 0},
        {"X-If-None-Match: \"t-1.0.0-gravel\"\r\n", 0},
        {"Referer: If-None-Match: \"t-1.0.0-gravel\"\r\n", 0},
        {"", 0},
    };
    for (const row &r : rows) {
        const std::string request = std::string("GET /skins/gravel.jpg HTTP/1.1\r\n") + r.headers + "\r\n";
        EXPECT_EQ(etag_listed(request.c_str(), tag), r.listed) << r.headers;
    }
    // A line cut off by the end of what was received may go on, and after
    // the blank line no header is read.
    EXPECT_EQ(etag_listed("GET /skins/gravel.jpg HTTP/1.1\r\nIf-None-Match: \"t-1.0.0-gravel\"", tag), 0);
    EXPECT_EQ(etag_listed("GET / HTTP/1.1\r\n\r\nIf-None-Match: *\r\n", tag), 0);
}

// A texture's tag names the skin and stays the same from one request to the
// next; the request that names it gets a 304 without a body, one from
// another host the page still.
TEST(Validators, ATextureNamedByItsTagIsAnsweredWithA304)
{
    const std::string host = "Host: 127.0.0.1:9327\r\n";
    auto answer_to = [](const std::string &request) {
        page_answer answer;
        choose_answer(request.c_str(), 9327, &answer);
        release_answer(&answer);
        return answer;
    };
    page_answer gravel = answer_to("GET /skins/gravel.jpg HTTP/1.1\r\n" + host + "\r\n");
    page_answer again = answer_to("GET /skins/gravel.jpg?x HTTP/1.1\r\n" + host + "\r\n");
    page_answer other = answer_to("GET /skins/coral_gravel.jpg HTTP/1.1\r\n" + host + "\r\n");
    ASSERT_EQ(gravel.status, 200);
    EXPECT_EQ(gravel.length, texture_image_length());
    const std::string tag = gravel.etag;
    EXPECT_GT(tag.size(), 2u);
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag.back(), '"');
    EXPECT_EQ(tag, again.etag);
    EXPECT_NE(tag, other.etag);

    page_answer current = answer_to("GET /skins/gravel.jpg HTTP/1.1\r\n" + host + "If-None-Match: " + tag + "\r\n\r\n");
    EXPECT_EQ(current.status, 304);
    EXPECT_EQ(current.length, 0u);
    EXPECT_EQ(current.kind, BODY_MEMORY);
    EXPECT_EQ(tag, current.etag);
    page_answer stale = answer_to("GET /skins/coral_gravel.jpg HTTP/1.1\r\n" + host + "If-None-Match: " + tag + "\r\n\r\n");
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.length, texture_image_length());
    page_answer foreign = answer_to("GET /skins/gravel.jpg HTTP/1.1\r\nHost: attacker.example:9327\r\nIf-None-Match: *\r\n\r\n");
    EXPECT_EQ(foreign.status, 200);
    EXPECT_STREQ(foreign.content_type, "text/html; charset=utf-8");
    EXPECT_STREQ(foreign.etag, "");
    // Other answers carry no validator.
    EXPECT_STREQ(answer_to("GET / HTTP/1.1\r\n" + host + "If-None-Match: *\r\n\r\n").etag, "");
    EXPECT_STREQ(answer_to("GET /favicon.ico HTTP/1.1\r\nIf-None-Match: *\r\n\r\n").etag, "");
}

// Only a whole request whose client promised to send nothing more may be
// closed on at once; every other one is drained.
TEST(EndOfInput, OnlyAWholeRequestThatAsksToCloseEndsTheInput)
{
    const std::string line = "GET / HTTP/1.1\r\n";
    struct row {
        std::string headers;
        int ends;
    } rows[] = {
        {"Connection: close\r\n\r\n", 1},
        {"Host: 127.0.0.1:8000\r\nCONNECTION:Close\r\nAccept: */*\r\n\r\n", 1},
        {"Connection: keep-alive, \tclose \r\n\r\n", 1},
        {"Connection: close\r\nContent-Length: 0\r\n\r\n", 1},
        {"\r\n", 0},
        {"Connection: keep-alive\r\n\r\n", 0},
        {"Connection: closed\r\n\r\n", 0},
        {"Connection: keep-alive,close-ish\r\n\r\n", 0},
        {"X-Connection: close\r\n\r\n", 0},
        {"X: Connection: close\r\n\r\n", 0},
        {"Connection: close\r\n", 0},                                     // not whole yet
        {"Connection: close\r\n\r\nGET / HTTP/1.1\r\n\r\n", 0},            // another follows
        {"Connection: close\r\nContent-Length: 5\r\n\r\n", 0},            // a body comes
        {"Content-Length:  12\r\nConnection: close\r\n\r\n", 0},
        {"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n", 0},
    };
    for (const row &r : rows) {
        const std::string request = line + r.headers;
        EXPECT_EQ(request_ends_input(request.c_str(), request.size(), 2047), r.ends) << r.headers;
    }
    // A read that filled the buffer may have left more behind.
    const std::string request = line + "Connection: close\r\n\r\n";
    EXPECT_EQ(request_ends_input(request.c_str(), request.size(), request.size() + 1), 1);
    EXPECT_EQ(request_ends_input(request.c_str(), request.size(), request.size()), 0);
    // Bytes after a zero are bytes all the same.
    const std::string hidden = line + "Connection: close\r\n\r\n" + std::string(1, '\0') + "x";
    EXPECT_EQ(request_ends_input(hidden.c_str(), hidden.size(), 2047), 0);
}

// The Host rule: the page on 127.0.0.1:PORT asks with Host 127.0.0.1:PORT
// (or localhost:PORT); on port 80 browsers leave the port out.
TEST(HostRule, OnlyThisServerAsTheLocalPageNamesItIsLocal)
{
    struct host_case {
        int port;
        const char *headers;
        bool local;
    } cases[] = {
        {9327, "Host: 127.0.0.1:9327\r\n", true},
        {9327, "Host: localhost:9327\r\n", true},
        {9327, "host:\t127.0.0.1:9327  \r\n", true},
        {9327, "Accept: */*\r\nHOST: localhost:9327\r\nReferer: x\r\n", true},
        {9327, "Host: 127.0.0.1\r\n", false},
        {9327, "Host: localhost\r\n", false},
        {9327, "Host: 127.0.0.1:80\r\n", false},
        {9327, "Host: 127.0.0.1:93270\r\n", false},
        {9327, "Host: 127.0.0.1:09327\r\n", false},
        {9327, "Host: 127.0.0.1.attacker.example:9327\r\n", false},
        {9327, "Host: localhost.attacker.example:9327\r\n", false},
        {9327, "Host: attacker.example:9327\r\n", false},
        {9327, "Host: 127.0.0.2:9327\r\n", false},
        {9327, "Host: 127.0.0.1:9327\r\nHost: 127.0.0.1:9327\r\n", false},
        {9327, "X-Host: 127.0.0.1:9327\r\n", false},
        {9327, "", false},
        {80, "Host: 127.0.0.1\r\n", true},
        {80, "Host: localhost\r\n", true},
        {80, "Host: 127.0.0.1:80\r\n", true},
        {80, "Host: localhost:80\r\n", true},
        {80, "Host: 127.0.0.1.attacker.example\r\n", false},
        {80, "Host: 127.0.0.1.attacker.example:80\r\n", false},
        {80, "Host: localhost.attacker.example\r\n", false},
        {80, "Host: 127.0.0.1:8\r\n", false},
        {80, "Host: 127.0.0.1:\r\n", false},
        {80, "Host: 127.0.0.1\r\nHost: localhost\r\n", false},
        {8080, "Host: 127.0.0.1\r\n", false},
    };
    for (const host_case &c : cases) {
        const std::string request =
            std::string("GET /skins/gravel.jpg HTTP/1.1\r\n") + c.headers + "\r\n";
        EXPECT_EQ(request_host_is_local(request.c_str(), c.port), c.local ? 1 : 0)
            << "port " << c.port << ": " << c.headers;
    }
    // A Host line cut off by the end of what was received is not whole.
    EXPECT_EQ(request_host_is_local("GET /skins/gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1", 80), 0);
}

} // namespace
