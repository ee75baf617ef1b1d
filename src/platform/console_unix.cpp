// POSIX backend of the platform layer's text output: the bytes as they are.
#include "platform/console.h"

#include <cerrno>
#include <cstdio>

int console_write_text(std::FILE *stream, const char *text)
{
    return std::fputs(text, stream) == EOF ? (errno != 0 ? errno : EIO) : 0;
}
