// Plain loopback TCP clients for talking to the page server.
#pragma once
#include <string>

// A port on 127.0.0.1 that nothing listens on at the moment of asking.
int free_port(void);
// How a loopback client's socket is set before its handshake.
struct client_setup {
    int receive_buffer = 0; // above 0: the receive buffer's size
    int max_segment = 0;    // above 0: the largest segment it takes
    int limit_ms = 0;       // above 0: how long the connect, each send and
                            // each receive may wait at most
    bool non_blocking = false; // the socket does not block: the handshake
                               // is begun only (poll for POLLOUT to see it
                               // done)
};
// The one connect of the test clients: a socket set as setup says,
// connected to 127.0.0.1:port (or, non_blocking, its handshake begun).
// Gives the socket, or -1 with errno telling why (a setting refused, or
// the connect failed).
int connect_client(int port, const client_setup &setup);
// Connects to 127.0.0.1:port; gives the socket, or -1. A receive_buffer
// above 0 is set as the socket's receive buffer size before connecting.
// Sends and receives wait 20 s at most, so that a server that stalls
// makes a test fail instead of hanging it.
int connect_loopback(int port, int receive_buffer = 0);
// The local port of a connected socket, or -1.
int local_port(int sock);
// Listens on a free loopback port from this process; gives the socket (and
// the port in *port), or -1.
int listen_on_free_port(int *port);
// True when a connection to the port succeeds now (it is closed at once).
bool accepts_connections(int port);
// Waits until a connection to the port succeeds, up to timeout_ms.
bool wait_for_listener(int port, int timeout_ms);
// Sends all of text; gives false on failure.
bool send_text(int sock, const std::string &text);
// How a read to the end went.
struct read_outcome {
    std::string data;
    bool closed = false;    // the stream ended in order (end of stream)
    bool reset = false;     // the connection was reset (or the receive failed)
    int error = 0;          // then the receive's errno (ECONNRESET for a reset)
    bool timed_out = false; // nothing arrived for the idle limit
};
// Waits up to timeout_ms (0 or less: not at all) for input; gives false
// when none came.
bool wait_input(int sock, long long timeout_ms);
// Receives up to capacity bytes onto outcome's data; gives false once the
// stream has ended (in order or by a reset), which outcome then tells.
bool receive_some(int sock, std::size_t capacity, read_outcome *outcome);
// The one read to the end of the test clients: reads until the end of the
// stream, an error, or idle_ms without data.
read_outcome read_to_end(int sock, int idle_ms);
// read_to_end's bytes; *closed, when given, tells whether the stream ended
// in order.
std::string read_until_close(int sock, int timeout_ms = 10000, bool *closed = nullptr);
// True once the peer has closed (reads 0 bytes) within timeout_ms.
bool peer_closed(int sock, int timeout_ms);

struct http_reply {
    std::string header; // up to and including the blank line
    std::string body;
};
// Splits a raw answer at the first blank line.
http_reply split_reply(const std::string &raw);
// One request on a fresh connection; gives the raw answer.
std::string fetch(int port, const std::string &request);
// One request on a fresh connection whose answer is compared with expected
// as it arrives, without keeping it: true when the peer sent exactly those
// bytes and closed. *received is how many bytes came.
bool fetch_equals(int port, const std::string &request, const std::string &expected,
                  std::size_t *received);
// The header the server sends for a body of this type and length.
std::string expected_header(const std::string &content_type, std::size_t length);
// The header of a skin answer (a photo or a texture): the same, with its
// entity tag and "Cache-Control: no-cache" before the Connection line.
std::string expected_skin_header(const std::string &content_type, std::size_t length,
                                 const std::string &etag);
// The tag of the texture drawn for the skin name: "t-VERSION-NAME", quoted.
std::string texture_etag(const std::string &name);
// The tag the launcher gives the photo file at path as it is now: its
// length, last write time, change time, device and inode,
// "p-LENGTH-WRITTEN-CHANGED-DEVICE-INODE" quoted, the first two in
// decimal, the rest in lower-case hex, the times in the system's own unit
// (nanoseconds since 1970; on a Windows build, run under Wine, 100 ns
// steps since 1601, and the device the volume's serial number).
std::string photo_etag(const std::string &path);
// The value of the ETag line of a raw answer's header, or "" without one.
std::string etag_of(const std::string &raw);
// The header of a photo answer of length bytes whose tag is the one in raw
// when that has the photo's form for this length ("p-LENGTH-" then a
// decimal and three hex numbers), so
// that a comparison shows any other header, tag or length.
std::string expected_photo_header(const std::string &raw, std::size_t length);
