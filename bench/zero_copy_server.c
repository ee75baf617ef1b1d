/* The least a server can do per request without copying the body, as the
 * second yardstick of bench/run.sh beside minimal_server.c: accept, one
 * receive, the header sent with MSG_MORE (so that it leaves in one segment
 * with the body's start), the body by sendfile from the open file, whose
 * pages stay in the page cache, close. One thread, blocking, no keep-alive,
 * no limits of any kind. It routes as the launcher does: "screenshot.png" in
 * the request gives the capture, anything else the page.
 *
 * usage: zero_copy_server PAGE CAPTURE [PORT]   (PORT 0 or absent: any free
 * port; the first line of output is "http://127.0.0.1:PORT/")
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "listen_loopback.h"

/* One file to serve: its header, made once at start, and its open file. */
struct answer {
    char header[160];
    size_t header_len;
    int fd;
    size_t body_len;
};

/* Opens a file, reads it once so that its pages are cached, and formats
 * its header; 0 on success. */
static int open_answer(const char *path, const char *type, struct answer *a)
{
    static char scratch[1 << 16];
    struct stat st;
    a->fd = open(path, O_RDONLY);
    if (a->fd < 0 || fstat(a->fd, &st) != 0)
        return -1;
    a->body_len = (size_t)st.st_size;
    while (read(a->fd, scratch, sizeof scratch) > 0) {
    }
    int n = snprintf(a->header, sizeof a->header,
                     "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
                     "Connection: close\r\n\r\n", type, a->body_len);
    if (n <= 0 || (size_t)n >= sizeof a->header)
        return -1;
    a->header_len = (size_t)n;
    return 0;
}

/* Reports a failed send, but not a client that has gone: wrk closes its
 * connections mid-answer when its run ends, which is no fault. */
static void report_send_failure(const char *call)
{
    if (errno != EPIPE && errno != ECONNRESET)
        fprintf(stderr, "zero_copy_server: %s: %s\n", call, strerror(errno));
}

/* Sends the header with MSG_MORE, then the whole body from the file; a
 * blocking socket takes each call whole unless the client has gone. */
static void send_answer(int c, const struct answer *a)
{
    if (send(c, a->header, a->header_len, MSG_MORE) != (ssize_t)a->header_len) {
        report_send_failure("send");
        return;
    }
    off_t offset = 0;
    while ((size_t)offset < a->body_len) {
        ssize_t sent = sendfile(c, a->fd, &offset, a->body_len - (size_t)offset);
        if (sent <= 0) {
            report_send_failure("sendfile");
            return;
        }
    }
}

int main(int argc, char **argv)
{
    static char request[2048];
    struct answer page, capture;
    if (argc < 3 || open_answer(argv[1], "text/html; charset=utf-8", &page) != 0 ||
        open_answer(argv[2], "image/png", &capture) != 0) {
        fprintf(stderr, "usage: zero_copy_server PAGE CAPTURE [PORT]\n");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN); /* a client gone early must not end the server */
    int listener = listen_loopback(argc > 3 ? atoi(argv[3]) : 0);
    if (listener < 0) {
        perror("zero_copy_server: listen");
        return 1;
    }
    for (;;) {
        int c = accept(listener, NULL, NULL);
        if (c < 0)
            continue;
        ssize_t got = recv(c, request, sizeof request - 1, 0);
        if (got > 0) {
            request[got] = '\0';
            send_answer(c, strstr(request, "screenshot.png") ? &capture : &page);
        }
        close(c);
    }
}
