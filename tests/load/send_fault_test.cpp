// The platform layer's send under a client that stops reading: a send that
// gives up part-way must have taken exactly the bytes it reports, and must
// leave nothing behind that could reach the next connection.
#include "loopback.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

const std::size_t BODY_SIZE = 8u << 20; // well past any socket buffer

TEST(SendFault, AStalledSendLeavesNothingForTheNextConnection)
{
    // A read-only body, as the server's assets are, with no two equal
    // neighbouring blocks, so that a misplaced piece shows.
    void *memory = mmap(nullptr, BODY_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    unsigned char *bytes = static_cast<unsigned char *>(memory);
    for (std::size_t i = 0; i < BODY_SIZE; i++)
        bytes[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    ASSERT_EQ(mprotect(memory, BODY_SIZE, PROT_READ), 0);
    const std::string body(reinterpret_cast<const char *>(bytes), BODY_SIZE);

    ASSERT_EQ(net_startup(), 0);
    int port = 0;
    net_socket listener = net_listen_loopback(0, 8, &port);
    ASSERT_NE(listener, NET_INVALID_SOCKET);

    // A client that reads nothing, behind a small window: the sends stall
    // and give up after the half-second limit.
    int stalled = connect_loopback(port, 4096);
    ASSERT_GE(stalled, 0);
    net_socket first = net_accept(listener, 500);
    ASSERT_NE(first, NET_INVALID_SOCKET);
    std::size_t taken = 0;
    while (taken < BODY_SIZE) {
        long n = net_send_pair(first, bytes + taken, BODY_SIZE - taken, nullptr, 0);
        if (n <= 0)
            break;
        taken += static_cast<std::size_t>(n);
    }
    ASSERT_LT(taken, BODY_SIZE) << "the stalled client took the whole body";
    net_shutdown_send(first);
    // What arrives is exactly what the sends reported taken.
    std::string arrived = read_until_close(stalled);
    EXPECT_EQ(arrived.size(), taken);
    EXPECT_TRUE(arrived == body.substr(0, taken)) << "the stalled stream differs";
    close(stalled);
    net_close(first);

    // The next connection gets a header and the whole body, and nothing else.
    int reader = connect_loopback(port);
    ASSERT_GE(reader, 0);
    net_socket second = net_accept(listener, 5000);
    ASSERT_NE(second, NET_INVALID_SOCKET);
    std::string received;
    std::thread reading([&] { received = read_until_close(reader); });
    const char head[] = "head|";
    std::size_t sent = 0;
    const std::size_t total = sizeof head - 1 + BODY_SIZE;
    while (sent < total) {
        long n = sent < sizeof head - 1
                     ? net_send_pair(second, head + sent, sizeof head - 1 - sent, bytes, BODY_SIZE)
                     : net_send_pair(second, bytes + (sent - (sizeof head - 1)), total - sent,
                                     nullptr, 0);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(sent, total);
    net_shutdown_send(second);
    reading.join();
    EXPECT_EQ(received.size(), total);
    EXPECT_TRUE(received == std::string(head) + body) << "the next stream differs";
    close(reader);
    net_close(second);
    net_close(listener);
    munmap(memory, BODY_SIZE);
}

} // namespace
