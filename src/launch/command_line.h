// The command line: one left-to-right scan into launch_options, by a table
// of options.
#pragma once

// Settings handed from the command line to the launch. Text fields point
// at argument texts or constant defaults; nothing is copied.
struct launch_options {
    const char *theme;    // a theme catalogue name
    const char *geometry; // shown in the banner only, never parsed
    bool fullscreen;
    const char *skin;     // a skin catalogue name, or "" for none
    int port;             // 0..65535; 0 lets the system pick
    bool open_browser;
    bool quiet;           // the banner is printed only while false
};

// Given by command_line_scan when the launcher should be started.
inline constexpr int COMMAND_LINE_SERVE = -1;

// The defaults that apply when no option changes them.
launch_options command_line_defaults(void);

// Scans argv[1..argc-1] into *options. One-shot options and usage errors
// print their output and give the exit status (0, 1 or 2); otherwise gives
// COMMAND_LINE_SERVE with *options filled in.
int command_line_scan(int argc, char **argv, launch_options *options);

// Flushes standard output before a one-shot option's exit. Gives status,
// or 1 in place of 0 after reporting "stdout: reason" on standard error
// when the output could not be written whole.
int command_line_finish_output(int status);
