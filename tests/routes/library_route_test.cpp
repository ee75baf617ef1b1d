// The page's media library: served whole at its own path, with its type,
// and tagged so that the browser keeps its copy and asks with a 304, as
// with the textures.
#include "routes/routes.h"
#include "process.h"
#include "version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char LIBRARY_LINE[] = "GET /lib/mediabunny-1.66.7.min.mjs HTTP/1.1\r\nHost: 127.0.0.1:9327\r\n";

std::string memory_body(const answer_record &answer)
{
    return std::string(reinterpret_cast<const char *>(answer.bytes), answer.length);
}

TEST(Library, ItsPathGetsTheModuleWholeAndNothingElseDoes)
{
    const std::string module = read_file(source_path("assets/lib/mediabunny-1.66.7.min.mjs"));
    ASSERT_GT(module.size(), 100000u);
    answer_record answer;
    routes_choose((std::string(LIBRARY_LINE) + "\r\n").c_str(), 9327, &answer);
    EXPECT_EQ(answer.status, 200);
    EXPECT_STREQ(answer.content_type, "text/javascript; charset=utf-8");
    EXPECT_TRUE(memory_body(answer) == module);
    answer_release(&answer);
    // Near misses get the page, as any other unknown path does.
    for (const char *request : {"HEAD /lib/mediabunny-1.66.7.min.mjs HTTP/1.1\r\n\r\n",
                                "GET /lib/mediabunny-1.66.7.min.mjs.map HTTP/1.1\r\n\r\n",
                                "GET /lib/mediabunny.mjs HTTP/1.1\r\n\r\n",
                                "GET /LIB/mediabunny-1.66.7.min.mjs HTTP/1.1\r\n\r\n",
                                "GET /x/lib/mediabunny-1.66.7.min.mjs HTTP/1.1\r\n\r\n"}) {
        answer_record other;
        routes_choose(request, 9327, &other);
        EXPECT_STREQ(other.content_type, "text/html; charset=utf-8") << request;
        EXPECT_STREQ(other.etag, "") << request;
        answer_release(&other);
    }
}

// Tagged by the version (the embedded bytes change with nothing else): the
// header says to keep it and ask each time; asked with its tag, a 304
// without body.
TEST(Library, ATaggedCopyIsRevalidatedWithA304)
{
    const std::string tag = std::string("\"l-") + PELLAX_VERSION + "-mediabunny\"";
    char buffer[256];
    answer_record answer;
    routes_choose((std::string(LIBRARY_LINE) + "\r\n").c_str(), 9327, &answer);
    std::size_t length = answer_format_header(&answer, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length),
              "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\nContent-Length: " +
                  std::to_string(answer.length) + "\r\nETag: " + tag +
                  "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
    answer_release(&answer);
    for (const std::string &named : {tag, "W/" + tag, std::string("*")}) {
        answer_record current;
        routes_choose((LIBRARY_LINE + ("If-None-Match: " + named) + "\r\n\r\n").c_str(), 9327, &current);
        length = answer_format_header(&current, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, length), "HTTP/1.1 304 Not Modified\r\nETag: " + tag +
                                                   "\r\nCache-Control: no-cache\r\n"
                                                   "Connection: close\r\n\r\n")
            << named;
        EXPECT_EQ(current.length, 0u) << named;
        answer_release(&current);
    }
    answer_record stale;
    routes_choose((std::string(LIBRARY_LINE) + "If-None-Match: \"l-0.0.1-mediabunny\"\r\n\r\n").c_str(),
                  9327, &stale);
    EXPECT_EQ(stale.status, 200);
    EXPECT_GT(stale.length, 100000u);
    answer_release(&stale);
}

} // namespace
