// The request reader: the request line, the Host rule, the entity tags and
// what follows, on request texts written out by hand.
#include "http/request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The view of a request on port 9327 (or port), looking for "needle".
request_view read(const char *request, int port = 9327)
{
    request_view view;
    request_read(request, port, "needle", &view);
    return view;
}

// The request line: "GET ", the path, an optional query, " HTTP/". Neither
// path nor query runs past its line or past the zero byte that ends what
// was received (the bytes after it are left over from an earlier request).
TEST(RequestLine, GivesThePathOfAGetLineOnly)
{
    struct line_case {
        const char *request;
        const char *path; // nullptr: not a GET line with a path
        const char *query = "";
    } cases[] = {
        {"GET / HTTP/1.1\r\n", "/"},
        {"GET /favicon.ico?v=2 HTTP/1.1\r\n", "/favicon.ico", "v=2"},
        {"GET /skins/gravel.jpg? HTTP/1.0\r\n", "/skins/gravel.jpg"},
        {"GET /?theme=dark&skin=x?y HTTP/1.1\r\n", "/", "theme=dark&skin=x?y"},
        {"GET /a%20b HTTP/1.1", "/a%20b"},
        {"GET  HTTP/1.1\r\n", ""},
        {"HEAD / HTTP/1.1\r\n", nullptr},
        {"get / HTTP/1.1\r\n", nullptr},
        {"GET /\r\n\r\n", nullptr},
        {"GET /favicon.ico\tHTTP/1.1\r\n", nullptr},
        {"GET / HTTP", nullptr},
        {"GET /favicon.ico?v\r\n HTTP/1.1\r\n", nullptr},    // the query would span a line
        {"GET /favicon.ico?v\n HTTP/1.1\r\n", nullptr},
        {"GET /favicon.ico?v\0 HTTP/1.1\r\n", nullptr},       // and the received bytes
        {"GET /favicon.ico\0 HTTP/1.1\r\n", nullptr},
        {"GET /skins/gravel.jpg?\0 HTTP/1.1\r\n", nullptr},
        {"", nullptr},
    };
    for (const line_case &c : cases) {
        request_view view = read(c.request);
        EXPECT_EQ(view.is_get, c.path != nullptr) << c.request;
        if (view.is_get && c.path != nullptr) {
            EXPECT_EQ(std::string(view.path.text, view.path.length), c.path) << c.request;
            EXPECT_EQ(std::string(view.query.text, view.query.length), c.query) << c.request;
            EXPECT_TRUE(request_path_is(&view, c.path));
        } else {
            EXPECT_FALSE(request_path_is(&view, "/")) << c.request;
        }
    }
    request_view view = read("GET /favicon.ico HTTP/1.1");
    EXPECT_FALSE(request_path_is(&view, "/favicon.ic"));
    EXPECT_FALSE(request_path_is(&view, "/favicon.ico.bak"));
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
        EXPECT_EQ(read(request.c_str(), c.port).host_is_local, c.local)
            << "port " << c.port << ": " << c.headers;
    }
    // A Host line cut off by the end of what was received is not whole.
    EXPECT_FALSE(read("GET /skins/gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1", 80).host_is_local);
    // Only the first request's header counts: a Host line of a request
    // behind it is not a second Host, nor is it the first one.
    const char pipelined[] = "GET /skins/gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n\r\n"
                             "GET / HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n\r\n";
    EXPECT_TRUE(read(pipelined).host_is_local);
    const char behind[] = "GET /skins/gravel.jpg HTTP/1.1\r\n\r\n"
                          "GET / HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n\r\n";
    EXPECT_FALSE(read(behind).host_is_local);
}

