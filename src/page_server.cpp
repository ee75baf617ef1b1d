#include "page_server.h"

#include "assets.h"
#include "platform.h"

#include <cstdio>
#include <cstring>

// At most this many accepted connections wait for their first bytes.
static const int MAX_WAITING = 16;
// A connection that sends nothing for this long is closed unanswered.
static const int SILENCE_LIMIT_MS = 5000;
// A send that makes no progress for this long ends its connection.
static const int SEND_TIMEOUT_MS = 10000;
// After an answer, what the client still sends is read and dropped for at
// most this long, so that closing does not reset the connection and cut
// the answer short.
static const int DRAIN_LIMIT_MS = 2000;
// At most this many answered connections drain alongside the serving.
static const int MAX_DRAINING = 32;

page_answer route_request(const char *request)
{
    if (std::strstr(request, "screenshot.png") != nullptr)
        return page_answer{SCREENSHOT_PNG_TYPE, SCREENSHOT_PNG, SCREENSHOT_PNG_LEN};
    return page_answer{INDEX_HTML_TYPE, INDEX_HTML, INDEX_HTML_LEN};
}

std::size_t format_response_header(const page_answer *answer, char *buffer,
                                   std::size_t capacity)
{
    int length = std::snprintf(buffer, capacity,
                               "HTTP/1.1 200 OK\r\nContent-Type: %s\r\n"
                               "Content-Length: %u\r\nConnection: close\r\n\r\n",
                               answer->content_type,
                               static_cast<unsigned>(answer->length));
    if (length < 0 || static_cast<std::size_t>(length) >= capacity)
        return 0;
    return static_cast<std::size_t>(length);
}

void format_launch_url(const launch_options *options, int port, char *buffer,
                       std::size_t capacity)
{
    std::snprintf(buffer, capacity, "http://127.0.0.1:%d/?theme=%s&skin=%s%s", port,
                  options->theme, options->skin,
                  options->fullscreen ? "&fullscreen" : "");
}

