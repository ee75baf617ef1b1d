// How far the peer has taken what was sent (net_read_delivery), on a real
// loopback connection whose client reads when the test says.
#include "platform/net.h"

#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits (up to timeout_ms) until sock is ready as wanted; gives the ready bits.
int ready_within(net_socket sock, int want, int timeout_ms)
{
    net_wait_entry entry = {sock, want, 0};
    int error = 0;
    return net_wait(&entry, 1, timeout_ms, &error) > 0 ? entry.ready : 0;
}

net_delivery delivery_of(net_socket sock)
{
    net_delivery delivery{~0ULL, true};
    EXPECT_EQ(net_read_delivery(sock, &delivery), 0) << "the system tells no delivery here";
    return delivery;
}

// The client reads nothing while the server hands the system all it takes
// and shuts its side; the count then grows only as the client reads, and
// the end is acknowledged only once the client has every byte: a window
// shut with nothing in flight and bytes still buffered is no end.
TEST(Delivery, GrowsAsThePeerReadsAndEndsOnlyWithEveryByteAcknowledged)
{
    const char *failed_call = "";
    ASSERT_EQ(net_startup(&failed_call), 0) << failed_call;
    int port = 0;
    int error = 0;
    net_socket listener = net_listen_loopback(0, 8, &port, &error);
    ASSERT_NE(listener, NET_INVALID_SOCKET) << error;
    int client = connect_loopback(port, 4096);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(ready_within(listener, NET_READ, 5000) & NET_READ);
    net_socket server = net_accept(listener, &error);
    ASSERT_NE(server, NET_INVALID_SOCKET) << error;

    const net_delivery fresh = delivery_of(server);
    EXPECT_EQ(fresh.taken, 0u) << "taken before anything was sent";
    EXPECT_FALSE(fresh.all_acknowledged) << "an open connection's end counted as acknowledged";

    const std::string body(1 << 20, 'x');
    std::size_t sent = 0;
    for (long got = 0; got != NET_WOULD_BLOCK && sent < body.size();) {
        got = net_send_parts(server, "", 0, body.data(), body.size(), sent, &error);
        ASSERT_TRUE(got > 0 || got == NET_WOULD_BLOCK) << error;
        if (got > 0)
            sent += static_cast<std::size_t>(got);
    }
    ASSERT_EQ(net_shutdown_send(server), 0);
    usleep(200 * 1000); // what the client's buffer takes is acknowledged
    const net_delivery stalled = delivery_of(server);
    EXPECT_LT(stalled.taken, sent) << "counted as taken while the client read nothing";
    EXPECT_FALSE(stalled.all_acknowledged) << "the end acknowledged with bytes still queued";

    // The client reads a part: the count grows, the end still waits.
    std::string part;
    char chunk[4096];
    while (part.size() < 64 * 1024) {
        ssize_t got = recv(client, chunk, sizeof chunk, 0);
        ASSERT_GT(got, 0);
        part.append(chunk, static_cast<std::size_t>(got));
    }
    net_delivery reading = stalled;
    EXPECT_TRUE(wait_until(5000, [&]() {
        reading = delivery_of(server);
        return reading.taken > stalled.taken;
    })) << "the count did not grow as the client read";
    EXPECT_FALSE(reading.all_acknowledged) << "the end acknowledged with bytes still queued";

    // The client reads the rest: everything, then the end, acknowledged.
    const std::string rest = read_until_close(client);
    EXPECT_EQ(part.size() + rest.size(), sent);
    net_delivery done = reading;
    EXPECT_TRUE(wait_until(5000, [&]() {
        done = delivery_of(server);
        return done.all_acknowledged;
    })) << "the end was never acknowledged";
    EXPECT_GE(done.taken, sent);

    close(client);
    net_close(server);
    net_close(listener);
}

} // namespace
