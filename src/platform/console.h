// The platform layer's text output. One backend is compiled:
// console_unix.cpp (the bytes as they are) or console_windows.cpp (UTF-16
// to a console).
#pragma once
#include <cstddef>
#include <cstdio>

// Writes the UTF-8 text whole to stream (stdout or stderr). Where the
// stream is a console that takes wide text (Windows), the text goes to it
// as UTF-16, so that it shows as written whatever the console's code page;
// to a pipe or a file the bytes go unchanged. Gives 0, or an error code.
int console_write_text(std::FILE *stream, const char *text);

// Writes texts to stream one after the other, each as console_write_text
// does. The writes' results are not given: standard output's failure is
// seen through the stream's error flag where the program ends, and a
// message standard error cannot take has nowhere else to go.
template <std::size_t N>
inline void console_write_texts(std::FILE *stream, const char *const (&texts)[N])
{
    for (const char *text : texts)
        console_write_text(stream, text);
}
