// A stand-in for poll(), preloaded into the launcher under test: while the
// file named by PELLAX_POLL_FAILS_WHILE exists, every call fails with
// ENOMEM and appends one byte to that file (its size counts the calls);
// once it is gone, calls go through to the system's poll().
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

extern "C" int poll(struct pollfd *fds, nfds_t count, int timeout_ms)
{
    const char *flag = std::getenv("PELLAX_POLL_FAILS_WHILE");
    int fd = flag != nullptr ? open(flag, O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
    if (fd >= 0) {
        ssize_t written = write(fd, "x", 1);
        close(fd);
        if (written == 1) {
            errno = ENOMEM;
            return -1;
        }
    }
    using poll_fn = int (*)(struct pollfd *, nfds_t, int);
    static poll_fn system_poll = reinterpret_cast<poll_fn>(dlsym(RTLD_NEXT, "poll"));
    return system_poll(fds, count, timeout_ms);
}
