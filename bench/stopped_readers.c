/* Stopped photo readers for bench/stopped-readers.sh, all on 127.0.0.1.
 *
 * usage: stopped_readers PORT PATH COUNT HOLD_SECONDS
 *   COUNT clients (up to 512), each with a 4 KB receive buffer set before
 *   its handshake, connect one after another and ask for PATH, then never
 *   read. 0.5 s after the last has connected, the page ("/") is asked for
 *   on a new connection and timed from the connect to its last byte. The
 *   readers are then held HOLD_SECONDS more (the caller samples the
 *   system's TCP memory meanwhile) and closed with a reset.
 *   Prints "connected N", then "page MS BYTES" (BYTES the page's answer
 *   length, 0 when it did not come within 10 s).
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_CLIENTS 512

static struct sockaddr_in server; /* 127.0.0.1:PORT */

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

/* A connected socket, with a receive buffer of receive_buffer bytes when
 * above 0; -1 on failure. */
static int connect_server(int receive_buffer)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0)
        return -1;
    if (receive_buffer > 0)
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (connect(sock, (struct sockaddr *)&server, sizeof server) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

static int send_all(int sock, const char *text)
{
    size_t length = strlen(text);
    return send(sock, text, length, MSG_NOSIGNAL) == (ssize_t)length;
}

/* Times one page request from the connect to its end (within 10 s);
 * stores the answer's length in *bytes (0 when it did not come). */
static double time_page(long *bytes)
{
    double started = now_ms();
    *bytes = 0;
    int sock = connect_server(0);
    if (sock < 0 || !send_all(sock, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
        return -1;
    char buffer[65536];
    struct pollfd entry = {sock, POLLIN, 0};
    while (poll(&entry, 1, 10000) > 0) {
        ssize_t got = recv(sock, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        *bytes += got;
    }
    close(sock);
    return now_ms() - started;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: stopped_readers PORT PATH COUNT HOLD_SECONDS\n");
        return 2;
    }
    server.sin_family = AF_INET;
    server.sin_port = htons((unsigned short)atoi(argv[1]));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int count = atoi(argv[3]);
    if (count > MAX_CLIENTS)
        count = MAX_CLIENTS;
    char request[512];
    snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n\r\n", argv[2],
             argv[1]);
    static int readers[MAX_CLIENTS];
    int connected = 0;
    for (int i = 0; i < count; i++) {
        int sock = connect_server(4096);
        if (sock >= 0 && send_all(sock, request))
            readers[connected++] = sock;
        else if (sock >= 0)
            close(sock);
    }
    printf("connected %d\n", connected);
    fflush(stdout);
    usleep(500 * 1000);
    long bytes = 0;
    double took = time_page(&bytes);
    printf("page %.1f %ld\n", took, bytes);
    fflush(stdout);
    sleep((unsigned)atoi(argv[4]));
    struct linger at_once = {1, 0};
    for (int i = 0; i < connected; i++) {
        setsockopt(readers[i], SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
        close(readers[i]);
    }
    return 0;
}
