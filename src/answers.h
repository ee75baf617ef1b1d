// What each request gets: the answer, its body source and its header.
//
// An answer's body comes from one of three sources: bytes in memory (the
// embedded page, capture and icon), an open file (a skin photo), or bytes
// drawn on demand, a buffer at a time. Its length is known before
// the header is written.
#pragma once
#include <cstddef>

#include "platform.h"

// Writes the next bytes of a drawn body, in order, into buffer (capacity
// is always BODY_BUFFER_BYTES, the buffer empty); gives how many, more than
// 0 until the body is whole.
typedef std::size_t (*draw_body_fn)(void *state, unsigned char *buffer, std::size_t capacity);
// Room for a drawer's state inside its answer.
inline constexpr std::size_t DRAWN_STATE_CAPACITY = 512;
// The one body buffer the serving loop keeps per connection.
inline constexpr std::size_t BODY_BUFFER_BYTES = 65536;
// Room for a skin answer's validator, quotes and terminator included.
inline constexpr std::size_t ETAG_CAPACITY = 96;

// Where an answer's body comes from.
enum body_kind {
    BODY_MEMORY, // bytes, length of them
    BODY_FILE,   // file, length bytes from file_start
    BODY_DRAWN   // draw(drawn_state, ...) until length bytes are drawn
};

// An answer: its status, content type, validator and body source. Only a
// BODY_FILE answer with owns_file holds anything (its open file) until
// release_answer.
struct page_answer {
    int status; // 200, or 304 when the client's copy is current (no body)
    char etag[ETAG_CAPACITY]; // a skin answer's entity tag, quoted; else empty
    const char *content_type;
    std::size_t length; // the whole body (Content-Length)
    body_kind kind;
    const unsigned char *bytes;
    platform_file file;
    std::size_t file_start; // where the body begins in the file
    bool owns_file;         // the file is closed with the answer (a photo)
    draw_body_fn draw;
    alignas(std::max_align_t) unsigned char drawn_state[DRAWN_STATE_CAPACITY];
};

// Sets answer to a 200 answer without validator whose body is length bytes
// in memory.
void memory_answer(const char *content_type, const unsigned char *bytes, std::size_t length,
                   page_answer *answer);

// Chooses how one received request is answered.
typedef void (*choose_answer_fn)(const char *request, int port, page_answer *answer);

// Chooses the answer for a received request text (up to its first zero
// byte) on the server listening on port; the one place where routes are
// decided. In this order: the icon for its request line; for a photo
// request from the local page, the skin's photo when its file can be
// opened, else the texture drawn for that skin; else route_request.
void choose_answer(const char *request, int port, page_answer *answer);

// The usual route: the capture when the text (up to its first zero byte)
// contains "screenshot.png", else the page.
void route_request(const char *request, page_answer *answer);

// 1 when the request line is "GET /favicon.ico", optionally followed by
// "?" and a query, then " HTTP/". Else 0.
int favicon_request(const char *request);

// 1 when a request, received as length bytes by one read into a buffer that
// had room for capacity, is whole and its client has said it sends nothing
// more: the read did not fill the buffer, the first blank line ends the
// text, no body is announced (Content-Length 0 at most, no
// Transfer-Encoding), and a Connection header lists "close". Such a
// connection may be closed as soon as its answer is handed over, since no
// later input will come to turn the close into a reset. Else 0.
int request_ends_input(const char *request, std::size_t length, std::size_t capacity);

// 1 when the request's whole header lines hold an If-None-Match header
// whose list names etag, also in its weak form W/etag, or is "*". Else 0.
int etag_listed(const char *request, const char *etag);

// Releases what an answer holds (a photo's open file); the answer may not
// be sent after this. Calling it again does nothing.
void release_answer(page_answer *answer);

// Formats the response header for an answer into buffer: a skin answer's
// with its ETag and "Cache-Control: no-cache" (the client asks again each
// time, and a current copy costs a 304 without body); gives its length, or
// 0 when it does not fit.
std::size_t format_response_header(const page_answer *answer, char *buffer,
                                   std::size_t capacity);
