// What only the Windows build has to get right, run against the .exe.
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int START_TIMEOUT_MS = 30000;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A reason for "address in use" in the system's words or the launcher's own.
// None of the C runtime's errno texts reads like this, so a reason taken
// from errno (which Winsock does not set) fails here.
bool names_address_in_use(const std::string &reason)
{
    const std::string text = lower(reason);
    return text.find("address") != std::string::npos &&
           (text.find("in use") != std::string::npos || text.find("usage") != std::string::npos);
}

// A port already taken by another program: the start fails with status 1
// and the Winsock reason after "bind/listen: ". (A port taken by another
// launcher is joined instead: tests/server/second_start_test.cpp.)
TEST(WindowsBuild, PortInUseIsReportedWithTheWinsockReason)
{
    ASSERT_TRUE(launcher_writes_crlf()) << "this suite is for the Windows build";
    int port = 0;
    int blocker = listen_on_free_port(&port);
    ASSERT_GE(blocker, 0);

    process_result result =
        run_launcher({"--no-open", "--port", std::to_string(port)}, START_TIMEOUT_MS);
    close(blocker);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const std::string err = console_text(result.err);
    const std::string prefix = "bind/listen: ";
    ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
    const std::string reason = err.substr(prefix.size(), err.size() - prefix.size() - 1);
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line: " << err;
    EXPECT_TRUE(names_address_in_use(reason)) << err;
}

// The browser is opened with start "" "URL" through the command
// interpreter, where an unquoted "&" would end the command. Wine's start
// hands the URL to xdg-open on the host, so a stand-in opener first on PATH
// sees exactly what the default browser would be given.
class BrowserLaunch : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(launcher_writes_crlf()) << "this suite is for the Windows build";
        dir = scratch.path;
        ASSERT_FALSE(dir.empty());
        // Records its arguments and its pid, then hangs (as sleep, same pid).
        std::ofstream opener(dir + "/xdg-open");
        opener << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << calls()
               << "'; done\necho $$ > '" << opener_pid() << ".new'\nmv '" << opener_pid()
               << ".new' '" << opener_pid() << "'\nexec sleep 60\n";
        opener.close();
        ASSERT_EQ(chmod((dir + "/xdg-open").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        stop_process(&server);
        // The opener runs outside the launcher's process group.
        const int pid = std::atoi(read_file(opener_pid()).c_str());
        if (pid > 0)
            kill(pid, SIGKILL);
    }
    std::string calls() const { return dir + "/calls"; }
    std::string opener_pid() const { return dir + "/pid"; }

    temp_dir scratch;
    std::string dir;
    background_process server;
};

TEST_F(BrowserLaunch, StartHandsTheWholeUrlToTheBrowserWithoutHoldingUpServing)
{
    const char *path = std::getenv("PATH");
    int port = 0;
    ASSERT_TRUE(start_serving({"--quiet", "--theme", "dracula", "--skin=asphalt_01", "--fullscreen"},
                              &server, &port,
                              {"PATH=" + dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")}));

    // The interpreter and start take a while under Wine.
    wait_until(START_TIMEOUT_MS, [this]() { return !read_file(opener_pid()).empty(); }, 50);
    usleep(300000); // a second call, if any, would come by now
    const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                            "/?theme=dracula&skin=asphalt_01&fullscreen";
    EXPECT_EQ(read_file(calls()), url + "\n") << "called once, with the URL as one argument";

    // The opener still hangs, and the page is served all the same.
    const std::string page = read_file(source_path("assets/index.html"));
    long long started = now_ms();
    EXPECT_TRUE(split_reply(fetch(port, "GET / HTTP/1.1\r\n\r\n")).body == page);
    EXPECT_LT(now_ms() - started, 2000);
}

} // namespace
