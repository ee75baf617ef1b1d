// The platform layer's process calls: the browser started beside the
// launcher, and the signals the launcher turns off. One backend is
// compiled: process_unix.cpp (xdg-open or open) or process_windows.cpp
// (start).
#pragma once

// Room for the program's arguments converted to UTF-8 (Windows): a command
// line holds at most 32,767 UTF-16 units, each at most 3 bytes in UTF-8,
// and at most 16,384 arguments are taken. Elsewhere nothing is converted.
#ifdef _WIN32
inline constexpr int PROCESS_ARGUMENTS_MAX = 16384;
inline constexpr int PROCESS_ARGUMENT_BYTES = 3 * 32768 + PROCESS_ARGUMENTS_MAX;
#else
inline constexpr int PROCESS_ARGUMENTS_MAX = 0;
inline constexpr int PROCESS_ARGUMENT_BYTES = 1;
#endif
struct process_argument_store {
    char bytes[PROCESS_ARGUMENT_BYTES];
    char *list[PROCESS_ARGUMENTS_MAX + 1];
};

// Replaces *argc and *argv by the program's arguments in UTF-8 where the
// system hands them to main in another encoding: on Windows they come
// from GetCommandLineW, whatever the code page (which a manifest sets to
// UTF-8 only from Windows 10 1903 on), and *argv then points into *store,
// which the caller keeps while it uses them. Elsewhere they are left as
// they are. Gives 0, or an error code with *argc and *argv left as they
// were.
int process_arguments(int *argc, char ***argv, process_argument_store *store);

// Makes a write beyond the process's file-size limit fail with an error
// (EFBIG) instead of ending the process by a signal. Gives 0, or an errno
// code. Where the system has no such signal it does nothing and gives 0.
int process_ignore_file_size_signal(void);

// Starts the opener of url in the user's default browser and returns as
// soon as the opener's program runs, without waiting for it to end. The
// browser outlives the launcher: it is not stopped by what stops the
// launcher (Ctrl-C, a closed console), it inherits none of the launcher's
// handles or sockets, and its messages do not reach the launcher's
// console. Gives 0 once the opener's program is running, or the system's
// error code when it could not be started (not found, not executable, no
// process left). 0 promises no browser: the opener may still fail on its
// own (no desktop, no default browser), which the launcher cannot see.
int process_launch_browser(const char *url);
