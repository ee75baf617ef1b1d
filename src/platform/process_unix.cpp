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

// Runs the opener through an intermediate child that exits at once, so the
// opener is adopted by init: the launcher never waits for it (it may hang)
// and never leaves a zombie behind.
int process_launch_browser(const char *url)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return errno;
    if (child == 0) {
        if (fork() == 0) {
            detach_opener();
            // Dispositions the launcher changed are not handed on.
            std::signal(SIGPIPE, SIG_DFL);
            std::signal(SIGXFSZ, SIG_DFL);
            char *const args[] = {const_cast<char *>(BROWSER_OPENER),
                                  const_cast<char *>(url), nullptr};
            execvp(BROWSER_OPENER, args);
        }
        _exit(0);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return 0;
}
