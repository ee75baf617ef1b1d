// The listen queue: handshakes that come while the server cannot accept
// wait in the system's queue instead of being dropped.
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Starts a non-blocking connect to 127.0.0.1:port; gives the socket, or -1.
int start_connect(int port)
{
    client_setup setup;
    setup.non_blocking = true;
    return connect_client(port, setup);
}

// How many of the sockets have finished their handshake within timeout_ms.
int connected_within(const std::vector<int> &socks, int timeout_ms)
{
    std::vector<struct pollfd> fds;
    for (int sock : socks)
        fds.push_back({sock, POLLOUT, 0});
    long long deadline = now_ms() + timeout_ms;
    int done = 0;
    while (done < static_cast<int>(fds.size()) && now_ms() < deadline) {
        poll(fds.data(), fds.size(), static_cast<int>(deadline - now_ms()));
        done = 0;
        for (const struct pollfd &fd : fds)
            done += (fd.revents & POLLOUT) ? 1 : 0;
    }
    return done;
}

// Closes the clients and ends the server, stopped or not, on every path.
struct burst_fixture {
    background_process server;
    std::vector<int> socks;
    ~burst_fixture()
    {
        for (int sock : socks)
            close(sock);
        stop_process(&server);
    }
};

TEST(ListenQueue, ABurstWaitsInTheQueueOfAStoppedServerAndIsAnswered)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "stops the server's own process with a signal";
    burst_fixture f;
    background_process &server = f.server;
    std::vector<int> &socks = f.socks;
    int port = 0;
    ASSERT_TRUE(start_serving({"--no-open"}, &server, &port));
    // Stopped, the server accepts nothing: only the queue holds the burst.
    ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
    const int burst = 200;
    for (int i = 0; i < burst; i++) {
        socks.push_back(start_connect(port));
        ASSERT_GE(socks.back(), 0);
    }
    // A handshake the queue has room for completes at once; a dropped one
    // is tried again only after a second.
    ASSERT_EQ(connected_within(socks, 900), burst) << "handshakes completed";
    for (int sock : socks)
        send(sock, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL);
    ASSERT_EQ(kill(server.pid, SIGCONT), 0);
    const std::string page = read_file(source_path("assets/index.html"));
    int whole = 0;
    for (int sock : socks) {
        fcntl(sock, F_SETFL, 0); // blocking again for the reads
        whole += split_reply(read_until_close(sock)).body == page ? 1 : 0;
    }
    EXPECT_EQ(whole, burst) << "clients that got the whole page";
    stop_running_server(&server);
}

} // namespace
