// pellax-marrowvale: serves the embedded player page on 127.0.0.1 and opens
// the browser on it.
#include "launch/command_line.h"
#include "launch/launcher.h"
#include "platform/process.h"

// The program's one serving loop, kept out of the stack for its size.
static serve_loop loop;

int main(int argc, char **argv)
{
    // Where the arguments cannot be had in UTF-8, the runtime's own serve.
    static process_argument_store arguments;
    process_arguments(&argc, &argv, &arguments);
    launch_options options;
    int status = command_line_scan(argc, argv, &options);
    if (status != COMMAND_LINE_SERVE)
        return command_line_finish_output(status);
    return launcher_run(&options, &loop);
}
