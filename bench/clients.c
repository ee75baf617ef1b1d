/* Misbehaving and bursting clients for bench/attack.sh, all on 127.0.0.1.
 *
 * usage: clients MODE PORT COUNT SECONDS [PATH]
 *   burst    COUNT clients connect at once and ask for PATH; each must get a
 *            whole answer (Content-Length bytes after the header) within
 *            SECONDS. Exit 1 if any did not, with how each one failed.
 *   idle     COUNT connections opened and held silent for SECONDS; one the
 *            server closes is opened again a second later.
 *   onebyte  COUNT connections that each send one byte and stall, opened
 *            again like idle ones, for SECONDS.
 *   trickle  COUNT clients with a 2048-byte receive buffer ask for PATH and
 *            read 1 KB a second each, for SECONDS.
 * Prints one summary line.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_CLIENTS 4000 /* more than any attack here opens */

/* One client connection and how far it got. */
struct client {
    int fd;
    int sent;          /* request (or the one byte) written */
    int done;          /* answer complete, or closed by the server */
    long long started; /* ms on the monotonic clock */
    long long finished;
    size_t got;        /* bytes received */
    char head[512];    /* start of the answer, for its Content-Length */
};

static struct client clients[MAX_CLIENTS]; /* all connections of the run */
static struct pollfd waits[MAX_CLIENTS];   /* one poll entry per client */
static char request[256];                  /* the request every client sends */
static struct sockaddr_in server;          /* 127.0.0.1:PORT */

/* Milliseconds on the monotonic clock. */
static long long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Starts a non-blocking connect, with a small receive buffer if asked; a
 * client that cannot even start is done at once. */
static int open_client(struct client *c, int small_buffer)
{
    int size = 2048;
    memset(c, 0, sizeof *c);
    c->started = now_ms();
    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (c->fd >= 0 &&
        (!small_buffer || setsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0) &&
        (connect(c->fd, (struct sockaddr *)&server, sizeof server) == 0 || errno == EINPROGRESS))
        return 0;
    perror("clients: connect");
    c->done = 1;
    c->finished = c->started;
    return -1;
}

/* Content-Length of a complete header in c->head, or -1 while incomplete. */
static long answer_length(const struct client *c, size_t *header_len)
{
    const char *end = strstr(c->head, "\r\n\r\n");
    const char *field = strstr(c->head, "Content-Length:");
    if (!end || !field || field > end)
        return -1;
    *header_len = (size_t)(end + 4 - c->head);
    return strtol(field + 15, NULL, 10);
}

/* Reads what is there (at most limit bytes); marks the client done at EOF. */
static void read_some(struct client *c, size_t limit)
{
    static char buffer[65536];
    if (limit > sizeof buffer)
        limit = sizeof buffer;
    ssize_t n = recv(c->fd, buffer, limit, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        c->done = 1;
        c->finished = now_ms();
        return;
    }
    if (c->got < sizeof c->head - 1) {
        size_t room = sizeof c->head - 1 - c->got;
        memcpy(c->head + c->got, buffer, (size_t)n < room ? (size_t)n : room);
    }
    c->got += (size_t)n;
}

/* Sends the request once the connect has finished. */
static void send_request(struct client *c, const char *text, size_t len)
{
    ssize_t n = send(c->fd, text, len, MSG_NOSIGNAL);
    if (n == (ssize_t)len)
        c->sent = 1;
    else if (n < 0 && errno != EAGAIN && errno != ENOTCONN) {
        c->done = 1;
        c->finished = now_ms();
    }
}

/* One poll pass over the clients that are not done; read_limit 0 skips reads. */
static void pass(int count, const char *text, size_t len, size_t read_limit, int timeout_ms)
{
    for (int i = 0; i < count; i++) {
        waits[i].fd = clients[i].done ? -1 : clients[i].fd;
        waits[i].events = clients[i].sent ? (read_limit ? POLLIN : 0) : POLLOUT;
        waits[i].revents = 0;
    }
    if (poll(waits, (nfds_t)count, timeout_ms) <= 0)
        return;
    for (int i = 0; i < count; i++) {
        struct client *c = &clients[i];
        if (c->done || !waits[i].revents)
            continue;
        if (!c->sent && (waits[i].revents & POLLOUT))
            send_request(c, text, len);
        else if (waits[i].revents & (POLLIN | POLLHUP | POLLERR))
            read_some(c, read_limit ? read_limit : 1);
    }
}

/* Whether a client holds a whole answer. */
static int complete(const struct client *c)
{
    size_t header_len = 0;
    long len = answer_length(c, &header_len);
    return len >= 0 && c->got == header_len + (size_t)len;
}

