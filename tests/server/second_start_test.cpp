// A second start on a port that is taken: it joins a launcher that serves
// there, and fails as any other start on a taken port when something else
// holds it.
#include "loopback.h"
#include "process.h"
#include "stand_in_listener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a failing second start may take in all: the one second it
// gives the listener to answer, and the start of the program around it
// (much slower under an emulator).
const int NATIVE_FAILURE_LIMIT_MS = 5000;
const int EMULATED_FAILURE_LIMIT_MS = 20000;


class SecondStart : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        page = read_file(source_path("assets/index.html"));
        ASSERT_FALSE(page.empty());
        // The stand-in browser opener records its arguments, one a line.
        std::ofstream opener(dir.path + "/xdg-open");
        opener << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << calls()
               << ".new'; done\nmv '" << calls() << ".new' '" << calls() << "'\n";
        opener.close();
        ASSERT_EQ(chmod((dir.path + "/xdg-open").c_str(), 0755), 0);
    }
    void TearDown() override { stop_running_server(&first); }
    std::string calls() const { return dir.path + "/calls"; }
    std::vector<std::string> opener_env() const
    {
        const char *path = std::getenv("PATH");
        return {"PATH=" + dir.path + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
    }
    // Runs a second start with args on port, the stand-in opener first on PATH.
    process_result second_start(std::vector<std::string> args, int port)
    {
        args.push_back("--port");
        args.push_back(std::to_string(port));
        return run_launcher(args, LAUNCHER_START_TIMEOUT_MS, opener_env());
    }
    // What the stand-in opener was given, once it has been called or
    // wait_ms have passed.
    std::string opener_calls(int wait_ms) const
    {
        wait_until(wait_ms, [this]() { return !read_file(calls()).empty(); }, 50);
        return read_file(calls());
    }
    // The page as this launcher serves it.
    std::string page_answer() const
    {
        return expected_header("text/html; charset=utf-8", page.size()) + page;
    }

    temp_dir dir;
    std::string page;
    background_process first;
};

// Against a running launcher the second start succeeds: it names its own
// launch URL at that port (its own theme, skin and fullscreen), unless
// quiet, and hands that URL to the browser, unless told not to open it.
TEST_F(SecondStart, JoinsTheRunningLauncher)
{
    int port = 0;
    ASSERT_TRUE(start_serving({"--no-open"}, &first, &port));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                            "/?theme=dracula&skin=asphalt_01&fullscreen";
    const std::vector<std::string> chosen = {"--theme", "dracula", "--skin=asphalt_01",
                                             "--fullscreen"};
    struct start_case {
        std::vector<std::string> extra;
        bool prints;
        bool opens;
    } cases[] = {
        {{}, true, true},
        {{"--quiet"}, false, true},
        {{"--no-open"}, true, false},
        {{"--quiet", "--no-open"}, false, false},
    };
    for (const start_case &c : cases) {
        std::string label = "second start with";
        for (const std::string &arg : c.extra)
            label += " " + arg;
        std::remove(calls().c_str());
        std::vector<std::string> args = chosen;
        args.insert(args.end(), c.extra.begin(), c.extra.end());

        process_result result = second_start(args, port);
        EXPECT_EQ(result.status, 0) << label << ": " << result.err;
        EXPECT_EQ(console_text(result.out), c.prints ? "already serving at " + url + "\n" : "")
            << label;
        EXPECT_EQ(result.err, "") << label;
        // Under an emulator the browser is reached through a chain of programs.
        const int opener_wait_ms = c.opens ? LAUNCHER_START_TIMEOUT_MS : (launcher_is_native() ? 500 : 3000);
        EXPECT_EQ(opener_calls(opener_wait_ms), c.opens ? url + "\n" : "")
            << label << ": the browser opener's arguments";
    }
    // The first launcher still serves.
    EXPECT_TRUE(fetch(port, "GET / HTTP/1.1\r\n\r\n") == page_answer());
}

// Anything else on the port leaves the start a failure on a taken port,
// within the second it gives the listener to answer; nothing is opened.
// The comparison is with the answer alone: a listener that answers as the
// launcher does is taken for one.
TEST_F(SecondStart, FailsOnAPortHeldByAnythingElse)
{
    const std::string page_header = expected_header("text/html; charset=utf-8", page.size());
    struct holder_case {
        const char *label;
        std::string reply;
        int delay_ms;
        bool silent;
        bool joined;
    } cases[] = {
        {"a listener that accepts and says nothing", "", 0, true, false},
        {"another page", expected_header("text/html; charset=utf-8", 20) +
                             "<p>another page</p>\n", 0, false, false},
        {"the page one byte short", page_header + page.substr(0, page.size() - 1), 0, false,
         false},
        {"the page and one byte more", page_header + page + "\n", 0, false, false},
        {"the page with another status",
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + page, 0,
         false, false},
        {"the page after 3.5 s", page_header + page, 3500, false, false},
        {"the page at once, as the launcher answers", page_header + page, 0, false, true},
    };
    const int limit_ms = launcher_is_native() ? NATIVE_FAILURE_LIMIT_MS : EMULATED_FAILURE_LIMIT_MS;
    for (const holder_case &c : cases) {
        stand_in_listener holder(c.reply, c.delay_ms, 0, c.silent);
        ASSERT_NE(holder.port(), 0) << c.label;
        std::remove(calls().c_str());
        const long long started = now_ms();
        process_result result = second_start({"--quiet"}, holder.port());
        const long long took = now_ms() - started;
        if (c.joined) {
            EXPECT_EQ(result.status, 0) << c.label << ": " << result.err;
            EXPECT_EQ(result.err, "") << c.label;
            EXPECT_EQ(opener_calls(LAUNCHER_START_TIMEOUT_MS),
                      "http://127.0.0.1:" + std::to_string(holder.port()) +
                          "/?theme=github-dark&skin=\n")
                << c.label;
            continue;
        }
        EXPECT_EQ(result.status, 1) << c.label;
        EXPECT_EQ(result.out, "") << c.label;
        const std::string err = console_text(result.err);
        if (launcher_is_native())
            EXPECT_EQ(err, "bind/listen: Address already in use\n") << c.label;
        else
            EXPECT_EQ(err.rfind("bind/listen: ", 0), 0u) << c.label << ": " << err;
        EXPECT_LT(took, limit_ms) << c.label;
        EXPECT_EQ(opener_calls(launcher_is_native() ? 300 : 2000), "") << c.label;
    }
}

} // namespace
