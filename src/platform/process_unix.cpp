// POSIX backend of the platform layer's process calls (Linux, macOS).
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __APPLE__
static const char BROWSER_OPENER[] = "open";
#else
static const char BROWSER_OPENER[] = "xdg-open";
#endif

int process_arguments(int *argc, char ***argv, process_argument_store *store)
{
    (void)argc;
    (void)argv;
    (void)store;
    return 0; // the bytes as the user gave them
}

int process_ignore_file_size_signal(void)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGXFSZ, &action, nullptr) == 0 ? 0 : errno;
}

// Gives the opener a session of its own, with no controlling terminal, and
// /dev/null for its standard streams, so that signals to the launcher's
// process group or a hang-up of its terminal do not reach the browser, and
// the browser's messages do not mix into the launcher's output.
static void detach_opener(void)
{
    // A step that fails leaves the opener less detached, not unable to
    // start: the browser is still wanted, and there is no one to tell.
    setsid();
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0)
        return;
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (null_fd > 2)
        close(null_fd);
}

// Makes a pipe both of whose ends are closed on exec. Gives 0 or errno.
static int close_on_exec_pipe(int ends[2])
{
#ifdef __APPLE__
    if (pipe(ends) != 0)
        return errno;
    if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        int error = errno;
        close(ends[0]);
        close(ends[1]);
        return error;
    }
    return 0;
#else
    return pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
#endif
}

// Writes a child's failure into the report pipe (see process_launch_browser)
// and ends the child. A write that fails leaves the launcher taking the
// opener for started: a child has no other way to tell.
static void report_and_exit(int report_fd, int error)
{
    ssize_t written;
    do
        written = write(report_fd, &error, sizeof error);
    while (written < 0 && errno == EINTR);
    _exit(127);
}

// In the opener's own process: detached, with the launcher's changed
// dispositions undone, it becomes the opener, or reports why it could not.
static void become_opener(const char *url, int report_fd)
{
    // Kept clear of the standard streams that detach_opener replaces.
    if (report_fd <= 2) {
        int moved = fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            report_and_exit(report_fd, errno);
        report_fd = moved;
    }
    detach_opener();
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    char *const args[] = {const_cast<char *>(BROWSER_OPENER), const_cast<char *>(url), nullptr};
    execvp(BROWSER_OPENER, args);
    report_and_exit(report_fd, errno);
}

// Waits for the children's report: the reason the opener could not be
// started when one is written, else the pipe's end, which comes once every
// copy of its writing end is gone (the opener's is closed by its exec).
static int read_report(int report_fd)
{
    int error = 0;
    ssize_t got;
    do
        got = read(report_fd, &error, sizeof error);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Runs the opener through an intermediate child that exits at once, so the
// opener is adopted by init: the launcher never waits for it (it may hang)
// and never leaves a zombie behind. A pipe closed on exec tells whether the
// opener's program was started: the launcher waits only for the exec.
int process_launch_browser(const char *url)
{
    int report[2];
    int failure = close_on_exec_pipe(report);
    if (failure != 0)
        return failure;
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (child == 0) {
        close(report[0]);
        pid_t opener = fork();
        if (opener == 0)
            become_opener(url, report[1]);
        if (opener < 0)
            report_and_exit(report[1], errno);
        _exit(0);
    }
    close(report[1]);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int error = read_report(report[0]);
    close(report[0]);
    return error;
}
