#include "page_server.h"

#include "answers.h"
#include "platform.h"
#include "serve_loop.h"

#include <cstdio>

void format_launch_url(const launch_options *options, int port, char *buffer,
                       std::size_t capacity)
{
    std::snprintf(buffer, capacity, "http://127.0.0.1:%d/?theme=%s&skin=%s%s", port,
                  options->theme, options->skin,
                  options->fullscreen ? "&fullscreen" : "");
}

int run_page_server(const launch_options *options)
{
    char reason[256];
    int error = net_startup();
    if (error != 0) {
        write_text(stderr, "WSAStartup failed: ");
        write_text(stderr, net_error_text(error, reason, sizeof reason));
        write_text(stderr, "\n");
        return 1;
    }
    int port = 0;
    // The largest queue the system allows: the loop takes a burst of
    // clients at once, and a handshake the queue drops costs its client
    // seconds of retries.
    net_socket listener = net_listen_loopback(options->port, NET_BACKLOG_LARGEST, &port, &error);
    if (listener == NET_INVALID_SOCKET) {
        write_text(stderr, "bind/listen: ");
        write_text(stderr, net_error_text(error, reason, sizeof reason));
        write_text(stderr, "\n");
        return 1;
    }
    char launch_url[256];
    format_launch_url(options, port, launch_url, sizeof launch_url);
    if (!options->quiet) {
        // The geometry is the user's text, of any length and in any script.
        const char *banner[] = {"Marrowvale Player theme=", options->theme, " geometry=",
                                options->geometry, options->fullscreen ? " fullscreen=1 "
                                                                       : " fullscreen=0 ",
                                launch_url, "\n(Ctrl-C to stop)\n"};
        for (const char *part : banner)
            write_text(stdout, part);
    }
    std::fflush(stdout);
    if (options->open_browser)
        launch_browser(launch_url);
    prepare_answers();
    serve_requests(listener, port, choose_answer);
}
