// The option table and the scan by it.
#include "launch/command_line.h"

#include "content/catalogues.h"
#include "launch/screenshot.h"
#include "platform/console.h"
#include "version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

static const char HELP_FORMAT[] =
    "Usage: pellax-marrowvale [--theme NAME] [--geometry WxH] [--fullscreen]\n"
    "       [--skin NAME] [--screenshot FILE.png] [--port N] [--no-open] "
    "[--verbose|--quiet] [--version]\n"
    "Themes (20): %s\n"
    "List themes: pellax-marrowvale --theme\n"
    "Self-contained: embeds the player, inherits browser codecs/drivers, no "
    "install needed.\n";

// The version line; its number comes from the project version in CMake.
static const char VERSION_LINE[] = PELLAX_VERSION_LINE;

launch_options command_line_defaults(void)
{
    launch_options options;
    options.theme = "github-dark";
    options.geometry = "1600x1100";
    options.fullscreen = false;
    options.skin = "";
    options.port = 9327;
    options.open_browser = true;
    options.quiet = false;
    return options;
}

// Reads a port text the atoi way (leading white space, optional sign, digits
// up to the first other character; no digits is 0) and gives true when the
// value lies in 0..65535. Digits are accumulated with a cap so that values
// beyond 32 bits are refused instead of overflowing.
static bool parse_port(const char *text, int *port)
{
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > 65535)
            return false;
    }
    if (negative && value != 0)
        return false;
    *port = static_cast<int>(value);
    return true;
}

// Says on standard error that value is no valid what ("invalid theme X"),
// followed where given by a line of the valid values: label then names.
// Gives 2, the status of a usage error.
static int refuse(const char *what, const char *value, const char *label = nullptr,
                  const char *names = nullptr)
{
    const char *message[] = {"invalid ", what, " ", value, "\n"};
    console_write_texts(stderr, message);
    if (label != nullptr) {
        const char *listing[] = {label, names, "\n"};
        console_write_texts(stderr, listing);
    }
    return 2;
}

// What an option does with its value (nullptr for a flag). Gives
// COMMAND_LINE_SERVE to go on with the scan, else the status to end with.
typedef int (*option_apply_fn)(const char *value, launch_options *options);

static int show_help(const char *, launch_options *)
{
    std::printf(HELP_FORMAT, THEME_NAMES);
    return 0;
}

static int show_version(const char *, launch_options *)
{
    std::fputs(VERSION_LINE, stdout);
    return 0;
}

static int set_theme(const char *value, launch_options *options)
{
    options->theme = value;
    return theme_is_valid(value) ? COMMAND_LINE_SERVE
                                 : refuse("theme", value, "Themes (20): ", THEME_NAMES);
}

static int set_skin(const char *value, launch_options *options)
{
    options->skin = value;
    return skin_is_valid(value) ? COMMAND_LINE_SERVE : refuse("skin", value);
}

static int set_geometry(const char *value, launch_options *options)
{
    options->geometry = value;
    return COMMAND_LINE_SERVE;
}

static int set_fullscreen(const char *, launch_options *options)
{
    options->fullscreen = true;
    return COMMAND_LINE_SERVE;
}

static int set_port(const char *value, launch_options *options)
{
    return parse_port(value, &options->port) ? COMMAND_LINE_SERVE : refuse("port", value);
}

static int set_no_open(const char *, launch_options *options)
{
    options->open_browser = false;
    return COMMAND_LINE_SERVE;
}

static int set_verbose(const char *, launch_options *options)
{
    options->quiet = false;
    return COMMAND_LINE_SERVE;
}

static int set_quiet(const char *, launch_options *options)
{
    options->quiet = true;
    return COMMAND_LINE_SERVE;
}

static int export_screenshot(const char *value, launch_options *options)
{
    return screenshot_write(value, options->theme);
}

