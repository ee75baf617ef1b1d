// The socket calls of the platform layer, on real loopback connections.
#include "platform/files.h"
#include "platform/net.h"

#include "file_folder.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A connected pair: the server side accepted by the platform layer, the
// client a plain socket.
struct connection {
    net_socket listener = NET_INVALID_SOCKET;
    net_socket server = NET_INVALID_SOCKET;
    int client = -1;
    int port = 0;
};

// Waits (up to timeout_ms) until sock is ready as wanted; gives the ready bits.
int wait_for(net_socket sock, int want, int timeout_ms)
{
    net_wait_entry entry = {sock, want, 0};
    int error = 0;
    return net_wait(&entry, 1, timeout_ms, &error) > 0 ? entry.ready : 0;
}

class Platform : public testing::Test {
protected:
    void SetUp() override
    {
        const char *failed_call = "";
        ASSERT_EQ(net_startup(&failed_call), 0) << failed_call;
        int error = 0;
        c.listener = net_listen_loopback(0, 8, &c.port, &error);
        ASSERT_NE(c.listener, NET_INVALID_SOCKET) << error;
        ASSERT_GT(c.port, 0);
    }
    void TearDown() override
    {
        if (c.client >= 0)
            close(c.client);
        if (c.server != NET_INVALID_SOCKET)
            net_close(c.server);
        net_close(c.listener);
    }
    // Connects a client (with a small receive buffer when asked) and accepts it.
    void open_connection(int receive_buffer = 0)
    {
        c.client = connect_loopback(c.port, receive_buffer);
        ASSERT_GE(c.client, 0);
        ASSERT_TRUE(wait_for(c.listener, NET_READ, 5000) & NET_READ);
        int error = 0;
        c.server = net_accept(c.listener, &error);
        ASSERT_NE(c.server, NET_INVALID_SOCKET) << error;
    }

    connection c;
};

TEST_F(Platform, AcceptGivesAReadyNonBlockingPrivateSocket)
{
    // Nothing pending: the accept says so at once instead of waiting.
    int error = -1;
    long long started_at = now_ms();
    EXPECT_EQ(net_accept(c.listener, &error), NET_INVALID_SOCKET);
    EXPECT_EQ(error, 0);
    EXPECT_LT(now_ms() - started_at, 1000);

    open_connection();
    int fd = static_cast<int>(c.server);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "a browser started later would inherit it";
    int nodelay = 0;
    socklen_t length = sizeof nodelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
    EXPECT_NE(nodelay, 0) << "small answers would wait for acknowledgements";
}

TEST_F(Platform, AcceptWithoutDescriptorsIsReportedAsSuch)
{
    c.client = connect_loopback(c.port);
    ASSERT_GE(c.client, 0);
    ASSERT_TRUE(wait_for(c.listener, NET_READ, 5000) & NET_READ);
    // The lowest free descriptor becomes the limit, so no new one fits.
    int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int error = 0;
    net_socket refused = net_accept(c.listener, &error);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(refused, NET_INVALID_SOCKET);
    EXPECT_TRUE(net_is_out_of_descriptors(error)) << "error " << error;
    EXPECT_FALSE(net_is_out_of_descriptors(0));
    EXPECT_FALSE(net_is_out_of_descriptors(ECONNABORTED));

    // With a descriptor free again, the same connection is taken.
    c.server = net_accept(c.listener, &error);
    EXPECT_NE(c.server, NET_INVALID_SOCKET);
}

TEST_F(Platform, ListeningOnATakenPortGivesTheSystemsReason)
{
    int error = 0;
    int port = 0;
    EXPECT_EQ(net_listen_loopback(c.port, 8, &port, &error), NET_INVALID_SOCKET);
    EXPECT_EQ(error, EADDRINUSE);
    char text[128];
    EXPECT_STREQ(net_error_text(error, text, sizeof text), "Address already in use");
    // Cut to fit, always terminated.
    char tiny[8];
    EXPECT_STREQ(net_error_text(error, tiny, sizeof tiny), "Address");
}

