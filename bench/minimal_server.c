/* The least a server can do per request, as a yardstick for bench/run.sh:
 * accept, one receive, one gather write of a fixed header and the file's
 * bytes, close. One thread, blocking, no keep-alive, no limits of any kind.
 * It routes as the launcher does: "screenshot.png" in the request gives the
 * capture, anything else the page.
 *
 * usage: minimal_server PAGE CAPTURE [PORT]   (PORT 0 or absent: any free
 * port; the first line of output is "http://127.0.0.1:PORT/")
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "listen_loopback.h"

/* One file to serve: its header and its bytes, both made once at start. */
struct answer {
    char header[160];
    size_t header_len;
    char *body;
    size_t body_len;
};

/* Reads a whole file into memory and formats its header; 0 on success. */
static int load_answer(const char *path, const char *type, struct answer *a)
{
    FILE *f = fopen(path, "rb");
    if (!f || fseek(f, 0, SEEK_END) != 0)
        return -1;
    long len = ftell(f);
    if (len < 0 || fseek(f, 0, SEEK_SET) != 0)
        return -1;
    a->body = malloc((size_t)len + 1);
    if (!a->body || fread(a->body, 1, (size_t)len, f) != (size_t)len)
        return -1;
    fclose(f);
    a->body_len = (size_t)len;
    int n = snprintf(a->header, sizeof a->header,
                     "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %ld\r\n"
                     "Connection: close\r\n\r\n", type, len);
    if (n <= 0 || (size_t)n >= sizeof a->header)
        return -1;
    a->header_len = (size_t)n;
    return 0;
}

int main(int argc, char **argv)
{
    static char request[2048];
    struct answer page, capture;
    if (argc < 3 || load_answer(argv[1], "text/html; charset=utf-8", &page) != 0 ||
        load_answer(argv[2], "image/png", &capture) != 0) {
        fprintf(stderr, "usage: minimal_server PAGE CAPTURE [PORT]\n");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN); /* a client gone early must not end the server */
    int listener = listen_loopback(argc > 3 ? atoi(argv[3]) : 0);
    if (listener < 0) {
        perror("minimal_server: listen");
        return 1;
    }
    for (;;) {
        int c = accept(listener, NULL, NULL);
        if (c < 0)
            continue;
        ssize_t got = recv(c, request, sizeof request - 1, 0);
        if (got > 0) {
            request[got] = '\0';
            const struct answer *a = strstr(request, "screenshot.png") ? &capture : &page;
            struct iovec parts[2] = {{(void *)a->header, a->header_len},
                                     {a->body, a->body_len}};
            /* A blocking writev returns once everything is queued. A client
             * gone mid-answer (wrk at the end of its run) is no fault. */
            if (writev(c, parts, 2) < 0 && errno != EPIPE && errno != ECONNRESET)
                perror("minimal_server: writev");
        }
        close(c);
    }
}
