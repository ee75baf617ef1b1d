// The answer to a request: its record, its constructors and its header.
//
// An answer's body comes from one of three sources, each with its own
// constructor: bytes in memory (the embedded page, capture and icon), an
// open file (a skin photo), or bytes drawn on demand into the serving
// loop's buffer (a texture). Its length is known before the header is
// written.
#pragma once
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "platform/files.h"

// The one body buffer the serving loop keeps per connection.
inline constexpr std::size_t ANSWER_BUFFER_BYTES = 65536;
// Room for a drawer's state inside its answer.
inline constexpr std::size_t ANSWER_DRAWN_STATE_BYTES = 512;
// Room for an answer's entity tag, its quotes and the zero byte included
// (a photo's, five numbers of its stamp, takes at most 97).
inline constexpr std::size_t ANSWER_ETAG_BYTES = 112;

// The bound of every drawn body: each call writes the body's next bytes,
// in order, into an empty buffer of ANSWER_BUFFER_BYTES (its capacity),
// and gives how many, at least 1 until the body is whole. A drawer whose
// unit of drawing is larger than the buffer cannot keep this contract: a
// 0 ends the answer short.
typedef std::size_t (*answer_draw_fn)(void *state, unsigned char *buffer, std::size_t capacity);

// Where an answer's body comes from.
enum answer_source {
    ANSWER_MEMORY, // length bytes at bytes
    ANSWER_FILE,   // the first length bytes of file
    ANSWER_DRAWN   // draw(drawn_state, ...) until length bytes are drawn
};

// An answer: its status, content type, entity tag and body source. Only an
// ANSWER_FILE answer holds anything (its open file) until answer_release.
struct answer_record {
    int status; // 200; 304 when the client's copy is current, 503 when it cannot be had (no body)
    char etag[ANSWER_ETAG_BYTES]; // a skin answer's tag, quoted; else empty
    const char *content_type;
    std::size_t length; // the whole body (Content-Length)
    answer_source source;
    const unsigned char *bytes; // ANSWER_MEMORY
    file_descriptor file;         // ANSWER_FILE, or FILE_NONE once released
    file_stamp stamp;             // ANSWER_FILE: the file's stamp when opened
    answer_draw_fn draw;        // ANSWER_DRAWN
    alignas(std::max_align_t) unsigned char drawn_state[ANSWER_DRAWN_STATE_BYTES];
};

// Sets answer to a 200 answer without a tag whose body is length bytes in
// memory, which outlive it.
void answer_memory(const char *content_type, const unsigned char *bytes, std::size_t length,
                   answer_record *answer);

// Sets answer to "503 Service Unavailable" with no body, asking the client
// to try again in a second: the answer to a request that could not be met
// in time for want of a descriptor.
void answer_unavailable(answer_record *answer);

// Sets answer to an open file of the stamp it was opened with (its length
// is the body's), which the answer then owns (answer_release closes it):
// every byte sent is checked against that stamp, so the answer's length,
// tag and bytes are the file's as that one look saw it.
void answer_file(const char *content_type, file_descriptor file, const file_stamp &stamp,
                 answer_record *answer);

// Sets answer to a body of length bytes drawn by draw from a copy of
// state, kept inside the answer (a small, trivially copyable record).
template <typename State>
void answer_drawn(const char *content_type, std::size_t length, answer_draw_fn draw,
                  const State &state, answer_record *answer)
{
    static_assert(sizeof(State) <= ANSWER_DRAWN_STATE_BYTES, "a drawer's state fits its answer");
    static_assert(alignof(State) <= alignof(std::max_align_t), "and its alignment");
    static_assert(std::is_trivially_copyable<State>::value, "it is copied as bytes");
    answer_memory(content_type, nullptr, length, answer);
    answer->source = ANSWER_DRAWN;
    answer->draw = draw;
    std::memcpy(answer->drawn_state, &state, sizeof state);
}

// Chooses how one received request is answered: gives 0 with answer set,
// or EMFILE or ENFILE, answer untouched, when the answer needs a
// descriptor (a photo's file) and none is left: ask again once one frees.
typedef int (*answer_choose_fn)(const char *request, int port, answer_record *answer);

// Releases what an answer holds (a photo's open file); the answer may not
// be sent after this. Calling it again does nothing.
void answer_release(answer_record *answer);

// Formats the response header for an answer into buffer; a tagged answer's
// carries its ETag and "Cache-Control: no-cache" (the browser keeps the
// body and asks each time whether it is current); a 503's carries
// "Retry-After: 1" and "Content-Length: 0" and no type. Gives its length, or 0
// when it does not fit.
std::size_t answer_format_header(const answer_record *answer, char *buffer,
                                 std::size_t capacity);
