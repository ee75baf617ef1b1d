// The screenshot export.
#include "launch/screenshot.h"

#include "content/assets.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

#include <cstdio>
#include <cstring>

// Removes what a failed export left behind, but only a regular file: the
// path may name a device (writing to a full device fails the same way).
static void remove_partial_file(const char *path)
{
    file_remove_regular(path); // nothing more to do when it cannot be
}

int screenshot_write(const char *path, const char *theme)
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
    // The path and theme are the user's texts, of any length and in any
    // script. A failed write is seen by command_line_finish_output.
    const char *line[] = {"screenshot: ", path, " (embedded demo-playing capture, theme=", theme,
                          ")\n"};
    console_write_texts(stdout, line);
    return 0;
}

