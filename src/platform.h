// The platform layer: sockets, clocks and the browser launch.
//
// Everything that differs between operating systems lives behind these
// functions. The build compiles exactly one backend: platform_unix.cpp
// (POSIX sockets, xdg-open or open) or platform_windows.cpp (Winsock,
// start). Errors are handed back to the caller; nothing here exits.
#pragma once
#include <cstddef>
#include <cstdint>

// A socket handle wide enough for both backends.
typedef std::intptr_t net_socket;
inline constexpr net_socket NET_INVALID_SOCKET = -1;

// Prepares the socket library; gives 0 when sockets can be used.
int net_startup(void);

// Creates a TCP socket listening on 127.0.0.1:port with the given backlog,
// marked so that a restart can rebind at once while another program cannot
// take the port. Gives the socket and stores the port actually listened on
// (the system's pick when port is 0), or gives NET_INVALID_SOCKET with the
// reason kept for net_report_error.
net_socket net_listen_loopback(int port, int backlog, int *bound_port);

// Writes "prefix: reason\n" to standard error for the last failed socket
// call, with the socket library's own text for the error.
void net_report_error(const char *prefix);

// Accepts one connection; gives NET_INVALID_SOCKET on failure. The new
// socket sends without delay and gives up on a send that makes no progress
// for send_timeout_ms.
net_socket net_accept(net_socket listener, int send_timeout_ms);

// One entry of net_wait_readable: in sock, out readable (data, end of
// stream or an error pending, so that a receive will not block).
struct net_wait_entry {
    net_socket sock;
    int readable;
};

// Waits up to timeout_ms (-1: without limit) until one of the sockets is
// readable. Gives the number of readable entries, 0 on timeout, -1 on error.
int net_wait_readable(net_wait_entry *entries, int count, int timeout_ms);

// Receives at most capacity bytes once. Gives the count, 0 when the peer
// closed, or -1 on error.
long net_receive(net_socket sock, char *buffer, std::size_t capacity);

// Sends the concatenation of first and second in one gather write. Gives
// the number of bytes taken (possibly fewer than offered), or -1 on failure.
// A peer that has gone away makes it fail; it never ends the process.
// Where the backend can, a part of 64 KB or more is sent by reference to
// its memory instead of by copy (Linux: vmsplice and splice), so such a
// part must never change afterwards: the server passes only its constant
// assets. The first part may then go ahead alone, held back until the
// second follows.
long net_send_pair(net_socket sock, const void *first, std::size_t first_len,
                   const void *second, std::size_t second_len);

// Shuts the sending side: the peer reads the end of the stream after what
// was sent, while the socket can still receive.
void net_shutdown_send(net_socket sock);

// Closes a connection at once.
void net_close(net_socket sock);

// Milliseconds from an arbitrary fixed start, never going backwards.
long long monotonic_ms(void);

// Makes a write beyond the process's file-size limit fail with an error
// (EFBIG) instead of ending the process by a signal. Gives 0, or an errno
// code. Where the system has no such signal it does nothing and gives 0.
int ignore_file_size_signal(void);

// Opens url in the user's default browser without waiting for it. The
// browser outlives the launcher: it is not stopped by what stops the
// launcher (Ctrl-C, a closed console), and its messages do not reach the
// launcher's console. A browser that cannot be started is ignored.
void launch_browser(const char *url);
