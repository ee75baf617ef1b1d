// The launch: listen on 127.0.0.1, print the banner, open the browser,
// then serve.
#pragma once
#include <cstddef>

#include "launch/command_line.h"

// Listens on 127.0.0.1, prints the banner, opens the browser and serves
// forever. Returns only when it cannot start, with status 1.
int launcher_run(const launch_options *options);

// Formats the launch URL into buffer (cut to fit, always terminated).
void launcher_format_url(const launch_options *options, int port, char *buffer,
                       std::size_t capacity);
