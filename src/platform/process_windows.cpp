// Windows backend of the platform layer's process calls (the start command).
//
// Documented Windows behaviour this file relies on, to check on a real
// Windows machine (Wine follows some of it only):
// - cmd /d skips the AutoRun commands of the registry; after /c, a command
//   line that does not start with a quote keeps its quotes, so in
//   start "" "URL" the first quoted pair is the window title and the URL is
//   one argument, its '&'s included; '%' would still be expanded, and the
//   launch URL holds none ("cmd", "start", Windows Commands reference).
// - The browser launch inherits no handle at all (bInheritHandles FALSE,
//   "CreateProcessW function"): no socket of the launcher stays open in it.
//   Without STARTF_USESTDHANDLES a console child is handed the parent's
//   standard handles (Wine duplicates them into the child, pipes
//   included), so the launch names none: a child holding the launcher's
//   standard output would keep a reader of it waiting after the launcher
//   has ended ("STARTUPINFOW structure").
// - main's narrow arguments are in the ANSI code page, which the manifest's
//   activeCodePage makes UTF-8 only from Windows 10 1903 on ("Use UTF-8
//   code pages in Windows apps"); CommandLineToArgvW splits the wide
//   command line by the same rules as the runtime ("CommandLineToArgvW
//   function", "Parsing C++ command-line arguments").
// - CREATE_NO_WINDOW gives a console child a console without a window, so
//   its output never reaches ours ("Process Creation Flags").
// - A child of a process in a job is in the job too, and a job with
//   JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE ends it with the job's last handle;
//   CREATE_BREAKAWAY_FROM_JOB starts it outside, where the job has
//   JOB_OBJECT_LIMIT_BREAKAWAY_OK, and fails with ERROR_ACCESS_DENIED where
//   it has not ("Process Creation Flags", "JOBOBJECT_BASIC_LIMIT_INFORMATION").
#include "platform/process.h"
#include "platform/windows_api.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

int process_ignore_file_size_signal(void)
{
    return 0; // Windows has no file-size signal: a write past a limit fails
}

// Converts count wide arguments into store's bytes and list. Gives 0, or
// the reason a conversion failed.
static int utf8_arguments(wchar_t **wide, int count, process_argument_store *store)
{
    int used = 0;
    for (int i = 0; i < count; i++) {
        int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, store->bytes + used,
                                         PROCESS_ARGUMENT_BYTES - used, nullptr, nullptr);
        if (length == 0)
            return static_cast<int>(GetLastError());
        store->list[i] = store->bytes + used;
        used += length;
    }
    store->list[count] = nullptr;
    return 0;
}

int process_arguments(int *argc, char ***argv, process_argument_store *store)
{
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return static_cast<int>(GetLastError());
    int error = count > PROCESS_ARGUMENTS_MAX ? ERROR_BUFFER_OVERFLOW
                                              : utf8_arguments(wide, count, store);
    LocalFree(wide);
    if (error != 0)
        return error;
    *argc = count;
    *argv = store->list;
    return 0;
}

// Room for the launch command in UTF-16: the interpreter's path, the
// switches and the URL, terminator included.
static const int LAUNCH_COMMAND_CAPACITY = 1024;

// The interpreter's path, the system folder and the launch command for url
// (see process_launch_browser). Gives 0, or the system's error code.
static int launch_command(const char *url, wchar_t *interpreter, wchar_t *folder,
                          wchar_t *command)
{
    wchar_t wide_url[LAUNCH_COMMAND_CAPACITY];
    UINT folder_length = GetSystemDirectoryW(folder, MAX_PATH);
    if (folder_length == 0)
        return static_cast<int>(GetLastError());
    if (folder_length + sizeof "\\cmd.exe" > MAX_PATH)
        return ERROR_BUFFER_OVERFLOW;
    std::wcscpy(interpreter, folder);
    std::wcscat(interpreter, L"\\cmd.exe");
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url, -1, wide_url,
                            LAUNCH_COMMAND_CAPACITY) == 0)
        return static_cast<int>(GetLastError());
    int length = std::swprintf(command, LAUNCH_COMMAND_CAPACITY,
                               L"\"%ls\" /d /c start \"\" \"%ls\"", interpreter, wide_url);
    return length < 0 ? ERROR_BUFFER_OVERFLOW : 0;
}

// The command interpreter from the system folder, not the one the
// environment names (as std::system would take): /d skips its AutoRun
// commands, and start hands the URL to the default browser and returns
// (see above for the quoting). The interpreter gets no handle of ours, no
// window of its own, and the system folder as its current one (so that it
// holds none of the user's folders open); it leaves the launcher's job
// where it may, and is not waited for.
int process_launch_browser(const char *url)
{
    wchar_t interpreter[MAX_PATH];
    wchar_t folder[MAX_PATH];
    wchar_t command[LAUNCH_COMMAND_CAPACITY];
    int error = launch_command(url, interpreter, folder, command);
    if (error != 0)
        return error;
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // No standard handles at all, not even copies of ours (see above).
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION started;
    std::fflush(nullptr);
    // Outside the launcher's job, so that closing the job does not take the
    // browser down, unless the job forbids it (see above).
    BOOL ok = CreateProcessW(interpreter, command, nullptr, nullptr, FALSE,
                             CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB, nullptr, folder,
                             &startup, &started);
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED)
        ok = CreateProcessW(interpreter, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, folder, &startup, &started);
    if (!ok)
        return static_cast<int>(GetLastError());
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 0;
}
