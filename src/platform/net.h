// The platform layer's sockets: a loopback listener and its connections, a
// wait over many sockets, sends without waiting, and a loopback client.
//
// Nothing here prints or exits: a failure is handed back to the caller as
// the system's own error code (errno, or the Winsock code), and
// net_error_text turns such a code into the system's text for it. One
// backend is compiled: net_unix.cpp (POSIX sockets) or net_windows.cpp
// (Winsock).
#pragma once
#include <cstddef>
#include <cstdint>

// A socket handle wide enough for both backends.
typedef std::intptr_t net_socket;
inline constexpr net_socket NET_INVALID_SOCKET = -1;

// Result of net_receive and net_send_parts when the call would have to wait.
inline constexpr long NET_WOULD_BLOCK = -2;

// Most entries one net_wait call watches; entries past it are never ready.
inline constexpr int NET_WAIT_CAPACITY = 520;

// Prepares the socket library and makes a send to a vanished peer a failed
// call rather than the end of the process. Where the system lets a port be
// held only until the last connection on it has ended (Windows), it also
// arranges that Ctrl-C, Ctrl-Break and a closed console end every open
// connection with a reset before the process ends, and that Ctrl-C does so
// even when the process was started with it ignored. Gives 0, or an error
// code with *failed_call set to the name of the system call that failed
// ("WSAStartup", "SetConsoleCtrlHandler", "signal").
int net_startup(const char **failed_call);

// A backlog that asks for the system's largest listen queue (SOMAXCONN).
inline constexpr int NET_BACKLOG_LARGEST = -1;

// Creates a non-blocking TCP socket listening on 127.0.0.1:port with the
// given backlog (or NET_BACKLOG_LARGEST), which child processes do not
// inherit and which another program cannot take the port from. A restart
// can bind the port at once after the process ended by Ctrl-C, Ctrl-Break
// or a closed console; after another end (a kill) it may have to wait on
// Windows until the earlier connections have ended by themselves. Gives the
// socket and stores the port actually listened on (the system's pick when
// port is 0), or gives NET_INVALID_SOCKET and stores the reason in *error.
net_socket net_listen_loopback(int port, int backlog, int *bound_port, int *error);

// Writes the system's text for an error code into buffer as UTF-8 (cut to
// fit, without the line break or full stop the system may end it with) and
// gives buffer.
const char *net_error_text(int error, char *buffer, std::size_t capacity);

// The send buffer every accepted socket asks for (Linux doubles it for its
// own bookkeeping). A reader that stops takes at most this much of the
// system's memory and refuses bytes, so that its answer begins to age,
// within milliseconds; a loopback reader that reads is never held back by
// it (a buffer of this size passes gigabytes a second).
inline constexpr int NET_SEND_BUFFER_BYTES = 128 * 1024;

// Accepts one pending connection without waiting. The new socket is
// non-blocking, sends without delay, asks for a send buffer of
// NET_SEND_BUFFER_BYTES and is not inherited by child processes.
// Gives NET_INVALID_SOCKET with *error 0 when none is pending, or with the
// reason when the accept or the socket's setup failed (the socket is then
// closed already).
net_socket net_accept(net_socket listener, int *error);

// True when an accept failed because the process or the system has no
// descriptor (or buffer) left for the new socket.
bool net_is_out_of_descriptors(int error);

// Interest and readiness bits of a net_wait entry.
inline constexpr int NET_READ = 1;
inline constexpr int NET_WRITE = 2;
// Readiness only: the peer has ended its input (its end of stream came,
// or the connection is gone). Where the system reports this on every wait
// whatever was asked for (Windows), it comes without NET_WRITE while the
// socket cannot take bytes: such a socket is better left out of the wait
// for a while than watched.
inline constexpr int NET_PEER_ENDED = 4;

// One entry of net_wait: in sock and want (NET_READ, NET_WRITE), out ready.
// A socket with an error pending is ready for both, so that the next
// receive or send reports it; one whose peer has ended its input is ready
// for reading (which reports the end) and NET_PEER_ENDED where the system
// tells, and for writing where the system does not tell them apart.
struct net_wait_entry {
    net_socket sock;
    int want;
    int ready;
};

