// The platform layer's text output. One backend is compiled:
// console_unix.cpp (the bytes as they are) or console_windows.cpp (UTF-16
// to a console).
#pragma once
#include <cstdio>

// Writes the UTF-8 text whole to stream (stdout or stderr). Where the
// stream is a console that takes wide text (Windows), the text goes to it
// as UTF-16, so that it shows as written whatever the console's code page;
// to a pipe or a file the bytes go unchanged. Gives 0, or an error code.
int console_write_text(std::FILE *stream, const char *text);