// The word is looked for in all the received bytes, up to the first zero
// byte: the line, any header, a request behind.
TEST(RequestWord, IsFoundAnywhereBeforeTheZeroByte)
{
    using namespace std::string_literals; // the texts hold zero bytes
    struct word_case {
        std::string request;
        bool mentioned;
    } cases[] = {
        {"GET /needle HTTP/1.1\r\n\r\n"s, true},
        {"GET / HTTP/1.1\r\nReferer: /a/needle.b\r\n\r\n"s, true},
        {"GET / HTTP/1.1\r\n\r\nGET /needle HTTP/1.1\r\n\r\n"s, true},
        {"needle"s, true},
        {"GET /Needle HTTP/1.1\r\n\r\n"s, false},
        {"GET /needl HTTP/1.1\r\n\r\n"s, false},
        {"GET / HTTP/1.1\r\n\0needle"s, false},
        {""s, false},
    };
    for (const word_case &c : cases) {
        const std::string &text = c.request;
        EXPECT_EQ(read(text.c_str()).mentions_word, c.mentioned) << text;
    }
}

// The If-None-Match items a view keeps, in the forms browsers and proxies
// write them, over one header or several; the bound keeps what comes first.
TEST(RequestTags, NamesEachListedTagAndTheStar)
{
    const std::string line = "GET /skins/gravel.jpg HTTP/1.1\r\n";
    struct tag_case {
        std::string headers;
        const char *tag;
        bool named;
    } cases[] = {
        {"If-None-Match: \"a\"\r\n", "\"a\"", true},
        {"if-none-match:\"a\"\r\n", "\"a\"", true},
        {"IF-NONE-MATCH: W/\"a\"\r\n", "\"a\"", true},
        {"If-None-Match: \"x\", \"a\" , \"y\"\r\n", "\"a\"", true},
        {"If-None-Match: \"x\"\r\nIf-None-Match: \"a\"\r\n", "\"a\"", true},
        {"If-None-Match: *\r\n", "\"a\"", true},
        {"If-None-Match: \"a\r\n", "\"a\"", false},
        {"If-None-Match: \"a\"b\r\n", "\"a\"", false},    // the tag and one byte more
        {"If-None-Match: \"ab\"\r\n", "\"a\"", false},
        {"If-None-Match: \"x\"\"a\"\r\n", "\"a\"", false},
        {"If-None-Match: w/\"a\"\r\n", "\"a\"", false},
        {"If-Match: \"a\"\r\n", "\"a\"", false},
        {"X-If-None-Match: \"a\"\r\n", "\"a\"", false},
        {"", "\"a\"", false},
    };
    for (const tag_case &c : cases) {
        const std::string request = line + c.headers + "\r\n";
        request_view view = read(request.c_str());
        EXPECT_EQ(request_names_etag(&view, c.tag), c.named) << c.headers;
    }
    // REQUEST_ETAGS_MAX items are kept; one past them is not named, a star
    // past them still is.
    std::string many = "If-None-Match: ";
    for (int i = 0; i < REQUEST_ETAGS_MAX; i++)
        many += "\"t" + std::to_string(i) + "\", ";
    for (const char *last : {"\"late\"", "*"}) {
        const std::string request = line + many + last + "\r\n\r\n";
        request_view view = read(request.c_str());
        EXPECT_EQ(view.etag_count, REQUEST_ETAGS_MAX);
        EXPECT_TRUE(request_names_etag(&view, "\"t0\""));
        EXPECT_TRUE(request_names_etag(&view, "\"t15\""));
        EXPECT_EQ(request_names_etag(&view, "\"late\""), std::string(last) == "*") << last;
    }
}

// Whether anything follows the header: bytes after its blank line, or a
// body its lines announce.
TEST(RequestFollows, ABodyOrARequestBehindIsSeen)
{
    struct follow_case {
        const char *request;
        bool more;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", false},
        {"GET / HTTP/1.1\n\n", false},
        {"GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\n\r\nx", true},
        {"GET / HTTP/1.1\n\nx", true},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", true},
        {"POST / HTTP/1.1\r\ncontent-length: 0\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: x", false}, // the header has not all come
        {"GET / HTTP/1.1", false},
    };
    for (const follow_case &c : cases)
        EXPECT_EQ(read(c.request).more_follows, c.more) << c.request;
}

} // namespace
