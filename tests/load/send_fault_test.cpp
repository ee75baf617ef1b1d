// The platform layer's send under a client that stops reading: a send that
// gives up part-way must have taken exactly the bytes it reports, and must
// leave nothing behind that could reach the next connection.
#include "loopback.h"
#include "platform/net.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// Accepts one connection, waiting up to five seconds for it.
net_socket accept_one(net_socket listener)
{
    net_wait_entry entry = {listener, NET_READ, 0};
    int error = 0;
    if (net_wait(&entry, 1, 5000, &error) <= 0)
        return NET_INVALID_SOCKET;
    return net_accept(listener, &error);
}

// Sends header and body from offset, waiting up to wait_ms for room each
// time the socket is full; gives the offset reached.
std::size_t send_until_stalled(net_socket sock, const char *header, std::size_t header_len,
                               const unsigned char *body, std::size_t body_len, int wait_ms)
{
    std::size_t offset = 0;
    int error = 0;
    while (offset < header_len + body_len) {
        long n = net_send_parts(sock, header, header_len, body, body_len, offset, &error);
        if (n == NET_WOULD_BLOCK) {
            net_wait_entry entry = {sock, NET_WRITE, 0};
            if (net_wait(&entry, 1, wait_ms, &error) <= 0)
                break;
            continue;
        }
        if (n < 0)
            break;
        offset += static_cast<std::size_t>(n);
    }
    return offset;
}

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

    const char *failed_call = "";

    ASSERT_EQ(net_startup(&failed_call), 0) << failed_call;
    int port = 0;
    int error = 0;
    net_socket listener = net_listen_loopback(0, 8, &port, &error);
    ASSERT_NE(listener, NET_INVALID_SOCKET);

    // A client that reads nothing, behind a small window: the sends stall
    // and are given up after half a second without room.
    int stalled = connect_loopback(port, 4096);
    ASSERT_GE(stalled, 0);
    net_socket first = accept_one(listener);
    ASSERT_NE(first, NET_INVALID_SOCKET);
    std::size_t taken = send_until_stalled(first, "", 0, bytes, BODY_SIZE, 500);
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
    net_socket second = accept_one(listener);
    ASSERT_NE(second, NET_INVALID_SOCKET);
    std::string received;
    std::thread reading([&] { received = read_until_close(reader); });
    const char head[] = "head|";
    const std::size_t total = sizeof head - 1 + BODY_SIZE;
    std::size_t sent = send_until_stalled(second, head, sizeof head - 1, bytes, BODY_SIZE, 5000);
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
