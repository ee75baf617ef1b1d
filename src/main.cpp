// pellax-marrowvale: serves the embedded player page on 127.0.0.1 and opens
// the browser on it.
#include "command_line.h"
#include "page_server.h"
#include "platform/process.h"

int main(int argc, char **argv)
{
    // Where the arguments cannot be had in UTF-8, the runtime's own serve.
    process_arguments(&argc, &argv);
    launch_options options;
    int status = scan_command_line(argc, argv, &options);
    if (status != SCAN_SERVE)
        return finish_standard_output(status);
    return run_page_server(&options);
}
