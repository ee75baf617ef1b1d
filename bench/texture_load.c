/* Texture clients for bench/textures-under-load.sh, all on 127.0.0.1.
 *
 * usage: texture_load MODE PORT NAMES_FILE [ARGS]
 *   probe  PORT NAMES_FILE PASSES INTERVAL_MS
 *          One client fetches every texture named in NAMES_FILE (one name a
 *          line) one after another, PASSES times over the list, each read
 *          whole; meanwhile another asks for the page ("/") every
 *          INTERVAL_MS, each on a new connection, and times it from the
 *          connect to the answer's last byte. With PASSES 0 only the probe
 *          runs, 300 times. Prints the fetches' count and time, and the
 *          probe's count, p50, p99 and max in milliseconds.
 *   burst  PORT NAMES_FILE SECONDS
 *          One client per name connects at once and asks for its texture;
 *          each must read its whole answer within SECONDS. Meanwhile the
 *          page is probed every 10 ms, as above. Prints the whole answers,
 *          the slowest, and the probe's figures.
 *   readers PORT NAMES_FILE COUNT SECONDS
 *          COUNT clients (up to 512) connect at once, each asking for a
 *          texture (the names in turn) and reading it as fast as it comes.
 *          With SECONDS 0 each reads one answer; else each asks again on a
 *          new connection as soon as one ends, for SECONDS. Meanwhile the
 *          page is probed every 10 ms. Prints the whole and the cut answers
 *          and the probe's figures. A name that starts with '/' is asked
 *          for as that path (bench/capture-budget.sh: "/screenshot.png").
 *   resetters PORT NAMES_FILE COUNT INTERVAL_MS SECONDS PATH
 *          COUNT clients, each in a loop for SECONDS: connect, ask for PATH,
 *          wait INTERVAL_MS, close with a reset. Meanwhile the page is
 *          probed every 10 ms. Prints the resets and the probe's figures.
 * Every texture answer must be "200 OK", "image/png", and as long as its
 * Content-Length says; exit 1 if any is not (the resetters' excepted).
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_NAMES 200    /* the catalogue holds 100 */
#define MAX_PROBES 100000 /* far more than any run takes */
#define MAX_CLIENTS 512   /* readers at once; a burst takes one per name */

static char names[MAX_NAMES][64];     /* the texture names, in file order */
static int name_count;                /* lines read from NAMES_FILE */
static struct sockaddr_in server;     /* 127.0.0.1:PORT */
static int port;                      /* for the Host header */
static double probe_ms[MAX_PROBES];   /* each probe's latency */
static atomic_int fetching = 1;       /* the fetching clients are still at work */
static int fetch_failures;            /* texture answers that were not whole PNGs */
static int fetches;                   /* texture answers read whole */
static int probes;                    /* page answers timed */
static int probe_failures;            /* page requests without a whole answer */

/* Milliseconds on the monotonic clock, with fractions. */
static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* Reads NAMES_FILE; gives the count, or -1. */
static int read_names(const char *path)
{
    FILE *f = fopen(path, "r");
    char line[128];
    if (!f)
        return -1;
    while (name_count < MAX_NAMES && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0])
            snprintf(names[name_count++], sizeof names[0], "%.63s", line);
    }
    fclose(f);
    return name_count;
}

/* Formats the request for path with the local page's Host. */
static size_t format_request(char *buffer, size_t capacity, const char *path)
{
    int n = snprintf(buffer, capacity,
                     "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n",
                     path, port);
    return n > 0 && (size_t)n < capacity ? (size_t)n : 0;
}

