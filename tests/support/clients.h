// Clients that misbehave on purpose, and the answers the server must give,
// shared by the end-to-end suites.
#pragma once
#include "loopback.h"

#include <string>
#include <sys/types.h>
#include <vector>

// The embedded assets as read from the source tree, and the exact answers
// (header and body) the server sends for them.
struct served_assets {
    std::string page;
    std::string image;
    std::string page_answer;
    std::string image_answer;
};
// Fills *assets from the asset files; gives false when one is missing.
bool load_served_assets(served_assets *assets);

// The request the page sends on start, and a request for the capture.
extern const char PAGE_REQUEST[];
extern const char IMAGE_REQUEST[];

// Connects to 127.0.0.1:port with a small receive buffer and, when
// max_segment is above 0, a small segment size, both set before the
// handshake so that the window the server sees is small from the start.
// Gives the socket, or -1.
int connect_small_window(int port, int receive_buffer, int max_segment);
// Connects to 127.0.0.1:port as a client that waits: a handshake that the
// server's side drops is resent by the system (after 1, 3, 7, 15 s ...)
// until limit_ms have passed; sends and receives then wait as long at most.
// Gives the socket, or -1 with errno telling why.
int connect_patiently(int port, int limit_ms);
// How many segments the system has resent on the connection so far (its
// handshake's included), or -1.
int resent_segments(int sock);
// Closes with a reset (SO_LINGER of zero) instead of an orderly end.
void reset_close(int sock);
// Opens count connections that say nothing, in batches no larger than the
// listen backlog, each batch given time to be accepted, so that no
// handshake is dropped and retried. Gives fewer on a failed connect.
std::vector<int> open_silent_connections(int port, int count);
// Closes every socket of the list.
void close_all(const std::vector<int> &socks);

// Reads chunk bytes every interval_ms until the end; after speak_after_ms
// (from the call) sends one byte once. Stops after idle_ms without data.
read_outcome read_slowly(int sock, std::size_t chunk, int interval_ms, int speak_after_ms,
                         int idle_ms);

// True once the connection has been reset by the peer, within timeout_ms.
// Seen from the connection's state, so it works after the end of the
// stream too, where a receive would only give 0.
bool reset_within(int sock, int timeout_ms);

// Linux only (from /proc): CPU time (user and system) the process has used,
// in milliseconds, or -1; and how many descriptors it holds, or -1.
long long cpu_time_ms(pid_t pid);
int descriptor_count(pid_t pid);
// Linux only: the descriptor limit (RLIMIT_NOFILE) under which the process
// can open exactly spare descriptors more, counting the gaps among the
// numbers it holds (a new descriptor takes the lowest free number), or -1.
int descriptor_limit_leaving(pid_t pid, int spare);

// Linux only: the descriptors process pid holds once it serves on port. A
// first answer shows that its loop runs (with the descriptors the loop
// makes for itself after the banner); the count is taken once the launcher
// holds as many sockets as before that answer. -1 when it does not within
// 10 s.
int serving_descriptor_count(pid_t pid, int port);
// Linux only: how many of the process's descriptors are open on the file
// at path (compared by device and inode), or -1.
int descriptors_open_on(pid_t pid, const std::string &path);
// Linux only: the process's resident memory now (VmRSS) and at its peak
// (VmHWM) in kB, or -1.
long resident_kb(pid_t pid);
long peak_resident_kb(pid_t pid);

// Connections that the program listening on 127.0.0.1:port has accepted
// and not closed, as the system's socket diagnostics see them (so the same
// for every build, emulated ones too): a socket still owned by a process,
// neither waiting in the listen queue nor left to the system after a close.
int server_held_connections(int port);
// True while the server side of the client socket sock is such a connection.
bool server_holds(int port, int sock);
// Of the client sockets socks, how many the server no longer holds, seen
// in one look at the system's sockets.
int server_let_go(int port, const std::vector<int> &socks);
