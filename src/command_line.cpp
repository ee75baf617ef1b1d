#include "command_line.h"

#include "assets.h"
#include "catalogues.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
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

launch_options default_launch_options(void)
{
    launch_options options;
    options.theme = "github-dark";
    options.geometry = "1600x1100";
    options.fullscreen = 0;
    options.skin = "";
    options.port = 9327;
    options.open_browser = 1;
    options.quiet = 0;
    return options;
}

// Writes count texts one after the other: messages that carry the user's
// text, of any length and in any script (see console_write_text).
static void write_texts(std::FILE *stream, const char *const *texts, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++)
        console_write_text(stream, texts[i]);
}

static bool starts_with(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Reads a port text the atoi way (leading white space, optional sign, digits
// up to the first other character; no digits is 0) and gives 1 when the
// value lies in 0..65535. Digits are accumulated with a cap so that values
// beyond 32 bits are refused instead of overflowing.
static int parse_port(const char *text, int *port)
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
            return 0;
    }
    if (negative && value != 0)
        return 0;
    *port = static_cast<int>(value);
    return 1;
}

static int refuse_theme(const char *value)
{
    const char *message[] = {"invalid theme ", value, "\nThemes (20): ", THEME_NAMES, "\n"};
    write_texts(stderr, message, sizeof message / sizeof message[0]);
    return 2;
}

static int refuse_skin(const char *value)
{
    const char *message[] = {"invalid skin ", value, "\n"};
    write_texts(stderr, message, sizeof message / sizeof message[0]);
    return 2;
}

static int refuse_port(const char *value)
{
    const char *message[] = {"invalid port ", value, "\n"};
    write_texts(stderr, message, sizeof message / sizeof message[0]);
    return 2;
}

static int missing_value(const char *message)
{
    std::fputs(message, stderr);
    return 2;
}

int scan_command_line(int argc, char **argv, launch_options *options)
{
    *options = default_launch_options();
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(arg, "--help") == 0) {
            std::printf(HELP_FORMAT, THEME_NAMES);
            return 0;
        } else if (std::strcmp(arg, "--version") == 0) {
            std::fputs(VERSION_LINE, stdout);
            return 0;
        } else if (std::strcmp(arg, "--theme") == 0) {
            if (next == nullptr || next[0] == '-') {
                list_themes();
                return 0;
            }
            options->theme = next;
            i++;
            if (!valid_theme(next))
                return refuse_theme(next);
        } else if (starts_with(arg, "--theme=")) {
            options->theme = arg + 8;
            if (!valid_theme(options->theme))
                return refuse_theme(options->theme);
        } else if (std::strcmp(arg, "--skin") == 0) {
            if (next == nullptr || next[0] == '-') {
                list_skins();
                return 0;
            }
            options->skin = next;
            i++;
            if (!valid_skin(next))
                return refuse_skin(next);
        } else if (starts_with(arg, "--skin=")) {
            options->skin = arg + 7;
            if (!valid_skin(options->skin))
                return refuse_skin(options->skin);
        } else if (std::strcmp(arg, "--geometry") == 0) {
            if (next == nullptr)
                return missing_value("--geometry needs WxH\n");
            options->geometry = next;
            i++;
        } else if (starts_with(arg, "--geometry=")) {
            options->geometry = arg + 11;
        } else if (std::strcmp(arg, "--fullscreen") == 0) {
            options->fullscreen = 1;
        } else if (std::strcmp(arg, "--port") == 0) {
            if (next == nullptr)
                return missing_value("--port needs N\n");
            i++;
            if (!parse_port(next, &options->port))
                return refuse_port(next);
        } else if (starts_with(arg, "--port=")) {
            if (!parse_port(arg + 7, &options->port))
                return refuse_port(arg + 7);
        } else if (std::strcmp(arg, "--no-open") == 0) {
            options->open_browser = 0;
        } else if (std::strcmp(arg, "--verbose") == 0) {
            options->quiet = 0;
        } else if (std::strcmp(arg, "--quiet") == 0) {
            options->quiet = 1;
        } else if (std::strcmp(arg, "--screenshot") == 0) {
            if (next == nullptr)
                return missing_value("--screenshot needs FILE.png\n");
            return write_screenshot(next, options->theme);
        } else if (starts_with(arg, "--screenshot=")) {
            return write_screenshot(arg + 13, options->theme);
        } else {
            const char *message[] = {"unknown option ", arg, "\n"};
            write_texts(stderr, message, sizeof message / sizeof message[0]);
            return 2;
        }
    }
    return SCAN_SERVE;
}

// Removes what a failed export left behind, but only a regular file: the
// path may name a device (writing to a full device fails the same way).
static void remove_partial_file(const char *path)
{
    file_remove_regular(path); // nothing more to do when it cannot be
}

int write_screenshot(const char *path, const char *theme)
{
    // A file-size limit then cuts the write with EFBIG, reported below,
    // instead of killing the process part way through the file.
    int error = process_ignore_file_size_signal();
    if (error != 0) {
        std::fprintf(stderr, "screenshot: %s\n", std::strerror(error));
        return 1;
    }
    std::FILE *file = nullptr;
    error = file_create_stream(path, &file);
    if (error != 0) {
        std::fprintf(stderr, "screenshot: %s\n", std::strerror(error));
        return 1;
    }
    std::size_t written = std::fwrite(SCREENSHOT_PNG, 1, SCREENSHOT_PNG_LEN, file);
    if (written != SCREENSHOT_PNG_LEN) {
        std::perror("screenshot");
        std::fclose(file);
        remove_partial_file(path);
        return 1;
    }
    if (std::fclose(file) != 0) {
        std::perror("screenshot");
        remove_partial_file(path);
        return 1;
    }
    const char *line[] = {"screenshot: ", path, " (embedded demo-playing capture, theme=", theme,
                          ")\n"};
    write_texts(stdout, line, sizeof line / sizeof line[0]);
    return 0;
}

int finish_standard_output(int status)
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
