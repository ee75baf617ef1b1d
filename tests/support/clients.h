// Clients that misbehave on purpose, and the answers the server must give,
// shared by the end-to-end suites.
#pragma once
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
// Closes with a reset (SO_LINGER of zero) instead of an orderly end.
void reset_close(int sock);
// Opens count connections that say nothing, in batches no larger than the
// listen backlog, each batch given time to be accepted, so that no
// handshake is dropped and retried. Gives fewer on a failed connect.
std::vector<int> open_silent_connections(int port, int count);
// Closes every socket of the list.
void close_all(const std::vector<int> &socks);

// How a read to the end went.
struct read_outcome {
    std::string data;
    bool closed = false;    // the stream ended in order (end of stream)
    bool reset = false;     // the connection was reset
    bool timed_out = false; // nothing arrived for the idle limit
};
// Reads until the end of the stream, an error, or idle_ms without data.
read_outcome read_to_end(int sock, int idle_ms);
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
