// The serving loop when the wait itself fails: the launcher's poll() is
// made to fail (a preloaded stand-in, failing_poll.cpp) for a while, then
// works again.
#include "clients.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// CPU time (user and system) the process has used, in clock ticks.
long long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t end = text.rfind(')'); // the name may hold blanks
    if (end == std::string::npos)
        return -1;
    // After ") ": state, then fields 4 to 13; utime and stime are 14 and 15.
    const char *at = text.c_str() + end + 2;
    long long utime = 0;
    long long stime = 0;
    if (std::sscanf(at, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime,
                    &stime) != 2)
        return -1;
    return utime + stime;
}

// Bytes of a file; -1 when it is not there.
long long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// With every wait failing, the launcher says so once, with the reason,
// rests between tries (a few calls in seconds, not a spin) and uses next
// to no processor; once the wait works again, it serves as before.
TEST(WaitFailure, IsReportedOnceBackedOffAndOutlived)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "the stand-in poll() preloads into this build's own launcher only";
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string flag = dir.path + "/poll-fails";
    std::ofstream(flag).close();
    background_process server;
    int port = 0;
    ASSERT_TRUE(start_serving({"--no-open"}, &server, &port,
                              {std::string("LD_PRELOAD=") + PELLAX_FAILING_POLL,
                               "PELLAX_POLL_FAILS_WHILE=" + flag,
                               "ASAN_OPTIONS=verify_asan_link_order=0"}));
    ASSERT_TRUE(wait_until(10000, [&]() { return file_size(flag) > 0; }))
        << "the loop never waited";
    const long long cpu_before = cpu_ticks(server.pid);
    const long long calls_before = file_size(flag);
    const long long started = now_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const long long elapsed_ms = now_ms() - started;
    const long long cpu_ms = (cpu_ticks(server.pid) - cpu_before) * 1000 / sysconf(_SC_CLK_TCK);
    const long long calls = file_size(flag) - calls_before;
    ASSERT_GE(cpu_before, 0);
    // Rests of 100 ms growing to 1 s: some four calls in 2.5 s; a loop
    // that spun would make thousands.
    EXPECT_LE(calls, 8) << "failed waits in " << elapsed_ms << " ms";
    EXPECT_LT(cpu_ms * 10, elapsed_ms) << cpu_ms << " ms of processor in " << elapsed_ms;
    const std::string expected =
        std::string("waiting on the sockets failed: ") + std::strerror(ENOMEM) + "; trying again\n";
    EXPECT_EQ(read_file(server.err_path), expected);
    // The wait works again: the next try finds the client and answers it.
    ASSERT_EQ(unlink(flag.c_str()), 0);
    served_assets assets;
    ASSERT_TRUE(load_served_assets(&assets));
    http_reply reply = split_reply(fetch(port, "GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(reply.body == assets.page) << "body of " << reply.body.size() << " bytes";
    EXPECT_EQ(read_file(server.err_path), expected) << "said more than once";
    stop_running_server(&server);
}

} // namespace
