// Starts a program the way some parents do, for the launcher tests under
// Wine, waits for it and ends with its exit status:
//   starter.exe [--ignore-ctrl-c] [--job kill-on-close|breakaway-ok] program [argument...]
// --ignore-ctrl-c starts it with Ctrl-C ignored, an attribute the child
// inherits (as "start /b" and parents using CREATE_NEW_PROCESS_GROUP hand
// it on). --job puts it in a job whose last handle, the starter's, kills
// every process still in it when the starter ends (as some terminals and
// IDEs run programs), with breakaway-ok allowing children to leave it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

// One argument quoted for the child's command line, as CommandLineToArgvW
// reads it back.
std::wstring quoted(const std::wstring &argument)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// A job that kills what is left in it with its last handle; null on failure.
HANDLE kill_on_close_job(bool breakaway_ok)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | (breakaway_ok ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0);
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

} // namespace

int main(void)
{
    int count = 0;
    wchar_t **args = CommandLineToArgvW(GetCommandLineW(), &count);
    int first = 1;
    bool ignore_ctrl_c = false;
    const wchar_t *job_kind = nullptr;
    for (; first < count && args[first][0] == L'-' && args[first][1] == L'-'; first++) {
        if (std::wcscmp(args[first], L"--ignore-ctrl-c") == 0)
            ignore_ctrl_c = true;
        else if (std::wcscmp(args[first], L"--job") == 0 && first + 1 < count)
            job_kind = args[++first];
    }
    if (first >= count)
        return 120;
    std::wstring command = quoted(args[first]);
    for (int i = first + 1; i < count; i++)
        command += L" " + quoted(args[i]);
    if (ignore_ctrl_c && !SetConsoleCtrlHandler(nullptr, TRUE))
        return 121;
    HANDLE job = nullptr;
    if (job_kind != nullptr &&
        (job = kill_on_close_job(std::wcscmp(job_kind, L"breakaway-ok") == 0)) == nullptr)
        return 122;

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(args[first], &command[0], nullptr, nullptr, TRUE,
                        job != nullptr ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup,
                        &started))
        return 123;
    if (job != nullptr) {
        if (!AssignProcessToJobObject(job, started.hProcess)) {
            TerminateProcess(started.hProcess, 124);
            return 124;
        }
        ResumeThread(started.hThread);
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 125;
    GetExitCodeProcess(started.hProcess, &status);
    return static_cast<int>(status); // the job, if any, goes with the starter
}
