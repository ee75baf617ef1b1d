// The platform layer: sockets, clocks and the browser launch.
//
// Everything that differs between operating systems lives behind these
// functions. The build compiles exactly one backend: platform_unix.cpp
// (POSIX sockets, xdg-open or open) or platform_windows.cpp (Winsock,
// start). Nothing here prints or exits: a failure is handed back to the
// caller as the system's own error code (errno, or the Winsock code), and
// net_error_text turns such a code into the system's text for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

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
// connection with a reset before the process ends. Gives 0, or an error
// code.
int net_startup(void);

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

// Accepts one pending connection without waiting. The new socket is
// non-blocking, sends without delay and is not inherited by child processes.
// Gives NET_INVALID_SOCKET with *error 0 when none is pending, or with the
// reason when the accept or the socket's setup failed (the socket is then
// closed already).
net_socket net_accept(net_socket listener, int *error);

// True when an accept failed because the process or the system has no
// descriptor (or buffer) left for the new socket.
bool net_out_of_descriptors(int error);

// Interest and readiness bits of a net_wait entry.
inline constexpr int NET_READ = 1;
inline constexpr int NET_WRITE = 2;

// One entry of net_wait: in sock and want (NET_READ, NET_WRITE), out ready.
// A socket with an error or a hang-up pending is ready for both, so that
// the next receive or send reports it.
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

// True where net_send_file hands a file's bytes to the socket without
// copying them through the process (Linux's sendfile).
bool net_sends_files(void);

// A file handle wide enough for both backends.
typedef std::intptr_t platform_file;
inline constexpr platform_file NO_FILE = -1;

// Like net_send_parts, with the body being the body_len bytes of file from
// file_start on, sent straight from it where net_sends_files(); the file's
// own position is neither used nor moved, so one file may serve many sends
// at once. A file that ends before the body does fails the call with EIO.
// Where the system cannot send files it fails with its "not supported".
long net_send_file(net_socket sock, const void *header, std::size_t header_len,
                   platform_file file, std::size_t file_start, std::size_t body_len,
                   std::size_t offset, int *error);

// Stores in *unsent how many bytes sent on the socket the peer has not yet
// acknowledged (still queued or in flight). Gives 0, or an error code when
// the system cannot tell.
int net_unsent_bytes(net_socket sock, long *unsent);

// Shuts the sending side: the peer reads the end of the stream after what
// was sent, while the socket can still receive. Gives 0, or an error code.
int net_shutdown_send(net_socket sock);

// Closes a socket at once.
void net_close(net_socket sock);

// Milliseconds from an arbitrary fixed start, never going backwards.
long long monotonic_ms(void);

// Makes a write beyond the process's file-size limit fail with an error
// (EFBIG) instead of ending the process by a signal. Gives 0, or an errno
// code. Where the system has no such signal it does nothing and gives 0.
int ignore_file_size_signal(void);

// Starts the opener of url in the user's default browser and returns at
// once, without waiting for it. The browser outlives the launcher: it is
// not stopped by what stops the launcher (Ctrl-C, a closed console), it
// inherits none of the launcher's handles or sockets, and its messages do
// not reach the launcher's console. Gives 0 once the opener is started, or
// the system's error code when it could not be.
int launch_browser(const char *url);

// Writes the UTF-8 text whole to stream (stdout or stderr). Where the
// stream is a console that takes wide text (Windows), the text goes to it
// as UTF-16, so that it shows as written whatever the console's code page;
// to a pipe or a file the bytes go unchanged. Gives 0, or an error code.
int write_text(std::FILE *stream, const char *text);

// --- Files beside the executable (skin photos) ------------------------------
// Paths are UTF-8 text; '/' separates folders on every system.

// Writes the folder of the running executable itself (not the current
// folder), ending in a separator, into buffer. Gives 0, or an errno-like
// code: ERANGE when it does not fit, ENOSYS where the system cannot tell,
// or the reason the system's own call gave.
int executable_folder(char *buffer, std::size_t capacity);

// 1 when path names an existing folder, else 0.
int folder_exists(const char *path);

// Opens the regular file at path for reading when it holds at most
// max_bytes and its first byte (or, when empty, its end) can be read.
// Gives 0 with *file and *length (the open file's own length) set, or an
// errno-like code: the reason opening failed (ENOENT, EACCES, ...), EISDIR
// or EINVAL for a folder or another kind of file, EFBIG when it is larger,
// EIO when the first read fails. Opening never waits, also for a named pipe.
int open_regular_file(const char *path, std::size_t max_bytes, platform_file *file,
                      std::size_t *length);

// Reads up to capacity bytes of file from offset without using or moving
// its position. Gives the count (0 at the file's end), or -1 with an
// errno-like reason in *error.
long read_file_at(platform_file file, std::size_t offset, void *buffer, std::size_t capacity,
                  int *error);

// Writes when an open file's content was last written into *stamp, in
// the system's own unit (nanoseconds, or 100 ns steps, since its own
// epoch), for telling one version of a file from the next. Gives 0, or
// the system's reason as an errno-like code.
int file_modified_stamp(platform_file file, unsigned long long *stamp);

// Closes a file from open_regular_file.
void close_file(platform_file file);

// --- A client of another program on this machine ------------------------------

// Starts a connection to 127.0.0.1:port from a new non-blocking socket that
// child processes do not inherit. Gives the socket at once, the connection
// possibly still under way (net_wait for NET_WRITE tells when it is made
// or has failed; a failed one makes the next send or receive fail), or
// gives NET_INVALID_SOCKET with the reason in *error.
net_socket net_connect_loopback(int port, int *error);
