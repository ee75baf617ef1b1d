// A reader that stops pins little: every accepted socket's send buffer is
// bounded, so the system holds a few hundred KB of a stopped reader's
// answer, not megabytes of it (the capture is some 2.4 MB, which an
// unbounded buffer takes whole).
#include "clients.h"
#include "launcher_copy.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the system may hold for one accepted socket: the 128 KB asked for,
// doubled by Linux, with room for its bookkeeping.
const long MOST_QUEUED = 400 * 1024;

// The bytes queued on the launcher's side of the connection from the
// client port peer (sent and not acknowledged, or not yet sent), from
// /proc/net/tcp; -1 when there is no such connection.
long queued_towards(int port, int peer)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port &&
            std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) == peer)
            return std::stol(queues.substr(0, queues.find(':')), nullptr, 16);
    }
    return -1;
}


class SendBuffer : public LauncherCopyTest {};

TEST_F(SendBuffer, AStoppedReaderOfTheCaptureHasLittleOfItQueued)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "reads the socket table of Linux";
    ASSERT_NO_FATAL_FAILURE(serve());
    int reader = connect_small_window(port, 4096, 0);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(send_text(reader, IMAGE_REQUEST));
    const int peer = local_port(reader);
    // The queue grows until the socket refuses bytes; it has stopped once
    // two looks 200 ms apart see the same length.
    long last = -1;
    long queued = -1;
    const bool settled = wait_until(5000, [&]() {
        last = queued;
        queued = queued_towards(port, peer);
        return queued > 0 && queued == last;
    }, 200);
    close(reader);
    ASSERT_TRUE(settled) << "the queue did not settle (" << queued << " bytes)";
    EXPECT_LT(queued, MOST_QUEUED) << "a stopped reader has " << queued
                                   << " bytes of the capture ("
                                   << assets.image_answer.size() << ") queued";
}

} // namespace
