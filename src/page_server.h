// The loopback page server.
#pragma once
#include <cstddef>

#include "command_line.h"

// Listens on 127.0.0.1, prints the banner, opens the browser and serves
// forever. Returns only when it cannot start, with status 1.
int run_page_server(const launch_options *options);

// An answer: its content type and body. A body read at run time lives in
// owned (from std::malloc), which is freed when the connection ends, on
// every path; the embedded assets leave it null.
struct page_answer {
    const char *content_type;
    const unsigned char *body;
    std::size_t length;
    void *owned = nullptr;
};

// Chooses the answer for a received request text, the one place where
// routes are decided: the capture when the text (up to its first zero byte)
// contains "screenshot.png", else the page.
page_answer route_request(const char *request);

// Formats the response header for an answer into buffer; gives its length,
// or 0 when it does not fit.
std::size_t format_response_header(const page_answer *answer, char *buffer,
                                   std::size_t capacity);

// Formats the launch URL into buffer (cut to fit, always terminated).
void format_launch_url(const launch_options *options, int port, char *buffer,
                       std::size_t capacity);
