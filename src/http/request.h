// The request reader: the one place where a request's text is read.
//
// The serving loop reads a request's first bytes once, into one buffer,
// and puts a zero byte after them. Everything here reads only up to that
// zero byte (or the first one before it): the request line with its
// target and query, the header lines up to the blank line that ends them,
// and the Host rule.
#pragma once
#include <cstddef>

// The path of a request line "GET PATH HTTP/..." or "GET PATH?QUERY
// HTTP/...": the bytes between "GET " and the first '?' or blank.
struct request_path {
    const char *text; // inside the request text, not terminated
    std::size_t length;
};

// True when the request line is "GET ", a path, optionally "?" and a query,
// then " HTTP/"; *path is then set. A path or query ends at the first
// blank, line end or zero byte: neither ever runs past its line, nor past
// the received bytes.
bool request_get_path(const char *request, request_path *path);

// True when the path is exactly text.
bool request_path_is(const request_path *path, const char *text);

// True when the request's header lines hold exactly one Host header (its
// name in any letter case) whose value is "127.0.0.1:PORT" or
// "localhost:PORT" with port written in decimal, or, on port 80, which
// browsers leave out, "127.0.0.1" or "localhost" alone. False for no
// Host, another host or port, several Host headers.
bool request_host_is_local(const char *request, int port);

// True when the request's whole header lines hold an If-None-Match header
// (its name in any letter case) whose comma-separated list names etag, a
// quoted entity tag, byte for byte or in its weak form W/etag, or is "*".
bool request_names_etag(const char *request, const char *etag);
