// The browser opener outlives the launcher and stays out of its console.
//
// A stand-in opener named xdg-open, first on PATH, takes the place of the
// real one. On Linux the launcher runs it; under Wine the chain of cmd,
// start and winebrowser ends in it on the host.
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The text the stand-in writes to each of its standard streams.
const char OPENER_OUT[] = "opener's standard output";
const char OPENER_ERR[] = "opener's standard error";

class BrowserOpener : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path.empty()); }
    void TearDown() override
    {
        stop_process(&server);
        if (opener_pid() > 0)
            kill(opener_pid(), SIGKILL);
    }
    // Writes the stand-in opener: it speaks on both streams, records its
    // pid, and then runs the commands of tail.
    void write_opener(const std::string &tail)
    {
        const std::string pid_file = dir.path + "/pid";
        std::ofstream opener(dir.path + "/xdg-open");
        opener << "#!/bin/sh\necho \"" << OPENER_OUT << "\"\necho \"" << OPENER_ERR
               << "\" >&2\necho $$ > '" << pid_file << ".new'\nmv '" << pid_file << ".new' '"
               << pid_file << "'\n"
               << tail;
        opener.close();
        ASSERT_EQ(chmod((dir.path + "/xdg-open").c_str(), 0755), 0);
    }
    // Starts a launcher that opens the browser, with the stand-in first on
    // PATH, and waits until the stand-in has recorded its pid.
    void start_with_opener()
    {
        const char *path = std::getenv("PATH");
        int port = 0;
        ASSERT_TRUE(start_serving({}, &server, &port,
                                  {"PATH=" + dir.path + ":" + (path ? path : "/usr/bin:/bin")}));
        ASSERT_TRUE(wait_until(LAUNCHER_START_TIMEOUT_MS, [this]() { return opener_pid() > 0; }))
            << "the opener was not started";
    }
    pid_t opener_pid() const { return std::atoi(read_file(dir.path + "/pid").c_str()); }
    // True when one of the launcher's streams holds the stand-in's output.
    // Under Wine every host process that Wine starts, the stand-in too,
    // writes its standard error to the one that Wine itself was given, on
    // the Windows side of the chain out of reach; only standard output is
    // checked there.
    bool opener_output_reached_launcher() const
    {
        const std::string out = read_file(server.out_path);
        const std::string err = launcher_is_native() ? read_file(server.err_path) : "";
        return out.find(OPENER_OUT) != std::string::npos ||
               out.find(OPENER_ERR) != std::string::npos ||
               err.find(OPENER_OUT) != std::string::npos ||
               err.find(OPENER_ERR) != std::string::npos;
    }

    temp_dir dir;
    background_process server;
};

// Ctrl-C in the launcher's terminal sends SIGINT to its foreground process
// group; a closed terminal sends SIGHUP. Either ends the launcher, never
// the browser it started, which here stays in the foreground of the
// stand-in, as a browser started for the first time does.
TEST_F(BrowserOpener, SurvivesSignalsToTheLaunchersProcessGroupAndStaysSilent)
{
    for (int signal_number : {SIGINT, SIGHUP}) {
        const char *name = signal_number == SIGINT ? "SIGINT" : "SIGHUP";
        std::remove((dir.path + "/pid").c_str());
        write_opener("exec sleep 60\n");
        start_with_opener();
        if (HasFatalFailure())
            return;
        const pid_t opener = opener_pid();
        ASSERT_TRUE(alive(opener)) << name;

        ASSERT_EQ(kill(-server.pid, signal_number), 0) << name;
        int status = 0;
        EXPECT_TRUE(wait_exit(&server, LAUNCHER_START_TIMEOUT_MS, &status))
            << name << " did not end the launcher";
        // A signal that reached the opener ends it at once.
        EXPECT_FALSE(wait_until(500, [opener]() { return !alive(opener); }))
            << name << " to the launcher's process group ended the browser";
        EXPECT_FALSE(opener_output_reached_launcher())
            << name << ": the browser's messages reached the launcher's console:\n"
            << read_file(server.out_path) << read_file(server.err_path);
        kill(opener, SIGKILL);
        stop_process(&server);
    }
}

// The launcher never waits for the opener, yet leaves no zombie once the
// opener has ended: checked after the opener is gone, since a zombie only
// appears then.
TEST_F(BrowserOpener, EndedOpenerLeavesNoZombie)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "the Windows build starts the browser through start, not fork";
    write_opener("exit 0\n");
    start_with_opener();
    if (HasFatalFailure())
        return;
    const pid_t opener = opener_pid();
    EXPECT_TRUE(wait_until(LAUNCHER_START_TIMEOUT_MS, [opener]() { return !alive(opener); }))
        << "the stand-in opener did not end";
    EXPECT_EQ(zombie_children(server.pid), std::vector<pid_t>{})
        << "the launcher left a child unreaped";
}

// Where the opener cannot be started at all, the launcher says so once on
// standard error with the URL to open by hand, and serves on with its
// banner as ever; an opener that starts is not spoken of, whatever it
// does then.
TEST_F(BrowserOpener, AnOpenerThatCannotStartIsSaidOnceWithTheURL)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "the Windows build hands the URL to start, whose failure comes later";
    struct opener_case {
        const char *what;
        const char *opener;  // the stand-in's script, or null for none on PATH
        mode_t mode;
        int reason;          // the system's error for the start, or 0 when it starts
    } cases[] = {
        {"no opener on PATH", nullptr, 0, ENOENT},
        {"an opener that may not be run", "#!/bin/sh\n", 0644, EACCES},
        {"an opener that starts and fails", "#!/bin/sh\nexit 3\n", 0755, 0},
    };
    for (const opener_case &c : cases) {
        temp_dir path_dir;
        ASSERT_FALSE(path_dir.path.empty());
        if (c.opener != nullptr) {
            std::ofstream(path_dir.path + "/xdg-open") << c.opener;
            ASSERT_EQ(chmod((path_dir.path + "/xdg-open").c_str(), c.mode), 0) << c.what;
        }
        int port = 0;
        ASSERT_TRUE(start_serving({"--skin", "gravel"}, &server, &port,
                                  {"PATH=" + path_dir.path}))
            << c.what;
        // The page answered: the loop runs, so the browser's start is over.
        EXPECT_NE(fetch(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("200 OK"),
                  std::string::npos)
            << c.what;
        const std::string url =
            "http://127.0.0.1:" + std::to_string(port) + "/?theme=github-dark&skin=gravel";
        const std::string said = c.reason == 0 ? ""
                                               : "no browser started (" +
                                                     std::string(std::strerror(c.reason)) +
                                                     "); open " + url + " by hand\n";
        EXPECT_EQ(read_file(server.err_path), said) << c.what;
        EXPECT_EQ(read_file(server.out_path),
                  "Marrowvale Player theme=github-dark geometry=1600x1100 fullscreen=0 " + url +
                      "\n(Ctrl-C to stop)\n")
            << c.what;
        stop_process(&server);
    }
}

} // namespace
