// The launch: listen on 127.0.0.1, print the banner, open the browser,
// then serve.
#pragma once
#include <cstddef>

#include "http/serve_loop.h"
#include "launch/command_line.h"

// Listens on 127.0.0.1, prints the banner, opens the browser and serves
// forever with loop, the caller's. Returns only when it cannot start, with
// status 1, or after a second start has opened the browser on the running
// launcher, with that status.
int launcher_run(const launch_options *options, serve_loop *loop);

// Formats the launch URL into buffer (cut to fit, always terminated).
void launcher_format_url(const launch_options *options, int port, char *buffer,
                       std::size_t capacity);
