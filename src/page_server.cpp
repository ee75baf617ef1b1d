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

// Receives once and answers a connection whose first bytes have arrived.
static void answer_connection(net_socket sock, char *request, std::size_t capacity)
{
    long got = net_receive(sock, request, capacity - 1);
    if (got <= 0) {
        net_close(sock);
        return;
    }
    request[got] = '\0';
    page_answer answer = route_request(request);
    char header[256];
    std::size_t header_len = format_response_header(&answer, header, sizeof header);
    send_answer(sock, header, header_len, &answer);
    net_close_after_drain(sock, DRAIN_LIMIT_MS);
}

struct waiting_connection {
    net_socket sock;
    long long accepted_ms;
};

// Serves forever, one answer at a time. Accepted connections wait here until
// their first bytes arrive, so a connection that says nothing (browsers open
// spare ones) never holds up the one that does.
[[noreturn]] static void serve_requests(net_socket listener, char *request,
                                        std::size_t capacity)
{
    waiting_connection waiting[MAX_WAITING];
    int count = 0;
    for (;;) {
        net_wait_entry entries[MAX_WAITING + 1];
        entries[0].sock = listener;
        for (int i = 0; i < count; i++)
            entries[i + 1].sock = waiting[i].sock;
        int timeout = -1;
        if (count > 0) {
            long long left = waiting[0].accepted_ms + SILENCE_LIMIT_MS - monotonic_ms();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        if (net_wait_readable(entries, count + 1, timeout) < 0)
            continue;

        // Answer in accept order; keep the silent ones that still have time.
        long long now = monotonic_ms();
        int kept = 0;
        for (int i = 0; i < count; i++) {
            if (entries[i + 1].readable)
                answer_connection(waiting[i].sock, request, capacity);
            else if (now - waiting[i].accepted_ms >= SILENCE_LIMIT_MS)
                net_close(waiting[i].sock);
            else
                waiting[kept++] = waiting[i];
        }
        count = kept;

        if (entries[0].readable) {
            net_socket sock = net_accept(listener, SEND_TIMEOUT_MS);
            if (sock == NET_INVALID_SOCKET)
                continue;
            if (count == MAX_WAITING) {
                // Full of silent connections: the oldest makes room, so new
                // clients are never locked out by idle ones.
                net_close(waiting[0].sock);
                std::memmove(waiting, waiting + 1, sizeof waiting[0] * (MAX_WAITING - 1));
                count--;
            }
            waiting[count].sock = sock;
            waiting[count].accepted_ms = monotonic_ms();
            count++;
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