// Whether an option takes a value, and what its absence means.
enum option_value {
    OPTION_FLAG,         // no value; "--name=..." is an unknown option
    OPTION_VALUE,        // "--name V" or "--name=V"; no V is a usage error
    OPTION_VALUE_OR_LIST // the same, but no V, or one starting with '-', lists the names
};

// One option of the command line.
struct option_row {
    const char *name;
    option_value value;
    const char *missing; // OPTION_VALUE: the message when no value follows
    void (*list)(void);  // OPTION_VALUE_OR_LIST: the listing given instead
    option_apply_fn apply;
};

// Every option, in the order of the usage text.
static const option_row OPTIONS[] = {
    {"--help", OPTION_FLAG, nullptr, nullptr, show_help},
    {"--version", OPTION_FLAG, nullptr, nullptr, show_version},
    {"--theme", OPTION_VALUE_OR_LIST, nullptr, list_themes, set_theme},
    {"--skin", OPTION_VALUE_OR_LIST, nullptr, list_skins, set_skin},
    {"--geometry", OPTION_VALUE, "--geometry needs WxH\n", nullptr, set_geometry},
    {"--fullscreen", OPTION_FLAG, nullptr, nullptr, set_fullscreen},
    {"--port", OPTION_VALUE, "--port needs N\n", nullptr, set_port},
    {"--no-open", OPTION_FLAG, nullptr, nullptr, set_no_open},
    {"--verbose", OPTION_FLAG, nullptr, nullptr, set_verbose},
    {"--quiet", OPTION_FLAG, nullptr, nullptr, set_quiet},
    {"--screenshot", OPTION_VALUE, "--screenshot needs FILE.png\n", nullptr, export_screenshot},
};

// Finds the row of arg: its name alone, or for an option with a value,
// "name=VALUE" (*inline_value then points at VALUE). Null for none.
static const option_row *find_option(const char *arg, const char **inline_value)
{
    *inline_value = nullptr;
    for (const option_row &row : OPTIONS) {
        std::size_t length = std::strlen(row.name);
        if (std::strncmp(arg, row.name, length) != 0)
            continue;
        if (arg[length] == '\0')
            return &row;
        if (arg[length] == '=' && row.value != OPTION_FLAG) {
            *inline_value = arg + length + 1;
            return &row;
        }
    }
    return nullptr;
}

// Applies the option at argv[*i] with its value (inline, or the next
// argument, which *i then moves past). Gives what the option gives, or
// the status of a missing value.
static int apply_option(const option_row *row, const char *inline_value, int argc, char **argv,
                        int *i, launch_options *options)
{
    if (row->value == OPTION_FLAG || inline_value != nullptr)
        return row->apply(inline_value, options);
    const char *next = *i + 1 < argc ? argv[*i + 1] : nullptr;
    if (row->value == OPTION_VALUE_OR_LIST && (next == nullptr || next[0] == '-')) {
        row->list();
        return 0;
    }
    if (next == nullptr) {
        std::fputs(row->missing, stderr);
        return 2;
    }
    ++*i;
    return row->apply(next, options);
}

int command_line_scan(int argc, char **argv, launch_options *options)
{
    *options = command_line_defaults();
    for (int i = 1; i < argc; i++) {
        const char *inline_value = nullptr;
        const option_row *row = find_option(argv[i], &inline_value);
        if (row == nullptr) {
            const char *message[] = {"unknown option ", argv[i], "\n"};
            console_write_texts(stderr, message);
            return 2;
        }
        int status = apply_option(row, inline_value, argc, argv, &i, options);
        if (status != COMMAND_LINE_SERVE)
            return status;
    }
    return COMMAND_LINE_SERVE;
}

int command_line_finish_output(int status)
{
    errno = 0;
    bool flushed = std::fflush(stdout) == 0;
    int error = errno;
    if (flushed && !std::ferror(stdout))
        return status;
    // An error flagged by an earlier write leaves no reason behind.
    std::fprintf(stderr, "stdout: %s\n", std::strerror(error != 0 ? error : EIO));
    return status == 0 ? 1 : status;
}
