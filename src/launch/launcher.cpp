// The launch: listen, the launch URL, the banner, the browser, then serve.
#include "launch/launcher.h"

#include "http/serve_loop.h"
#include "launch/browser_open.h"
#include "launch/running_launcher.h"
#include "platform/console.h"
#include "platform/net.h"
#include "routes/routes.h"

#include <cstdio>

void launcher_format_url(const launch_options *options, int port, char *buffer,
                       std::size_t capacity)
{
    std::snprintf(buffer, capacity, "http://127.0.0.1:%d/?theme=%s&skin=%s%s", port,
                  options->theme, options->skin,
                  options->fullscreen ? "&fullscreen" : "");
}

// Says on standard error that what was called failed, and why.
static void report_failure(const char *what, int error)
{
    char reason[256];
    const char *parts[] = {what, net_error_text(error, reason, sizeof reason), "\n"};
    console_write_texts(stderr, parts);
}

// A second start on a port that a launcher already serves: opens the
// browser on this start's own launch URL there and says so. Gives the
// status to end with.
static int open_running_launcher(const launch_options *options)
{
    char launch_url[256];
    launcher_format_url(options, options->port, launch_url, sizeof launch_url);
    if (!options->quiet) {
        const char *parts[] = {"already serving at ", launch_url, "\n"};
        console_write_texts(stdout, parts);
    }
    int status = command_line_finish_output(0);
    if (options->open_browser)
        browser_open(launch_url);
    return status;
}

int launcher_run(const launch_options *options, serve_loop *loop)
{
    const char *failed_call = "";
    int error = net_startup(&failed_call);
    if (error != 0) {
        console_write_text(stderr, failed_call); // as console_write_texts: nowhere else to go
        report_failure(" failed: ", error);
        return 1;
    }
    int port = 0;
    // The largest queue the system allows: the loop takes a burst of
    // clients at once, and a handshake the queue drops costs its client
    // seconds of retries.
    net_socket listener = net_listen_loopback(options->port, NET_BACKLOG_LARGEST, &port, &error);
    if (listener == NET_INVALID_SOCKET) {
        if (options->port != 0 && running_launcher_serves_port(options->port))
            return open_running_launcher(options);
        report_failure("bind/listen: ", error);
        return 1;
    }
    char launch_url[256];
    launcher_format_url(options, port, launch_url, sizeof launch_url);
    if (!options->quiet) {
        // The geometry is the user's text, of any length and in any script.
        const char *banner[] = {"Marrowvale Player theme=", options->theme, " geometry=",
                                options->geometry, options->fullscreen ? " fullscreen=1 "
                                                                       : " fullscreen=0 ",
                                launch_url, "\n(Ctrl-C to stop)\n"};
        console_write_texts(stdout, banner);
    }
    // A banner stdout did not take is no reason to stop serving: the page
    // is there all the same.
    std::fflush(stdout);
    if (options->open_browser)
        browser_open(launch_url);
    serve_loop_init(loop, listener, port, routes_choose);
    serve_loop_run(loop);
}
