// Plain loopback TCP clients for talking to the page server.
#pragma once
#include <string>

// A port on 127.0.0.1 that nothing listens on at the moment of asking.
int free_port(void);
// Connects to 127.0.0.1:port; gives the socket, or -1. A receive_buffer
// above 0 is set as the socket's receive buffer size before connecting.
int connect_loopback(int port, int receive_buffer = 0);
// Listens on a free loopback port from this process; gives the socket (and
// the port in *port), or -1.
int listen_on_free_port(int *port);
// True when a connection to the port succeeds now (it is closed at once).
bool accepts_connections(int port);
// Waits until a connection to the port succeeds, up to timeout_ms.
bool wait_for_listener(int port, int timeout_ms);
// Sends all of text; gives false on failure.
bool send_text(int sock, const std::string &text);
// Reads until the peer closes, an error, or timeout_ms without data.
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
// The header of a skin answer (a photo or a texture): the same, with the
// entity tag and "Cache-Control: no-cache" before the Connection line.
std::string expected_skin_header(const std::string &content_type, std::size_t length,
                                 const std::string &etag);
// The entity tag of the photo file at path as it is now: its length and
// last write time in nanoseconds, "p-LENGTH-NANOSECONDS" in quotes.
std::string photo_etag(const std::string &path);
// The value of the ETag line of a raw answer's header, or "" without one.
std::string etag_of(const std::string &raw);
