// A second start's probe of what listens on its port.
#include "launch/running_launcher.h"

#include "content/assets.h"
#include "platform/clock.h"
#include "platform/net.h"

#include <cstdio>
#include <cstring>

// What the answer must begin with.
static const char STATUS_LINE[] = "HTTP/1.1 200 OK\r\n";

// What has arrived of the answer so far, checked as it comes.
struct answer_check {
    char header[512];           // the header, until its blank line has come
    std::size_t header_length;
    bool header_done;
    std::size_t body_matched;   // bytes of the page matched so far
    bool differs;               // something else than the page has come
};

// The probe's socket and when it must be done, by its clock.
struct probe {
    net_socket sock;
    long long deadline_at;
    long long (*now_ms)(void);
};

// Waits until the socket is ready as wanted or the deadline passes; true
// when it is ready (an error pending counts, and shows at the next call).
static bool wait_for(const probe *p, int want)
{
    long long left_ms = p->deadline_at - p->now_ms();
    if (left_ms <= 0)
        return false;
    net_wait_entry entry = {p->sock, want, 0};
    int error = 0; // why a wait failed does not matter: the probe has failed
    return net_wait(&entry, 1, static_cast<int>(left_ms), &error) > 0 &&
           (entry.ready & want) != 0;
}

// Sends the whole request before the deadline; true when it went out.
static bool send_request(const probe *p, const char *request, std::size_t length)
{
    std::size_t sent = 0;
    while (sent < length) {
        if (!wait_for(p, NET_WRITE))
            return false;
        int error = 0; // why a send failed does not matter: the probe has failed
        long taken = net_send_parts(p->sock, request, length, "", 0, sent, &error);
        if (taken == -1)
            return false;
        if (taken > 0)
            sent += static_cast<std::size_t>(taken);
    }
    return true;
}

// Takes the next bytes of the body: they must continue the page.
static void check_body(answer_check *check, const char *bytes, std::size_t length)
{
    if (length > INDEX_HTML_LEN - check->body_matched ||
        std::memcmp(bytes, INDEX_HTML + check->body_matched, length) != 0) {
        check->differs = true;
        return;
    }
    check->body_matched += length;
}

// Takes the next bytes of the answer: the header up to its blank line,
// which must open with the status line, then the body.
static void check_answer(answer_check *check, const char *bytes, std::size_t length)
{
    if (check->header_done) {
        check_body(check, bytes, length);
        return;
    }
    std::size_t room = sizeof check->header - 1 - check->header_length;
    std::size_t taken = length < room ? length : room;
    std::memcpy(check->header + check->header_length, bytes, taken);
    check->header[check->header_length + taken] = '\0';
    const char *blank = std::strstr(check->header, "\r\n\r\n");
    if (blank == nullptr) {
        check->header_length += taken;
        check->differs = taken == room; // no header is that long
        return;
    }
    std::size_t header_end = static_cast<std::size_t>(blank - check->header) + 4;
    check->header_done = true;
    check->differs = std::strncmp(check->header, STATUS_LINE, sizeof STATUS_LINE - 1) != 0;
    std::size_t used = header_end - check->header_length;
    check->header_length = header_end;
    if (!check->differs)
        check_body(check, bytes + used, length - used);
}

// Reads the answer until the peer closes, something else than the page
// comes, or the deadline passes; true for the page, whole, then the end.
static bool read_page_answer(const probe *p)
{
    answer_check check = {};
    char buffer[4096];
    while (!check.differs && wait_for(p, NET_READ)) {
        int error = 0; // why a receive failed does not matter: the probe has failed
        long got = net_receive(p->sock, buffer, sizeof buffer, &error);
        if (got == 0)
            return check.header_done && check.body_matched == INDEX_HTML_LEN;
        if (got == -1)
            return false;
        if (got > 0)
            check_answer(&check, buffer, static_cast<std::size_t>(got));
    }
    return false;
}

bool running_launcher_serves_port(int port)
{
    return running_launcher_serves_port_by(port, clock_monotonic_ms);
}

bool running_launcher_serves_port_by(int port, long long (*now_ms)(void))
{
    probe p = {NET_INVALID_SOCKET, now_ms() + RUNNING_LAUNCHER_ANSWER_LIMIT_MS, now_ms};
    int error = 0; // why no connection was made does not matter: no launcher is there
    p.sock = net_connect_loopback(port, &error);
    if (p.sock == NET_INVALID_SOCKET)
        return false;
    char request[128];
    int length = std::snprintf(request, sizeof request,
                               "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n",
                               port);
    bool serves = length > 0 && static_cast<std::size_t>(length) < sizeof request &&
                  send_request(&p, request, static_cast<std::size_t>(length)) &&
                  read_page_answer(&p);
    net_close(p.sock);
    return serves;
}
