// The socket helpers of the platform layer, on real loopback connections.
#include "platform.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connected pair: the server side accepted by the platform layer.
struct connection {
    net_socket listener = NET_INVALID_SOCKET;
    net_socket server = NET_INVALID_SOCKET;
    int client = -1;
};

connection open_connection(void)
{
    connection c;
    int port = 0;
    EXPECT_EQ(net_startup(), 0);
    c.listener = net_listen_loopback(0, 8, &port);
    EXPECT_NE(c.listener, NET_INVALID_SOCKET);
    EXPECT_GT(port, 0);
    c.client = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(c.client, reinterpret_cast<struct sockaddr *>(&address), sizeof address),
              0);
    c.server = net_accept(c.listener, 1000);
    EXPECT_NE(c.server, NET_INVALID_SOCKET);
    return c;
}

TEST(Platform, SendingToAVanishedPeerFailsWithoutEndingTheProcess)
{
    connection c = open_connection();
    // The client resets the connection; every later send must fail quietly
    // (no SIGPIPE, whose default action would end this test process).
    struct linger hard = {1, 0};
    setsockopt(c.client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(c.client);
    usleep(50000);
    static const char data[65536] = {};
    long results[4];
    for (long &result : results)
        result = net_send_pair(c.server, data, sizeof data, data, sizeof data);
    EXPECT_EQ(results[3], -1);
    net_close(c.server);
    net_close(c.listener);
}

TEST(Platform, GatherWriteSendsBothPartsInOrder)
{
    connection c = open_connection();
    EXPECT_EQ(net_send_pair(c.server, "head|", 5, "body", 4), 9);
    // After the shut, the client reads the end of the stream while the
    // server can still receive.
    net_shutdown_send(c.server);
    EXPECT_EQ(send(c.client, "late", 4, 0), 4);
    char late[8];
    EXPECT_EQ(net_receive(c.server, late, sizeof late), 4);
    std::string got;
    char chunk[64];
    ssize_t n;
    while ((n = recv(c.client, chunk, sizeof chunk, 0)) > 0)
        got.append(chunk, static_cast<std::size_t>(n));
    EXPECT_EQ(got, "head|body");
    close(c.client);
    net_close(c.server);
    net_close(c.listener);
}

} // namespace
