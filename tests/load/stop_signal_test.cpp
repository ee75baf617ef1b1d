// A stop by a signal beside readers that have stopped and one that still
// reads: the launcher ends by the signal itself, leaves no connection of
// its own queued behind it, and the reader that reads gets its whole page.
#include "clients.h"
#include "launcher_copy.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Readers of the capture that stop at once.
const int STOPPED_READERS = 60;

// Sockets on 127.0.0.1:port, other than the listener, the ones in
// TIME_WAIT and the one talking to skip_peer: what the launcher's side
// still keeps of its connections (after its end, what the system keeps
// for it), from /proc/net/tcp.
int launcher_side_sockets(int port, int skip_peer)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const int local_port = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
        const int remote_port = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
        if (local_port == port && remote_port != skip_peer && state != "0A" && state != "06")
            count++;
    }
    return count;
}


// Waits up to timeout_ms for the process to end; gives true and its raw
// wait status (signal included) when it did, and forgets its pid.
bool wait_end(background_process *process, int timeout_ms, int *raw)
{
    const bool ended = wait_until(timeout_ms, [&]() {
        return waitpid(process->pid, raw, WNOHANG) == process->pid;
    }, 10);
    if (ended)
        process->pid = -1;
    return ended;
}

class StopSignal : public LauncherCopyTest {};

TEST_F(StopSignal, AStopResetsStoppedReadersAndLetsAReaderFinish)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "signals and the system's socket table of Linux";
    struct stop_case {
        const char *name;
        int signal_number;
    } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (const stop_case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(serve());
        std::vector<int> stopped;
        for (int i = 0; i < STOPPED_READERS; i++) {
            stopped.push_back(connect_small_window(port, 4096, 0));
            ASSERT_GE(stopped.back(), 0) << c.name;
            ASSERT_TRUE(send_text(stopped.back(), IMAGE_REQUEST)) << c.name;
        }
        ASSERT_TRUE(wait_until(5000, [&]() { return server_held_connections(port) == STOPPED_READERS; }))
            << c.name << ": the readers were not all taken in";
        // The page, read 1 KB every 30 ms: some 3.6 s for all of it, past
        // the stop, which comes once the others have taken nothing for 2 s
        // (well over the second after which they count as stopped).
        int reader = connect_small_window(port, 4096, 0);
        ASSERT_GE(reader, 0) << c.name;
        ASSERT_TRUE(send_text(reader, PAGE_REQUEST)) << c.name;
        read_outcome page;
        std::thread reading([&]() { page = read_slowly(reader, 1024, 30, 1 << 30, 5000); });
        usleep(2000 * 1000);
        ASSERT_EQ(kill(server.pid, c.signal_number), 0) << c.name;
        int status = 0;
        const bool ended = wait_end(&server, 5000, &status);
        usleep(1000 * 1000);
        const int left = launcher_side_sockets(port, local_port(reader));
        reading.join();
        close(reader);
        close_all(stopped);
        ASSERT_TRUE(ended) << c.name << ": the launcher did not end";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
            << c.name << ": the launcher ended with status " << status << ", not by the signal";
        EXPECT_EQ(left, 0) << c.name << ": sockets of the launcher stayed a second after its end";
        EXPECT_TRUE(page.data == assets.page_answer && page.closed)
            << c.name << ": the reader got " << page.data.size() << " of "
            << assets.page_answer.size() << " bytes" << (page.reset ? " and a reset" : "");
        stop_process(&server);
    }
}

} // namespace
