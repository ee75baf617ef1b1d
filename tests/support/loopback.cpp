#include "loopback.h"

#include "process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static struct sockaddr_in loopback_address(int port)
{
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int free_port(void)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(sock, reinterpret_cast<struct sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(sock);
    return port;
}

int connect_loopback(int port, int receive_buffer)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0)
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    struct sockaddr_in address = loopback_address(port);
    if (connect(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        close(sock);
        return -1;
    }
    // A server that stalls makes a test fail instead of hanging it.
    struct timeval limit = {20, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return sock;
}

int listen_on_free_port(int *port)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    if (sock < 0 || bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        listen(sock, 1) != 0 ||
        getsockname(sock, reinterpret_cast<struct sockaddr *>(&address), &length) != 0) {
        if (sock >= 0)
            close(sock);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return sock;
}

bool accepts_connections(int port)
{
    int sock = connect_loopback(port);
    if (sock < 0)
        return false;
    // Close without a word: the server drops silent connections.
    close(sock);
    return true;
}

bool wait_for_listener(int port, int timeout_ms)
{
    return wait_until(timeout_ms, [port]() { return accepts_connections(port); });
}

bool send_text(int sock, const std::string &text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(sock, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string read_until_close(int sock, int timeout_ms, bool *closed)
{
    std::string data;
    if (closed != nullptr)
        *closed = false;
    char chunk[65536];
    for (;;) {
        struct pollfd entry = {sock, POLLIN, 0};
        if (poll(&entry, 1, timeout_ms) <= 0)
            return data;
        ssize_t got = recv(sock, chunk, sizeof chunk, 0);
        if (got <= 0) {
            if (closed != nullptr)
                *closed = got == 0;
            return data;
        }
        data.append(chunk, static_cast<std::size_t>(got));
    }
}

bool peer_closed(int sock, int timeout_ms)
{
    bool closed = false;
    std::string extra = read_until_close(sock, timeout_ms, &closed);
    return closed && extra.empty();
}

http_reply split_reply(const std::string &raw)
{
    http_reply reply;
    std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        reply.header = raw;
        return reply;
    }
    reply.header = raw.substr(0, end + 4);
    reply.body = raw.substr(end + 4);
    return reply;
}

std::string fetch(int port, const std::string &request)
{
    int sock = connect_loopback(port);
    if (sock < 0)
        return "";
    std::string raw;
    if (send_text(sock, request))
        raw = read_until_close(sock);
    close(sock);
    return raw;
}

bool fetch_equals(int port, const std::string &request, const std::string &expected,
                  std::size_t *received)
{
    *received = 0;
    int sock = connect_loopback(port);
    if (sock < 0)
        return false;
    bool same = send_text(sock, request);
    bool closed = false;
    char chunk[65536];
    while (same) {
        struct pollfd entry = {sock, POLLIN, 0};
        if (poll(&entry, 1, 10000) <= 0)
            break;
        ssize_t got = recv(sock, chunk, sizeof chunk, 0);
        if (got <= 0) {
            closed = got == 0;
            break;
        }
        std::size_t count = static_cast<std::size_t>(got);
        same = *received + count <= expected.size() &&
               expected.compare(*received, count, chunk, count) == 0;
        *received += count;
    }
    close(sock);
    return same && closed && *received == expected.size();
}

std::string expected_header(const std::string &content_type, std::size_t length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(length) +
           "\r\nConnection: close\r\n\r\n";
}

std::string expected_skin_header(const std::string &content_type, std::size_t length,
                                 const std::string &etag)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(length) + "\r\nETag: " + etag +
           "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
}

std::string photo_etag(const std::string &path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return "";
    unsigned long long written = static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1000000000ull +
                                 static_cast<unsigned long long>(info.st_mtim.tv_nsec);
    return "\"p-" + std::to_string(info.st_size) + "-" + std::to_string(written) + "\"";
}

std::string etag_of(const std::string &raw)
{
    const std::string header = split_reply(raw).header;
    std::size_t at = header.find("\r\nETag: ");
    if (at == std::string::npos)
        return "";
    at += 8;
    return header.substr(at, header.find("\r\n", at) - at);
}
