// The browser started on the launch URL, or the URL handed to the user.
#include "launch/browser_open.h"

#include "platform/console.h"
#include "platform/net.h"
#include "platform/process.h"

void browser_open(const char *url)
{
    int error = process_launch_browser(url);
    if (error == 0)
        return;
    // The URL is the user's text (theme, skin), the reason the system's. A
    // line standard error cannot take has nowhere else to go.
    char reason[256];
    const char *line[] = {"no browser started (", net_error_text(error, reason, sizeof reason),
                          "); open ", url, " by hand\n"};
    console_write_texts(stderr, line);
}