/* COUNT clients at once; 0 when every one got its whole answer. A client
 * still without an answer at the end is told apart by whether its connect
 * finished and its request went out (which does not mean the server has it:
 * while the listen queue is full, the kernel drops the handshake's last ACK
 * and the request with it, and retries) or not even the connect finished. */
static int run_burst(int count, int seconds)
{
    size_t len = strlen(request);
    long long deadline = now_ms() + seconds * 1000LL;
    int whole = 0, cut = 0, unanswered = 0, no_handshake = 0, left = 0;
    long long slowest = 0;
    for (int i = 0; i < count; i++)
        open_client(&clients[i], 0);
    for (;;) {
        left = 0;
        for (int i = 0; i < count; i++)
            left += !clients[i].done;
        if (!left || now_ms() >= deadline)
            break;
        pass(count, request, len, 65536, 50);
    }
    for (int i = 0; i < count; i++) {
        const struct client *c = &clients[i];
        if (!c->done) {
            unanswered += c->sent;
            no_handshake += !c->sent;
        } else if (!complete(c)) {
            cut++;
        } else {
            whole++;
            if (c->finished - c->started > slowest)
                slowest = c->finished - c->started;
        }
    }
    printf("burst %d: %d whole answers, %d lost (%d closed or cut, %d connected and sent "
           "but had no answer, %d never connected), slowest %lld ms\n",
           count, whole, count - whole, cut, unanswered, no_handshake, slowest);
    return whole == count ? 0 : 1;
}

/* Holds COUNT connections that send nothing (idle) or one byte (onebyte). */
static int run_stall(int count, int seconds, int one_byte)
{
    long long deadline = now_ms() + seconds * 1000LL;
    int reopened = 0;
    for (int i = 0; i < count; i++)
        open_client(&clients[i], 0);
    while (now_ms() < deadline) {
        if (one_byte)
            pass(count, "G", 1, 1, 100);
        else
            pass(count, "", 0, 1, 100);
        for (int i = 0; i < count; i++) {
            /* Wait a second before opening again: pressure, not a flood. */
            if (!clients[i].done || now_ms() - clients[i].finished < 1000)
                continue;
            if (clients[i].fd >= 0)
                close(clients[i].fd);
            open_client(&clients[i], 0);
            reopened++;
        }
    }
    printf("%s %d for %d s: %d connections closed by the server and opened again\n",
           one_byte ? "onebyte" : "idle", count, seconds, reopened);
    return 0;
}

/* COUNT slow readers of one answer, 1 KB a second each. */
static int run_trickle(int count, int seconds)
{
    size_t len = strlen(request);
    long long deadline = now_ms() + seconds * 1000LL;
    size_t total = 0;
    int closed = 0;
    for (int i = 0; i < count; i++)
        open_client(&clients[i], 1);
    while (now_ms() < deadline) {
        long long next = now_ms() + 1000;
        pass(count, request, len, 1024, 0);
        while (now_ms() < next && now_ms() < deadline)
            pass(count, request, len, 0, (int)(next - now_ms()));
    }
    for (int i = 0; i < count; i++) {
        total += clients[i].got;
        closed += clients[i].done;
    }
    printf("trickle %d for %d s: %zu bytes read in all, %d closed by the server\n", count,
           seconds, total, closed);
    return 0;
}

/* Raises the descriptor limit to its hard maximum, for the idle thousand. */
static void raise_fd_limit(void)
{
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: clients burst|idle|onebyte|trickle PORT COUNT SECONDS [PATH]\n");
        return 2;
    }
    int count = atoi(argv[3]), seconds = atoi(argv[4]);
    if (count < 1 || count > MAX_CLIENTS || seconds < 1) {
        fprintf(stderr, "clients: COUNT 1..%d, SECONDS at least 1\n", MAX_CLIENTS);
        return 2;
    }
    raise_fd_limit();
    server.sin_family = AF_INET;
    server.sin_port = htons((unsigned short)atoi(argv[2]));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    snprintf(request, sizeof request,
             "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
             argc > 5 ? argv[5] : "/");
    if (strcmp(argv[1], "burst") == 0)
        return run_burst(count, seconds);
    if (strcmp(argv[1], "idle") == 0 || strcmp(argv[1], "onebyte") == 0)
        return run_stall(count, seconds, argv[1][0] == 'o');
    if (strcmp(argv[1], "trickle") == 0)
        return run_trickle(count, seconds);
    fprintf(stderr, "clients: unknown mode %s\n", argv[1]);
    return 2;
}