// Sends length bytes, stopping at the first failed send.
static void send_all(net_socket sock, const unsigned char *bytes, std::size_t length)
{
    std::size_t sent = 0;
    while (sent < length) {
        long n = net_send_pair(sock, bytes + sent, length - sent, nullptr, 0);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

// Sends header and body; the first write carries both, so the header never
// waits alone for an acknowledgement.
static void send_answer(net_socket sock, const char *header, std::size_t header_len,
                        const page_answer *answer)
{
    std::size_t sent = 0;
    while (sent < header_len) {
        long n = net_send_pair(sock, header + sent, header_len - sent, answer->body,
                               answer->length);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
    sent -= header_len;
    send_all(sock, answer->body + sent, answer->length - sent);
}

// Receives once and answers a connection whose first bytes have arrived,
// then shuts its sending side. Gives false when the client sent nothing and
// the connection was closed unanswered.
static bool answer_connection(net_socket sock, char *request, std::size_t capacity)
{
    long got = net_receive(sock, request, capacity - 1);
    if (got <= 0) {
        net_close(sock);
        return false;
    }
    request[got] = '\0';
    page_answer answer = route_request(request);
    char header[256];
    std::size_t header_len = format_response_header(&answer, header, sizeof header);
    send_answer(sock, header, header_len, &answer);
    net_shutdown_send(sock);
    return true;
}

// A connection the loop is watching, with the time by which it must be done.
struct tracked_connection {
    net_socket sock;
    long long deadline_ms;
};

// Fixed-size list of tracked connections, kept in the order they joined, so
// the first entry always has the earliest deadline.
template <int Capacity>
struct connection_list {
    tracked_connection items[Capacity];
    int count = 0;

    bool full() const { return count == Capacity; }
    void add(net_socket sock, long long deadline_ms) { items[count++] = {sock, deadline_ms}; }
    void drop_first()
    {
        std::memmove(items, items + 1, sizeof items[0] * static_cast<std::size_t>(count - 1));
        count--;
    }
};

// Reads and discards what a client still sends after its answer. Gives true
// when the client has closed (or the connection failed).
static bool discard_input(net_socket sock)
{
    static char discard[16384];
    return net_receive(sock, discard, sizeof discard) <= 0;
}

// Drains one answered connection right here, until its client closes or
// the deadline passes, then closes it.
static void drain_in_place(net_socket sock, long long deadline_ms)
{
    for (;;) {
        long long left = deadline_ms - monotonic_ms();
        net_wait_entry entry = {sock, 0};
        if (left <= 0 || net_wait_readable(&entry, 1, static_cast<int>(left)) <= 0 ||
            discard_input(sock))
            break;
    }
    net_close(sock);
}

// Serves forever, one answer at a time.
//
// Accepted connections wait until their first bytes arrive, so one that
// says nothing (browsers open spare ones) never holds up one that does.
// Answered connections are drained until their client closes: closing with
// unread input would reset the connection and cut the answer short. Both
// kinds are watched in one wait with the listener, so neither delays the
// next answer.
[[noreturn]] static void serve_requests(net_socket listener, char *request,
                                        std::size_t capacity)
{
    connection_list<MAX_WAITING> waiting;
    connection_list<MAX_DRAINING> draining;
    for (;;) {
        net_wait_entry entries[1 + MAX_WAITING + MAX_DRAINING];
        int count = 0;
        entries[count++].sock = listener;
        for (int i = 0; i < waiting.count; i++)
            entries[count++].sock = waiting.items[i].sock;
        for (int i = 0; i < draining.count; i++)
            entries[count++].sock = draining.items[i].sock;

        long long earliest = -1;
        if (waiting.count > 0)
            earliest = waiting.items[0].deadline_ms;
        if (draining.count > 0 && (earliest < 0 || draining.items[0].deadline_ms < earliest))
            earliest = draining.items[0].deadline_ms;
        int timeout = -1;
        if (earliest >= 0) {
            long long left = earliest - monotonic_ms();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        if (net_wait_readable(entries, count, timeout) < 0)
            continue;
        long long now = monotonic_ms();

        const net_wait_entry *drain_entries = entries + 1 + waiting.count;
        int kept = 0;
        for (int i = 0; i < draining.count; i++) {
            tracked_connection c = draining.items[i];
            if ((drain_entries[i].readable && discard_input(c.sock)) || now >= c.deadline_ms)
                net_close(c.sock);
            else
                draining.items[kept++] = c;
        }
        draining.count = kept;

        // Answer in accept order; keep the silent ones that still have time.
        kept = 0;
        for (int i = 0; i < waiting.count; i++) {
            tracked_connection c = waiting.items[i];
            if (entries[1 + i].readable) {
                if (!answer_connection(c.sock, request, capacity))
                    continue;
                long long drain_deadline = monotonic_ms() + DRAIN_LIMIT_MS;
                if (draining.full())
                    drain_in_place(c.sock, drain_deadline);
                else
                    draining.add(c.sock, drain_deadline);
            } else if (now >= c.deadline_ms) {
                net_close(c.sock);
            } else {
                waiting.items[kept++] = c;
            }
        }
        waiting.count = kept;

        if (entries[0].readable) {
            net_socket sock = net_accept(listener, SEND_TIMEOUT_MS);
            if (sock == NET_INVALID_SOCKET)
                continue;
            if (waiting.full()) {
                // Full of silent connections: the oldest makes room, so new
                // clients are never locked out by idle ones.
                net_close(waiting.items[0].sock);
                waiting.drop_first();
            }
            waiting.add(sock, monotonic_ms() + SILENCE_LIMIT_MS);
        }
    }
}

int run_page_server(const launch_options *options)
{
    if (net_startup() != 0) {
        std::fputs("WSAStartup failed\n", stderr);
        return 1;
    }
    int port = 0;
    net_socket listener = net_listen_loopback(options->port, 8, &port);
    if (listener == NET_INVALID_SOCKET) {
        net_report_error("bind/listen");
        return 1;
    }
    char launch_url[256];
    format_launch_url(options, port, launch_url, sizeof launch_url);
    if (!options->quiet)
        std::printf("Marrowvale Player theme=%s geometry=%s fullscreen=%d %s\n"
                    "(Ctrl-C to stop)\n",
                    options->theme, options->geometry, options->fullscreen, launch_url);
    std::fflush(stdout);
    if (options->open_browser)
        launch_browser(launch_url);
    static char request[2048];
    serve_requests(listener, request, sizeof request);
}
