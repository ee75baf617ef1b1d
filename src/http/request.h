// The request reader: the one place where a request's text is read.
//
// The serving loop reads a request's first bytes once, into one buffer,
// and puts a zero byte after them. request_read reads them once, only up
// to that zero byte (or the first one before it), into a small view: the
// request line with its path and query, what its header lines say, and
// whether anything follows them. Everything else asks the view.
#pragma once
#include <cstddef>

// The most entity tags of If-None-Match a view keeps; a tag named past
// them counts as not named (the client then gets the whole answer).
inline constexpr int REQUEST_ETAGS_MAX = 16;

// A piece of the request text: inside it, not terminated.
struct request_piece {
    const char *text;
    std::size_t length;
};

// What one request says, as far as this server reads it.
struct request_view {
    // The request line is "GET ", a path, optionally "?" and a query,
    // then " HTTP/". A path or query ends at the first blank, line end or
    // zero byte: neither ever runs past its line, nor past the received
    // bytes.
    bool is_get;
    request_piece path;  // is_get: the bytes between "GET " and the first '?' or blank
    request_piece query; // is_get: the bytes after the '?' (empty without one)
    // Exactly one Host header (its name in any letter case) whose value is
    // "127.0.0.1:PORT" or "localhost:PORT" with the port listened on in
    // decimal, or, on port 80, which browsers leave out, "127.0.0.1" or
    // "localhost" alone. False for no Host, another host or port, several
    // Host headers.
    bool host_is_local;
    // The received text, anywhere before its first zero byte, holds the
    // word given to request_read.
    bool mentions_word;
    // The entity tags of the If-None-Match headers (their names in any
    // letter case), each item of their comma-separated lists, blanks
    // trimmed and a weak W/ prefix dropped, up to REQUEST_ETAGS_MAX; and
    // whether one of the items is "*".
    int etag_count;
    request_piece etags[REQUEST_ETAGS_MAX];
    bool any_etag;
    // Bytes follow the blank line that ends the header (a body, or another
    // request behind this one), or the header announces a body (a
    // Content-Length other than 0, or a Transfer-Encoding).
    bool more_follows;
};

// Reads the request text (up to its first zero byte) once into view, for
// a server listening on port; word is what mentions_word looks for. Only
// whole header lines of this request count: not one cut off by the end of
// what was received (it may be a longer value), nor one of a request
// behind it.
void request_read(const char *request, int port, const char *word, request_view *view);

// True when the request is a GET whose path is exactly text.
bool request_path_is(const request_view *view, const char *text);

// True when the request's If-None-Match names etag, a quoted entity tag,
// byte for byte or in its weak form W/etag, or is "*".
bool request_names_etag(const request_view *view, const char *etag);
