// Windows backend of the platform layer's process calls (the start command).
//
// Documented Windows behaviour this file relies on, to check on a real
// Windows machine (Wine follows some of it only):
// - cmd /d skips the AutoRun commands of the registry; after /c, a command
//   line that does not start with a quote keeps its quotes, so in
//   start "" "URL" the first quoted pair is the window title and the URL is
//   one argument, its '&'s included; '%' would still be expanded, and the
//   launch URL holds none ("cmd", "start", Windows Commands reference).
// - The browser launch inherits one handle only, on the null device, as
//   its three standard handles: STARTF_USESTDHANDLES wants inheritable
//   handles and bInheritHandles TRUE ("STARTUPINFOW structure"), and
//   PROC_THREAD_ATTRIBUTE_HANDLE_LIST then limits what is inherited to the
//   handles it lists ("UpdateProcThreadAttribute function"), so no socket
//   and no standard handle of the launcher stays open in the child (one
//   holding the launcher's standard output would keep a reader of it
//   waiting after the launcher has ended). Without STARTF_USESTDHANDLES a
//   console child is handed the parent's standard handles (Wine
//   duplicates them, pipes included).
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

// --- The interpreter's standard handles: the null device, and only it ------

// An inheritable handle on the null device, for the interpreter's three
// standard handles; INVALID_HANDLE_VALUE when it cannot be opened.
static HANDLE open_null_device(void)
{
    SECURITY_ATTRIBUTES inheritable;
    std::memset(&inheritable, 0, sizeof inheritable);
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Room for an attribute list of one entry (InitializeProcThreadAttributeList
// asks for about 48 bytes on 64-bit Windows).
static const std::size_t ATTRIBUTE_LIST_BYTES = 256;

// Sets startup up to hand the child null as its three standard handles
// and, by the list in list_bytes, that handle alone of all the launcher's
// inheritable ones. Gives 0, or the system's error code.
static int null_handles_only(HANDLE *null_device, unsigned char *list_bytes,
                             STARTUPINFOEXW *startup)
{
    std::memset(startup, 0, sizeof *startup);
    startup->StartupInfo.cb = sizeof *startup;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0 || size > ATTRIBUTE_LIST_BYTES)
        return ERROR_BUFFER_OVERFLOW;
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes);
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return static_cast<int>(GetLastError());
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, null_device,
                                   sizeof *null_device, nullptr, nullptr)) {
        int error = static_cast<int>(GetLastError());
        DeleteProcThreadAttributeList(list);
        return error;
    }
    startup->lpAttributeList = list;
    startup->StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup->StartupInfo.hStdInput = *null_device;
    startup->StartupInfo.hStdOutput = *null_device;
    startup->StartupInfo.hStdError = *null_device;
    return 0;
}

// Starts command with startup, outside the launcher's job where the job
// allows it (see above). Gives 0, or the system's error code.
static int start_interpreter(wchar_t *interpreter, wchar_t *command, const wchar_t *folder,
                             STARTUPINFOEXW *startup)
{
    PROCESS_INFORMATION started;
    const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
    // bInheritHandles TRUE hands on the attribute list's handles only.
    BOOL ok = CreateProcessW(interpreter, command, nullptr, nullptr, TRUE,
                             flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, folder,
                             &startup->StartupInfo, &started);
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED)
        ok = CreateProcessW(interpreter, command, nullptr, nullptr, TRUE, flags, nullptr, folder,
                            &startup->StartupInfo, &started);
    if (!ok)
        return static_cast<int>(GetLastError());
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 0;
}

// The command interpreter from the system folder, not the one the
// environment names (as std::system would take): /d skips its AutoRun
// commands, and start hands the URL to the default browser and returns
// (see above for the quoting). The interpreter gets the null device as its
// standard handles and no other handle of ours, no window of its own, and
// the system folder as its current one (so that it holds none of the
// user's folders open); it leaves the launcher's job where it may, and is
// not waited for.
int process_launch_browser(const char *url)
{
    wchar_t interpreter[MAX_PATH];
    wchar_t folder[MAX_PATH];
    wchar_t command[LAUNCH_COMMAND_CAPACITY];
    int error = launch_command(url, interpreter, folder, command);
    if (error != 0)
        return error;
    HANDLE null_device = open_null_device();
    if (null_device == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    alignas(8) unsigned char list_bytes[ATTRIBUTE_LIST_BYTES];
    STARTUPINFOEXW startup;
    error = null_handles_only(&null_device, list_bytes, &startup);
    if (error == 0) {
        std::fflush(nullptr);
        error = start_interpreter(interpreter, command, folder, &startup);
        DeleteProcThreadAttributeList(startup.lpAttributeList);
    }
    CloseHandle(null_device);
    return error;
}