TEST_F(Platform, ReceiveNeverWaits)
{
    open_connection();
    char buffer[16];
    int error = 0;
    long long started_at = now_ms();
    EXPECT_EQ(net_receive(c.server, buffer, sizeof buffer, &error), NET_WOULD_BLOCK);
    EXPECT_LT(now_ms() - started_at, 1000);

    ASSERT_TRUE(send_text(c.client, "hello"));
    EXPECT_EQ(wait_for(c.server, NET_READ, 5000) & NET_READ, NET_READ);
    EXPECT_EQ(net_receive(c.server, buffer, sizeof buffer, &error), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    close(c.client);
    c.client = -1;
    EXPECT_EQ(wait_for(c.server, NET_READ, 5000) & NET_READ, NET_READ);
    EXPECT_EQ(net_receive(c.server, buffer, sizeof buffer, &error), 0);
}

TEST_F(Platform, SendStartsAtTheOffsetIntoHeaderAndBody)
{
    open_connection();
    struct offset_case {
        std::size_t offset;
        const char *expected;
    } cases[] = {
        {0, "head|body"}, {3, "d|body"}, {5, "body"}, {7, "dy"}, {8, "y"},
    };
    for (const offset_case &k : cases) {
        int error = 0;
        std::size_t left = std::strlen(k.expected);
        EXPECT_EQ(net_send_parts(c.server, "head|", 5, "body", 4, k.offset, &error),
                  static_cast<long>(left))
            << "offset " << k.offset;
        std::string got(left, '\0');
        EXPECT_EQ(recv(c.client, &got[0], left, MSG_WAITALL), static_cast<ssize_t>(left));
        EXPECT_EQ(got, k.expected) << "offset " << k.offset;
    }
    // After the shut the client reads the end of the stream, while the
    // server can still receive.
    EXPECT_EQ(net_shutdown_send(c.server), 0);
    char end;
    EXPECT_EQ(recv(c.client, &end, 1, 0), 0);
    ASSERT_TRUE(send_text(c.client, "late"));
    char late[8];
    int error = 0;
    EXPECT_EQ(wait_for(c.server, NET_READ, 5000) & NET_READ, NET_READ);
    EXPECT_EQ(net_receive(c.server, late, sizeof late, &error), 4);
}

// A body with no two equal neighbouring blocks, so that a misplaced piece shows.
std::string patterned_body(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; i++)
        body[i] = static_cast<char>((i * 2654435761u) >> 13);
    return body;
}

TEST_F(Platform, StalledReaderGetsPartialSendsThenWouldBlock)
{
    open_connection(4096);
    // Should a send wait after all, it gives up after 3 s, and the time
    // check below fails instead of the test hanging.
    struct timeval limit = {3, 0};
    ASSERT_EQ(setsockopt(static_cast<int>(c.server), SOL_SOCKET, SO_SNDTIMEO, &limit,
                         sizeof limit),
              0);
    const std::string header = "HEADER|";
    const std::string body = patterned_body(8u << 20);
    std::size_t offset = 0;
    long result = 0;
    int error = 0;
    long long started_at = now_ms();
    // The client reads nothing: the socket takes part of the answer, then
    // nothing more, and each call comes back at once.
    for (int calls = 0; calls < 1000; calls++) {
        result = net_send_parts(c.server, header.data(), header.size(), body.data(),
                                body.size(), offset, &error);
        if (result <= 0)
            break;
        offset += static_cast<std::size_t>(result);
    }
    EXPECT_EQ(result, NET_WOULD_BLOCK);
    EXPECT_GT(offset, 0u);
    EXPECT_LT(offset, body.size()) << "a stalled client took 8 MB";
    EXPECT_LT(now_ms() - started_at, 2000) << "a send waited for the stalled client";
    EXPECT_EQ(wait_for(c.server, NET_WRITE, 200), 0) << "still nothing fits";

#ifdef __linux__
    long unsent = 0;
    ASSERT_EQ(net_unsent_bytes(c.server, &unsent), 0);
    EXPECT_GT(unsent, 0) << "the stalled client cannot have acknowledged everything";
#endif

    // Once the client reads, the rest goes out from the offset reached, and
    // the stream is exactly header and body.
    std::string received;
    std::thread reader([&] { received = read_until_close(c.client); });
    const std::size_t total = header.size() + body.size();
    long long deadline_at = now_ms() + 30000;
    while (offset < total && now_ms() < deadline_at) {
        if (!(wait_for(c.server, NET_WRITE, 1000) & NET_WRITE))
            continue;
        result = net_send_parts(c.server, header.data(), header.size(), body.data(),
                                body.size(), offset, &error);
        if (result < 0 && result != NET_WOULD_BLOCK)
            break;
        if (result > 0)
            offset += static_cast<std::size_t>(result);
    }
    EXPECT_EQ(offset, total);
#ifdef __linux__
    // The client has read everything, so the queue empties.
    while (net_unsent_bytes(c.server, &unsent) == 0 && unsent > 0 && now_ms() < deadline_at)
        usleep(10000);
    EXPECT_EQ(unsent, 0);
#endif
    EXPECT_EQ(net_shutdown_send(c.server), 0);
    reader.join();
    EXPECT_EQ(received.size(), total);
    EXPECT_TRUE(received == header + body) << "the stream differs from header and body";
}