/* A connected blocking socket with a 10 s receive limit, or -1. */
static int connect_blocking(void)
{
    struct timeval limit = {10, 0};
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, (struct sockaddr *)&server, sizeof server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Whether head (the answer's first bytes, terminated) is a whole answer of
 * got bytes, of type want_type when that is not null. */
static int answer_whole(const char *head, size_t got, const char *want_type)
{
    const char *end = strstr(head, "\r\n\r\n");
    const char *field = strstr(head, "Content-Length:");
    if (!end || !field || field > end || strncmp(head, "HTTP/1.1 200 OK\r\n", 17) != 0)
        return 0;
    if (want_type && !strstr(head, want_type))
        return 0;
    return got == (size_t)(end + 4 - head) + (size_t)strtol(field + 15, NULL, 10);
}

/* Asks for path on a new connection and reads the answer to its end;
 * gives 1 when it is whole (and of want_type), else 0. */
static int fetch(const char *path, const char *want_type)
{
    static __thread char buffer[65536];
    char request[256], head[512];
    size_t len = format_request(request, sizeof request, path), got = 0;
    int fd = connect_blocking();
    if (fd < 0 || len == 0 || send(fd, request, len, MSG_NOSIGNAL) != (ssize_t)len) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        if (got < sizeof head - 1) {
            size_t room = sizeof head - 1 - got;
            memcpy(head + got, buffer, (size_t)n < room ? (size_t)n : room);
        }
        got += (size_t)n;
    }
    head[got < sizeof head - 1 ? got : sizeof head - 1] = '\0';
    close(fd);
    return answer_whole(head, got, want_type);
}

/* The fetching client: every name, one after another, passes times. */
static void *fetch_all(void *arg)
{
    int passes = *(int *)arg;
    char path[128];
    for (int p = 0; p < passes; p++)
        for (int i = 0; i < name_count; i++) {
            snprintf(path, sizeof path, "/skins/%.63s.jpg", names[i]);
            if (fetch(path, "Content-Type: image/png"))
                fetches++;
            else
                fetch_failures++;
        }
    fetching = 0;
    return NULL;
}

/* Sorts latencies ascending. */
static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

/* The value below which a fraction q of the sorted n values lie. */
static double quantile(const double *sorted, int n, double q)
{
    int i = (int)(q * n + 0.999999) - 1;
    return sorted[i < 0 ? 0 : i >= n ? n - 1 : i];
}

/* Asks for the page every interval_ms while the fetching flag is set (or
 * 300 times when alone), keeping each answer's latency. */
static void probe_loop(int alone, int interval_ms)
{
    struct timespec pause = {interval_ms / 1000, (long)(interval_ms % 1000) * 1000000L};
    while (probes < MAX_PROBES && (alone ? probes + probe_failures < 300 : fetching)) {
        double t0 = now_ms();
        if (fetch("/", "Content-Type: text/html"))
            probe_ms[probes++] = now_ms() - t0;
        else
            probe_failures++;
        nanosleep(&pause, NULL);
    }
}

/* The probing client of a burst, every 10 ms. */
static void *probe_thread(void *arg)
{
    (void)arg;
    probe_loop(0, 10);
    return NULL;
}

/* Prints the probe's figures; gives 1 when it had no answer. */
static int print_probes(void)
{
    if (probes == 0) {
        printf("probe: no answer\n");
        return 1;
    }
    qsort(probe_ms, (size_t)probes, sizeof probe_ms[0], by_value);
    printf("probes %d (failed %d): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", probes,
           probe_failures, quantile(probe_ms, probes, 0.5), quantile(probe_ms, probes, 0.99),
           probe_ms[probes - 1]);
    return 0;
}

/* Probes the page while the fetching client works (or 300 times alone). */
static int run_probe(int passes, int interval_ms)
{
    pthread_t fetcher;
    double started = now_ms();
    if (passes > 0 && pthread_create(&fetcher, NULL, fetch_all, &passes) != 0)
        return 2;
    probe_loop(passes == 0, interval_ms);
    if (passes > 0)
        pthread_join(fetcher, NULL);
    printf("textures fetched one after another: %d (failed %d) in %.0f ms\n", fetches,
           fetch_failures, now_ms() - started);
    return print_probes() || probe_failures || fetch_failures ? 1 : 0;
}

/* One texture client of the burst. */
struct burst_client {
    int fd;
    int sent;
    int done;
    double finished;
    size_t got;
    char head[512];
    char request[256];
    size_t request_len;
};
static struct burst_client clients[MAX_CLIENTS]; /* a burst's: one per name */
static struct pollfd waits[MAX_CLIENTS];          /* one poll entry per client */

/* Moves one burst client on by what poll reported. */
static void burst_step(struct burst_client *c, short revents)
{
    static char buffer[65536];
    if (!c->sent && (revents & POLLOUT)) {
        ssize_t n = send(c->fd, c->request, c->request_len, MSG_NOSIGNAL);
        if (n == (ssize_t)c->request_len)
            c->sent = 1;
        else if (n < 0 && errno != EAGAIN && errno != ENOTCONN)
            c->done = 1;
        return;
    }
    if (!(revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    ssize_t n = recv(c->fd, buffer, sizeof buffer, 0);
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

/* Starts client c afresh on a non-blocking connection asking for the
 * texture of name. */
static void start_client(struct burst_client *c, const char *name)
{
    char path[128];
    memset(c, 0, sizeof *c);
    if (name[0] == '/') /* a path as it is, such as the capture's */
        snprintf(path, sizeof path, "%.100s", name);
    else
        snprintf(path, sizeof path, "/skins/%.63s.jpg", name);
    c->request_len = format_request(c->request, sizeof c->request, path);
    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (c->fd < 0 || (connect(c->fd, (struct sockaddr *)&server, sizeof server) != 0 &&
                      errno != EINPROGRESS))
        c->done = 1;
}

/* Waits up to 50 ms for any of the first count clients and moves on those
 * that are ready; gives how many had not ended before. */
static int step_clients(int count)
{
    int left = 0;
    for (int i = 0; i < count; i++) {
        waits[i].fd = clients[i].done ? -1 : clients[i].fd;
        waits[i].events = clients[i].sent ? POLLIN : POLLOUT;
        waits[i].revents = 0;
        left += !clients[i].done;
    }
    if (left && poll(waits, (nfds_t)count, 50) > 0)
        for (int i = 0; i < count; i++)
            if (!clients[i].done && waits[i].revents)
                burst_step(&clients[i], waits[i].revents);
    return left;
}

/* Whether the ended client c got a whole texture; closes its socket. */
static int client_whole(struct burst_client *c)
{
    c->head[c->got < sizeof c->head - 1 ? c->got : sizeof c->head - 1] = '\0';
    if (c->fd >= 0)
        close(c->fd);
    c->fd = -1;
    return answer_whole(c->head, c->got, "Content-Type: image/png");
}

/* One client per name at once, each reading its texture whole. */
static int run_burst(int seconds)
{
    double started = now_ms(), deadline = started + seconds * 1000.0, slowest = 0;
    int whole = 0;
    pthread_t prober;
    if (pthread_create(&prober, NULL, probe_thread, NULL) != 0)
        return 2;
    for (int i = 0; i < name_count; i++)
        start_client(&clients[i], names[i]);
    while (step_clients(name_count) && now_ms() < deadline) {
    }
    for (int i = 0; i < name_count; i++) {
        struct burst_client *c = &clients[i];
        if (client_whole(c) && c->done) {
            whole++;
            if (c->finished - started > slowest)
                slowest = c->finished - started;
        }
    }
    fetching = 0;
    pthread_join(prober, NULL);
    printf("burst %d: %d whole textures, slowest %.0f ms\n", name_count, whole, slowest);
    return print_probes() || whole != name_count ? 1 : 0;
}

/* count readers at full speed, one answer each (seconds 0) or answer
 * after answer for seconds, the page probed meanwhile. */
static int run_readers(int count, int seconds)
{
    double deadline = now_ms() + (seconds > 0 ? seconds : 120) * 1000.0;
    int whole = 0, cut = 0, asked = 0;
    pthread_t prober;
    if (count > MAX_CLIENTS || pthread_create(&prober, NULL, probe_thread, NULL) != 0)
        return 2;
    for (int i = 0; i < count; i++)
        start_client(&clients[i], names[asked++ % name_count]);
    while (now_ms() < deadline && step_clients(count) > 0)
        for (int i = 0; i < count; i++) {
            if (!clients[i].done || clients[i].fd < 0)
                continue;
            if (client_whole(&clients[i]))
                whole++;
            else
                cut++;
            if (seconds > 0 && now_ms() < deadline)
                start_client(&clients[i], names[asked++ % name_count]);
        }
    for (int i = 0; i < count; i++)
        if (clients[i].fd >= 0)
            close(clients[i].fd);
    fetching = 0;
    pthread_join(prober, NULL);
    printf("readers %d: %d whole textures, %d cut short\n", count, whole, cut);
    return print_probes() || cut ? 1 : 0;
}

/* What every resetting client does, and how many resets were made. */
struct reset_plan {
    const char *path;
    int interval_ms;
    double deadline;
    atomic_int resets;
};

/* One resetting client: ask, wait a moment, reset, until the deadline. */
static void *reset_loop(void *arg)
{
    struct reset_plan *plan = arg;
    struct timespec pause = {0, (long)plan->interval_ms * 1000000L};
    struct linger reset = {1, 0};
    char request[256];
    size_t len = format_request(request, sizeof request, plan->path);
    while (now_ms() < plan->deadline) {
        int fd = connect_blocking();
        if (fd < 0)
            continue;
        (void)send(fd, request, len, MSG_NOSIGNAL);
        nanosleep(&pause, NULL);
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
        atomic_fetch_add(&plan->resets, 1);
    }
    return NULL;
}

/* count clients that ask for path and reset interval_ms later, for
 * seconds, the page probed meanwhile. */
static int run_resetters(int count, int interval_ms, int seconds, const char *path)
{
    static pthread_t resetters[64];
    static struct reset_plan plan;
    pthread_t prober;
    plan.path = path;
    plan.interval_ms = interval_ms;
    plan.deadline = now_ms() + seconds * 1000.0;
    if (count > 64 || pthread_create(&prober, NULL, probe_thread, NULL) != 0)
        return 2;
    for (int i = 0; i < count; i++)
        pthread_create(&resetters[i], NULL, reset_loop, &plan);
    for (int i = 0; i < count; i++)
        pthread_join(resetters[i], NULL);
    fetching = 0;
    pthread_join(prober, NULL);
    printf("resetters %d every %d ms: %d resets\n", count, interval_ms, (int)plan.resets);
    return print_probes();
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: texture_load probe PORT NAMES_FILE PASSES INTERVAL_MS\n"
                        "       texture_load burst PORT NAMES_FILE SECONDS\n"
                        "       texture_load readers PORT NAMES_FILE COUNT SECONDS\n"
                        "       texture_load resetters PORT NAMES_FILE COUNT INTERVAL_MS "
                        "SECONDS PATH\n");
        return 2;
    }
    port = atoi(argv[2]);
    server.sin_family = AF_INET;
    server.sin_port = htons((unsigned short)port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (read_names(argv[3]) <= 0) {
        fprintf(stderr, "texture_load: no names in %s\n", argv[3]);
        return 2;
    }
    if (strcmp(argv[1], "probe") == 0 && argc > 5)
        return run_probe(atoi(argv[4]), atoi(argv[5]));
    if (strcmp(argv[1], "burst") == 0)
        return run_burst(atoi(argv[4]) > 0 ? atoi(argv[4]) : 1);
    if (strcmp(argv[1], "readers") == 0 && argc > 5)
        return run_readers(atoi(argv[4]), atoi(argv[5]));
    if (strcmp(argv[1], "resetters") == 0 && argc > 7)
        return run_resetters(atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), argv[7]);
    fprintf(stderr, "texture_load: unknown mode %s\n", argv[1]);
    return 2;
}
