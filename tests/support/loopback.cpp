#include "loopback.h"

#include "process.h"
#include "version.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

// Binding to port 0 lets the system choose, and getsockname tells which port it took. The port is
// given up again on return, so it is not reserved for the caller; listen_on_free_port keeps its
// socket open instead.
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

// Sets the socket as setup says; gives false when the system refuses.
static bool set_up_client(int sock, const client_setup &setup)
{
    const struct timeval limit = {setup.limit_ms / 1000, (setup.limit_ms % 1000) * 1000};
    return (setup.receive_buffer <= 0 ||
            setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &setup.receive_buffer,
                       sizeof setup.receive_buffer) == 0) &&
           (setup.max_segment <= 0 ||
            setsockopt(sock, IPPROTO_TCP, TCP_MAXSEG, &setup.max_segment,
                       sizeof setup.max_segment) == 0) &&
           (setup.limit_ms <= 0 ||
            (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
             setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0));
}

int connect_client(int port, const client_setup &setup)
{
    int sock = socket(AF_INET, SOCK_STREAM | (setup.non_blocking ? SOCK_NONBLOCK : 0), 0);
    if (sock < 0)
        return -1;
    struct sockaddr_in address = loopback_address(port);
    if (!set_up_client(sock, setup) ||
        (connect(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 &&
         !(setup.non_blocking && errno == EINPROGRESS))) {
        const int reason = errno;
        close(sock);
        errno = reason;
        return -1;
    }
    return sock;
}

int local_port(int sock)
{
    struct sockaddr_in own;
    socklen_t length = sizeof own;
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&own), &length) != 0)
        return -1;
    return ntohs(own.sin_port);
}

int connect_loopback(int port, int receive_buffer)
{
    client_setup setup;
    setup.receive_buffer = receive_buffer;
    setup.limit_ms = 20000;
    return connect_client(port, setup);
}

int listen_on_free_port(int *port)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    // The checks run in order and stop at the first failure, so one exit serves them all and
    // closes the socket only if it was made.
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
        // send may take only part of the text, so the rest is offered again from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // test program.
        ssize_t n = send(sock, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool wait_input(int sock, long long timeout_ms)
{
    struct pollfd entry = {sock, POLLIN, 0};
    int ready;
    do
        ready = poll(&entry, 1, static_cast<int>(timeout_ms > 0 ? timeout_ms : 0));
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

bool receive_some(int sock, std::size_t capacity, read_outcome *outcome)
{
    char chunk[65536];
    ssize_t got = recv(sock, chunk, capacity < sizeof chunk ? capacity : sizeof chunk, 0);
    if (got > 0) {
        outcome->data.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    if (got == 0) {
        outcome->closed = true;
    } else {
        outcome->reset = true;
        outcome->error = errno;
    }
    return false;
}

read_outcome read_to_end(int sock, int idle_ms)
{
    read_outcome outcome;
    for (;;) {
        if (!wait_input(sock, idle_ms)) {
            outcome.timed_out = true;
            return outcome;
        }
        if (!receive_some(sock, 65536, &outcome))
            return outcome;
    }
}

std::string read_until_close(int sock, int timeout_ms, bool *closed)
{
    read_outcome outcome = read_to_end(sock, timeout_ms);
    if (closed != nullptr)
        *closed = outcome.closed;
    return outcome.data;
}

bool peer_closed(int sock, int timeout_ms)
{
    bool closed = false;
    std::string extra = read_until_close(sock, timeout_ms, &closed);
    // Any byte received before the end makes this false, even if the peer closed afterwards.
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
    // The 4 keeps the blank line with the header: "A: b\r\n\r\nhi" splits into "A: b\r\n\r\n" and
    // "hi". Without a blank line everything is header and the body stays empty.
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

// Compares each piece as it arrives and stops at the first difference, so the answer is never held
// in full. *received then tells how far it got, including the piece that differed.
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
        // The length is tested first: with 90 of 100 bytes received, a piece of 20 fails as too
        // long before any comparison.
        same = *received + count <= expected.size() &&
               expected.compare(*received, count, chunk, count) == 0;
        *received += count;
    }
    close(sock);
    // A matching but short answer fails on the count, and a full one fails if the server did not
    // close in order.
    return same && closed && *received == expected.size();
}

// Answers are compared byte for byte, so the order and spelling of these lines must match the
// server's exactly.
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

std::string texture_etag(const std::string &name)
{
    return std::string("\"t-") + PELLAX_VERSION + "-" + name + "\"";
}

// A number in the lower-case hex the photo tags write.
static std::string hex_of(unsigned long long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", value);
    return text;
}

// The serial number of drive Z: (the root, where the tests' files lie) as
// the Windows build's runner reports it: no Linux call tells it. Asked
// once, through the runner's own "vol" command ("... is 5A00-0000").
static unsigned long long wine_volume_serial()
{
    static unsigned long long serial = [] {
        const char *runner = std::getenv("PELLAX_RUNNER");
        const std::string command = std::string("\"") + (runner ? runner : "wine") +
                                    "\" cmd /c vol z: 2>/dev/null";
        std::FILE *pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return 0ull;
        char line[256];
        unsigned high = 0, low = 0;
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            const char *at = std::strstr(line, "Number is ");
            if (at != nullptr)
                std::sscanf(at + 10, "%x-%x", &high, &low);
        }
        pclose(pipe);
        return static_cast<unsigned long long>(high) << 16 | low;
    }();
    return serial;
}

std::string photo_etag(const std::string &path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return "";
    // Windows counts 100 ns steps from 1601, 11,644,473,600 s before 1970.
    const bool native = launcher_is_native();
    auto instant = [native](const struct timespec &at) {
        const unsigned long long seconds = static_cast<unsigned long long>(at.tv_sec);
        const unsigned long long nanoseconds = static_cast<unsigned long long>(at.tv_nsec);
        return native ? seconds * 1000000000ull + nanoseconds
                      : (seconds + 11644473600ull) * 10000000ull + nanoseconds / 100;
    };
    const unsigned long long device =
        native ? static_cast<unsigned long long>(info.st_dev) : wine_volume_serial();
    return "\"p-" + std::to_string(info.st_size) + "-" + std::to_string(instant(info.st_mtim)) +
           "-" + hex_of(instant(info.st_ctim)) + "-" + hex_of(device) + "-" +
           hex_of(static_cast<unsigned long long>(info.st_ino)) + "\"";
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

std::string expected_photo_header(const std::string &raw, std::size_t length)
{
    const std::string etag = etag_of(raw);
    const std::string prefix = "\"p-" + std::to_string(length) + "-";
    bool photo_form = etag.size() > prefix.size() + 1 && etag.compare(0, prefix.size(), prefix) == 0 &&
                      etag.back() == '"';
    // Then the write time in decimal and three hex numbers (the change
    // time, the device, the file's identity), each after a '-'.
    int parts = 1;
    bool digit_before = false;
    for (std::size_t i = prefix.size(); photo_form && i + 1 < etag.size(); i++) {
        const char c = etag[i];
        const bool digit = (c >= '0' && c <= '9') || (parts > 1 && c >= 'a' && c <= 'f');
        photo_form = digit || (c == '-' && digit_before);
        parts += c == '-' ? 1 : 0;
        digit_before = digit;
    }
    photo_form = photo_form && parts == 4 && digit_before;
    return expected_skin_header("image/jpeg", length, photo_form ? etag : "(a photo tag)");
}