// Waits up to timeout_ms (-1: without limit) until one of the entries is
// ready as wanted. Gives the number of ready entries, 0 on timeout, or -1
// with the reason in *error.
int net_wait(net_wait_entry *entries, int count, int timeout_ms, int *error);

// Receives at most capacity bytes without waiting. Gives the count, 0 when
// the peer closed, NET_WOULD_BLOCK when nothing has arrived, or -1 with the
// reason in *error.
long net_receive(net_socket sock, char *buffer, std::size_t capacity, int *error);

// Sends without waiting what the socket takes now of header followed by
// body, from offset bytes into the two (offset below their sum), in one
// gather write. Gives the count taken, NET_WOULD_BLOCK when the socket
// takes nothing now, or -1 with the reason in *error. A peer that has gone
// away makes it fail; it never ends the process.
long net_send_parts(net_socket sock, const void *header, std::size_t header_len,
                    const void *body, std::size_t body_len, std::size_t offset, int *error);

// Stores in *unsent how many bytes sent on the socket the peer has not yet
// acknowledged (still queued or in flight). Gives 0, or an error code when
// the system cannot tell.
int net_unsent_bytes(net_socket sock, long *unsent);

// Shuts the sending side: the peer reads the end of the stream after what
// was sent, while the socket can still receive. Gives 0, or an error code.
int net_shutdown_send(net_socket sock);

// --- How far the peer has taken what was sent ---------------------------

// What the system tells of a connection's output: enough to see a peer
// that reads, however slowly, and one that has everything.
struct net_delivery {
    unsigned long long taken; // bytes the peer has taken so far: grows only as it reads
    bool all_acknowledged;    // after net_shutdown_send: the peer has acknowledged
                              // the end of the stream, so every byte before it
};

// Reads *delivery for a connected socket. taken is what the peer's system
// has acknowledged (Linux: TCP_INFO) or the bytes sent once (Windows 10
// 1703 and later, SIO_TCP_INFO: BytesOut less BytesRetrans, which the
// peer's window lets out only as it reads); neither shrinks, and neither
// counts bytes still waiting in the send buffer. all_acknowledged comes
// from the connection's state: FIN_WAIT_2, TIME_WAIT or closed, never one
// whose own end still waits for its acknowledgement (CLOSING, LAST_ACK).
// Gives 0, or the error code when the system cannot tell (Windows before
// 1703, Wine, systems without the count), *delivery then untouched.
int net_read_delivery(net_socket sock, net_delivery *delivery);

// Closes a socket at once.
void net_close(net_socket sock);

// Closes a socket at once with a reset (SO_LINGER with a zero timeout):
// what is still queued is thrown away, and nothing of the connection
// outlives the process or holds its port. Gives 0, or the error code of
// asking for the reset (the socket is then closed in order all the same).
int net_close_reset(net_socket sock);

// Starts a connection to 127.0.0.1:port from a new non-blocking socket that
// child processes do not inherit. Gives the socket at once, the connection
// possibly still under way (net_wait for NET_WRITE tells when it is made
// or has failed; a failed one makes the next send or receive fail), or
// gives NET_INVALID_SOCKET with the reason in *error.
net_socket net_connect_loopback(int port, int *error);

// --- A stop asked for by a signal --------------------------------------
//
// Where the system stops a process by signals (SIGINT, SIGTERM, SIGHUP),
// the serving loop ends its connections itself before the process ends,
// so that none is left queued behind it. (Windows resets them in its
// console handler instead: see net_startup.)

// From this call on, each of SIGINT, SIGTERM and SIGHUP that was not
// ignored at the start no longer ends the process at once: it is kept for
// net_stop_signal and makes the returned handle readable (for net_wait);
// before the call they end the process as ever. Gives NET_INVALID_SOCKET
// where the system has no such signals, or when the handle cannot be had
// (the signals then keep their action).
net_socket net_stop_watch(void);

// The first stop signal that came since net_stop_watch, or 0.
int net_stop_signal(void);

// Ends the process by signal's own action, as if it had never been caught
// (the same exit status); where the system has no signals, exits with 1.
[[noreturn]] void net_stop_end(int signal);
