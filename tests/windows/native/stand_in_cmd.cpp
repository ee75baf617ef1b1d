// A stand-in for cmd.exe, for the browser launch tests under Wine. The
// tests put it in the prefix's system folder in place of cmd.exe and have
// Wine load it (WINEDLLOVERRIDES=cmd.exe=n) in the runs that want it.
//
// With PELLAX_STAND_IN_DIR naming a folder, it records there what the
// launcher handed it in command.txt (its command line, UTF-8) and in
// job.txt whether it runs inside a job ("in a job", "in no job"); it writes a
// line to each of its standard streams, as an AutoRun command of the
// interpreter would, and one to its console (CONOUT$), recording in
// console.txt whether it was "written"; it
// records in handles.txt what its three standard handles are ("console",
// "char" for another character device such as the null device, "pipe",
// "disk", "none"); then it creates
// started.txt. When that folder holds hang.txt it
// then waits, as an opener that never returns, until release.txt appears
// (or two minutes pass).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The folder named by PELLAX_STAND_IN_DIR followed by name, or "" unset.
std::wstring in_folder(const wchar_t *name)
{
    wchar_t folder[1024];
    DWORD length = GetEnvironmentVariableW(L"PELLAX_STAND_IN_DIR", folder, 1024);
    if (length == 0 || length >= 1024)
        return L"";
    return std::wstring(folder) + L"\\" + name;
}

// Writes bytes to the named file of the folder, replacing it.
void write_record(const wchar_t *name, const std::string &bytes)
{
    HANDLE file = CreateFileW(in_folder(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

bool exists(const wchar_t *name)
{
    return GetFileAttributesW(in_folder(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string utf8(const wchar_t *text)
{
    char buffer[8192];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length - 1)) : "";
}

// What kind of handle one standard handle is.
const char *handle_kind(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return "none";
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode))
        return "console";
    switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
        return "char";
    case FILE_TYPE_PIPE:
        return "pipe";
    case FILE_TYPE_DISK:
        return "disk";
    default:
        return "none";
    }
}

// Writes a line to the console the process is attached to, whatever its
// standard handles are; gives whether it was written.
bool write_to_console(void)
{
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return false;
    const char line[] = "stand-in interpreter's console\r\n";
    DWORD written = 0;
    const bool ok = WriteFile(console, line, sizeof line - 1, &written, nullptr) != 0;
    CloseHandle(console);
    return ok && written == sizeof line - 1;
}

} // namespace

int main(void)
{
    if (in_folder(L"").empty())
        return 1;
    write_record(L"command.txt", utf8(GetCommandLineW()));
    BOOL in_job = FALSE;
    if (IsProcessInJob(GetCurrentProcess(), nullptr, &in_job))
        write_record(L"job.txt", in_job ? "in a job" : "in no job");
    write_record(L"handles.txt", std::string(handle_kind(STD_INPUT_HANDLE)) + " " +
                                     handle_kind(STD_OUTPUT_HANDLE) + " " +
                                     handle_kind(STD_ERROR_HANDLE));
    write_record(L"console.txt", write_to_console() ? "written" : "not written");
    std::fputs("stand-in interpreter's standard output\n", stdout);
    std::fputs("stand-in interpreter's standard error\n", stderr);
    std::fflush(nullptr);
    write_record(L"started.txt", "");
    for (int waited = 0; exists(L"hang.txt") && !exists(L"release.txt") && waited < 120000;
         waited += 50)
        Sleep(50);
    return 0;
}