// SIGPIPE deliveries seen by the handler below.
volatile sig_atomic_t pipe_signals = 0;

void count_pipe_signal(int)
{
    pipe_signals = pipe_signals + 1;
}

TEST_F(Platform, StartupIgnoresSigpipe)
{
    struct sigaction current;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST_F(Platform, SendToAResetPeerFailsWithoutRaisingSigpipe)
{
    open_connection();
    // Not ignored for this check: the send itself must not raise it.
    struct sigaction counting = {};
    counting.sa_handler = count_pipe_signal;
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGPIPE, &counting, &saved), 0);
    pipe_signals = 0;

    struct linger hard = {1, 0};
    setsockopt(c.client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(c.client);
    c.client = -1;
    usleep(50000);
    // The first failure reports the reset, the later ones a broken pipe:
    // the case that raises the signal.
    static const char data[65536] = {};
    long results[4];
    int error = 0;
    for (long &result : results)
        result = net_send_parts(c.server, data, sizeof data, data, sizeof data, 0, &error);
    ASSERT_EQ(sigaction(SIGPIPE, &saved, nullptr), 0);
    EXPECT_EQ(results[3], -1);
    EXPECT_EQ(error, EPIPE);
    EXPECT_EQ(pipe_signals, 0) << "the send raised SIGPIPE";
}

TEST_F(Platform, WaitReportsOnlyWhatIsReady)
{
    open_connection();
    net_wait_entry entries[2] = {{c.server, NET_READ, -1}, {c.server, NET_WRITE, -1}};
    int error = 0;
    EXPECT_EQ(net_wait(entries, 2, 1000, &error), 1);
    EXPECT_EQ(entries[0].ready, 0) << "nothing to read yet";
    EXPECT_EQ(entries[1].ready, NET_WRITE);

    long long started_at = now_ms();
    EXPECT_EQ(net_wait(entries, 1, 300, &error), 0);
    long long waited_ms = now_ms() - started_at;
    EXPECT_GE(waited_ms, 250);
    EXPECT_LT(waited_ms, 3000);
}

} // namespace

namespace {

// A client connection from the platform layer: to a listener it is made,
// private and non-blocking, and carries bytes both ways; to a port where
// nothing listens the refusal shows at the first send once the wait says
// the socket is ready.
TEST_F(Platform, ConnectLoopbackReachesAListenerOrShowsTheRefusal)
{
    int error = 0;
    net_socket client = net_connect_loopback(c.port, &error);
    ASSERT_NE(client, NET_INVALID_SOCKET) << error;
    ASSERT_NE(wait_for(client, NET_WRITE, 5000) & NET_WRITE, 0) << "not connected";
    const int fd = static_cast<int>(client);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking";
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "inherited by child processes";
    ASSERT_NE(wait_for(c.listener, NET_READ, 5000), 0) << "no connection arrived";
    c.server = net_accept(c.listener, &error);
    ASSERT_NE(c.server, NET_INVALID_SOCKET) << error;
    EXPECT_EQ(net_send_parts(client, "ping", 4, "", 0, 0, &error), 4);
    char buffer[8];
    ASSERT_NE(wait_for(c.server, NET_READ, 5000), 0);
    EXPECT_EQ(net_receive(c.server, buffer, sizeof buffer, &error), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    net_close(client);

    // A port free a moment ago: the connection is refused.
    const int closed_port = free_port();
    client = net_connect_loopback(closed_port, &error);
    if (client == NET_INVALID_SOCKET) {
        EXPECT_EQ(error, ECONNREFUSED) << "refused at once, for another reason";
        return;
    }
    ASSERT_NE(wait_for(client, NET_WRITE, 5000), 0) << "the refusal was never reported";
    error = 0;
    EXPECT_EQ(net_send_parts(client, "ping", 4, "", 0, 0, &error), -1);
    EXPECT_EQ(error, ECONNREFUSED) << std::strerror(error);
    net_close(client);
}

} // namespace
