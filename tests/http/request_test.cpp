// The request reader: the request line, the end of the client's input and
// the Host rule, on request texts written out by hand.
#include "http/request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The request line: "GET ", the path, an optional query, " HTTP/". Neither
// path nor query runs past its line or past the zero byte that ends what
// was received (the bytes after it are left over from an earlier request).
TEST(RequestLine, GivesThePathOfAGetLineOnly)
{
    struct line_case {
        const char *request;
        const char *path; // nullptr: not a GET line with a path
    } cases[] = {
        {"GET / HTTP/1.1\r\n", "/"},
        {"GET /favicon.ico?v=2 HTTP/1.1\r\n", "/favicon.ico"},
        {"GET /skins/gravel.jpg? HTTP/1.0\r\n", "/skins/gravel.jpg"},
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
        request_path path = {nullptr, 0};
        bool get = request_get_path(c.request, &path);
        EXPECT_EQ(get, c.path != nullptr) << c.request;
        if (get && c.path != nullptr) {
            EXPECT_EQ(std::string(path.text, path.length), c.path) << c.request;
            EXPECT_TRUE(request_path_is(&path, c.path));
        }
    }
    request_path path = {nullptr, 0};
    ASSERT_TRUE(request_get_path("GET /favicon.ico HTTP/1.1", &path));
    EXPECT_FALSE(request_path_is(&path, "/favicon.ic"));
    EXPECT_FALSE(request_path_is(&path, "/favicon.ico.bak"));
}

// Only a whole request whose client promised to send nothing more may be
// closed on at once; every other one is drained.
TEST(EndOfInput, OnlyAWholeRequestThatAsksToCloseEndsTheInput)
{
    const std::string line = "GET / HTTP/1.1\r\n";
    struct row {
        std::string headers;
        bool ends;
    } rows[] = {
        {"Connection: close\r\n\r\n", true},
        {"Host: 127.0.0.1:8000\r\nCONNECTION:Close\r\nAccept: */*\r\n\r\n", true},
        {"Connection: keep-alive, \tclose \r\n\r\n", true},
        {"Connection: close\r\nContent-Length: 0\r\n\r\n", true},
        {"\r\n", false},
        {"Connection: keep-alive\r\n\r\n", false},
        {"Connection: closed\r\n\r\n", false},
        {"Connection: keep-alive,close-ish\r\n\r\n", false},
        {"X-Connection: close\r\n\r\n", false},
        {"X: Connection: close\r\n\r\n", false},
        {"Connection: close\r\n", false},                                     // not whole yet
        {"Connection: close\r\n\r\nGET / HTTP/1.1\r\n\r\n", false},            // another follows
        {"Connection: close\r\nContent-Length: 5\r\n\r\n", false},            // a body comes
        {"Content-Length:  12\r\nConnection: close\r\n\r\n", false},
        {"Connection: close\r\nContent-Length: 05\r\n\r\n", false},           // 5 bytes, not 0
        {"Connection: close\r\nContent-Length: 00\r\n\r\n", false},
        {"Connection: close\nAccept: */*\r\n\r\n", false},               // a bare line feed
        {"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n", false},
    };
    for (const row &r : rows) {
        const std::string request = line + r.headers;
        EXPECT_EQ(request_ends_input(request.c_str(), request.size(), 2047), r.ends) << r.headers;
    }
    // A read that filled the buffer may have left more behind.
    const std::string request = line + "Connection: close\r\n\r\n";
    EXPECT_TRUE(request_ends_input(request.c_str(), request.size(), request.size() + 1));
    EXPECT_FALSE(request_ends_input(request.c_str(), request.size(), request.size()));
    // Bytes after a zero are bytes all the same.
    const std::string hidden = line + "Connection: close\r\n\r\n" + std::string(1, '\0') + "x";
    EXPECT_FALSE(request_ends_input(hidden.c_str(), hidden.size(), 2047));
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
        EXPECT_EQ(request_host_is_local(request.c_str(), c.port), c.local)
            << "port " << c.port << ": " << c.headers;
    }
    // A Host line cut off by the end of what was received is not whole.
    EXPECT_FALSE(request_host_is_local("GET /skins/gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1", 80));
    // Only the first request's header counts: a Host line of a request
    // behind it is not a second Host, nor is it the first one.
    const char pipelined[] = "GET /skins/gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n\r\n"
                             "GET / HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n\r\n";
    EXPECT_TRUE(request_host_is_local(pipelined, 9327));
    const char behind[] = "GET /skins/gravel.jpg HTTP/1.1\r\n\r\n"
                          "GET / HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n\r\n";
    EXPECT_FALSE(request_host_is_local(behind, 9327));
}

} // namespace
