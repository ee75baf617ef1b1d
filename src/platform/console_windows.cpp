// Windows backend of the platform layer's text output: UTF-16 to a console.
//
// Documented Windows behaviour this file relies on, to check on a real
// Windows machine (Wine follows some of it only):
// - WriteConsoleW fails on a handle that is not a console (a pipe or a
//   file); GetConsoleMode tells the two apart ("WriteConsole function").
#include "platform/console.h"
#include "platform/windows_api.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <io.h>

// The console behind stream, or null when it is a pipe, a file or nothing.
static HANDLE console_of(std::FILE *stream)
{
    int descriptor = _fileno(stream);
    if (descriptor < 0)
        return nullptr;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_CHAR ||
        !GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}

// Bytes of UTF-8 converted and written to a console per call.
static const int CONSOLE_CHUNK = 1024;

// Writes count UTF-16 units to a console, each line feed as CR LF, as the
// runtime's text mode does (a console may be set not to return the cursor
// on a bare line feed). Gives false when the console refused.
static bool write_console_units(HANDLE console, const wchar_t *units, int count)
{
    wchar_t lines[2 * CONSOLE_CHUNK];
    int length = 0;
    for (int i = 0; i < count; i++) {
        if (units[i] == L'\n')
            lines[length++] = L'\r';
        lines[length++] = units[i];
    }
    for (int sent = 0; sent < length;) {
        DWORD written = 0;
        if (!WriteConsoleW(console, lines + sent, static_cast<DWORD>(length - sent), &written,
                           nullptr) ||
            written == 0)
            return false;
        sent += static_cast<int>(written);
    }
    return true;
}

// Writes the UTF-8 text to a console as UTF-16, in chunks that never split
// a character. Gives how many bytes went out before the console refused
// (all of them as a rule).
static std::size_t write_console(HANDLE console, const char *text)
{
    wchar_t wide[CONSOLE_CHUNK];
    std::size_t length = std::strlen(text);
    std::size_t done = 0;
    while (done < length) {
        std::size_t part = length - done < CONSOLE_CHUNK ? length - done : CONSOLE_CHUNK;
        for (int back = 0; done + part < length && back < 3 &&
                           (static_cast<unsigned char>(text[done + part]) & 0xC0) == 0x80;
             back++)
            part--;
        int count = MultiByteToWideChar(CP_UTF8, 0, text + done, static_cast<int>(part), wide,
                                        CONSOLE_CHUNK);
        if (!write_console_units(console, wide, count))
            return done;
        done += part;
    }
    return done;
}

int console_write_text(std::FILE *stream, const char *text)
{
    HANDLE console = console_of(stream);
    if (console != nullptr) {
        std::fflush(stream); // what the runtime holds comes first
        text += write_console(console, text);
    }
    // A pipe or a file, or what a console refused: the bytes as they are.
    if (*text == '\0')
        return 0;
    return std::fputs(text, stream) == EOF ? (errno != 0 ? errno : EIO) : 0;
}
