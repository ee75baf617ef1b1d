// The drain end to end: a reader of the capture whose window is shut at
// almost every look, and who has most of the system's send buffer still to
// read when the launcher has handed over its last byte and shut its side.
// One who reads on, however slowly, gets the whole answer and an orderly
// end, however long past the 10 s a drain may go without progress; one who
// stops is reset.
#include "clients.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// A drain whose client takes nothing for this long is reset.
const long long STALL_MS = 10000;
// The reader's receive buffer: small, so that a slow reader's window is
// shut whenever the launcher looks, yet not so small that the first 2 MB
// crawl in (a window of a few KB on loopback moves them at a few hundred
// KB a second, less on a busy machine).
const int RECEIVE_BUFFER = 16384;
// How often the slow reader reads, and how long its drain is to last at
// least: twice the limit, so that a rule that sees no progress in a window
// shut at every look resets it halfway.
const int READ_EVERY_MS = 125;
const long long SLOW_DRAIN_MS = 2 * STALL_MS;
// The kernel's number of the state after a shutdown of the sending side,
// before its end is acknowledged.
const int TCP_STATE_FIN_WAIT1 = 4;

// The launcher's side of a client's connection, as the system's table of
// TCP sockets shows it (the same for every build: Wine's sockets are the
// system's own).
struct server_side {
    int state = -1;   // the kernel's state number, or -1 when not found
    long queued = -1; // bytes the client has not acknowledged yet
};

server_side server_side_of(int port, int sock)
{
    char local[32];
    char remote[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::snprintf(remote, sizeof remote, "0100007F:%04X", local_port(sock));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    server_side side;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues;
        fields >> slot >> from >> to >> state >> queues;
        if (from == local && to == remote) {
            side.state = std::stoi(state, nullptr, 16);
            side.queued = std::stol(queues.substr(0, queues.find(':')), nullptr, 16);
            break;
        }
    }
    return side;
}

// What a reader saw of its drain.
struct drain_start {
    bool began = false; // the launcher shut its side with bytes still queued
    long long at = 0;   // when the reader saw it
    long queued = 0;    // bytes then still to come from the system
};

class DrainReaders : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(load_served_assets(&assets));
        ASSERT_TRUE(start_serving({"--no-open"}, &server, &port)) << "server did not listen";
    }
    void TearDown() override { stop_running_server(&server); }

    // Connects with a small window, asks for the capture and reads it as
    // it comes until the launcher has handed over its last byte and shut
    // its side (or 60 s have passed); what it read is in *got.
    drain_start read_until_drained(int sock, read_outcome *got)
    {
        drain_start start;
        EXPECT_TRUE(send_text(sock, IMAGE_REQUEST));
        const long long deadline = now_ms() + 60000;
        while (now_ms() < deadline) {
            const server_side side = server_side_of(port, sock);
            if (side.state == TCP_STATE_FIN_WAIT1) {
                start = drain_start{true, now_ms(), side.queued};
                break;
            }
            if (wait_input(sock, 1000) && !receive_some(sock, 65536, got))
                break;
        }
        return start;
    }

    served_assets assets;
    background_process server;
    int port = 0;
};

TEST_F(DrainReaders, ASlowReaderGetsTheWholeCaptureAndAnOrderlyEnd)
{
    int sock = connect_small_window(port, RECEIVE_BUFFER, 0);
    ASSERT_GE(sock, 0);
    read_outcome got;
    const drain_start start = read_until_drained(sock, &got);
    ASSERT_TRUE(start.began) << "the launcher never shut its side; read " << got.data.size();
    // The pace that makes what the system still holds last SLOW_DRAIN_MS:
    // some 1 KB a look for the 170-odd KB a Linux system holds.
    const long looks = static_cast<long>(SLOW_DRAIN_MS / READ_EVERY_MS);
    const std::size_t chunk = static_cast<std::size_t>(std::max(256L, start.queued / looks));
    while (wait_input(sock, 3 * STALL_MS) && receive_some(sock, chunk, &got))
        usleep(READ_EVERY_MS * 1000);
    const long long drained_ms = now_ms() - start.at;
    close(sock);
    EXPECT_FALSE(got.reset) << "reset after " << drained_ms << " ms of drain, with "
                            << got.data.size() << " of " << assets.image_answer.size()
                            << " bytes read";
    EXPECT_TRUE(got.closed) << "the answer did not end with the end of the stream";
    EXPECT_TRUE(got.data == assets.image_answer)
        << "got " << got.data.size() << " of " << assets.image_answer.size() << " bytes";
    if (!got.reset) {
        EXPECT_GT(drained_ms, STALL_MS + 1000)
            << "the drain (" << start.queued << " bytes at " << chunk
            << " a look) did not outlast the limit: the case shows nothing";
    }
}

TEST_F(DrainReaders, AReaderThatStopsIsResetAfterTheLimit)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "Wine tells no delivery count: a stopped reader is closed in order";
    int sock = connect_small_window(port, RECEIVE_BUFFER, 0);
    ASSERT_GE(sock, 0);
    read_outcome got;
    const drain_start start = read_until_drained(sock, &got);
    ASSERT_TRUE(start.began) << "the launcher never shut its side; read " << got.data.size();
    ASSERT_GT(start.queued, 0) << "nothing left for the reader to stop on";
    // It reads no more: the reset must come, and not before the limit.
    EXPECT_TRUE(reset_within(sock, static_cast<int>(3 * STALL_MS)))
        << "a reader that stopped was not reset";
    const long long reset_ms = now_ms() - start.at;
    close(sock);
    EXPECT_GE(reset_ms, STALL_MS - 1000) << "reset before the limit";
}

} // namespace
