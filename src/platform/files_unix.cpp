// POSIX backend of the platform layer's files (Linux, macOS).
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __APPLE__
#include <climits>
#include <mach-o/dyld.h>
#endif

// Writes the executable's full path into buffer; gives 0 or an errno-like code.
static int executable_path(char *buffer, std::size_t capacity)
{
#if defined(__linux__)
    ssize_t length = readlink("/proc/self/exe", buffer, capacity);
    if (length < 0)
        return errno;
    if (static_cast<std::size_t>(length) >= capacity)
        return ERANGE;
    buffer[length] = '\0';
    return 0;
#elif defined(__APPLE__)
    // The path the program was started by, which may pass through links;
    // resolved so that the installed layout is found beside the real file.
    char started[PATH_MAX];
    uint32_t size = sizeof started;
    if (_NSGetExecutablePath(started, &size) != 0)
        return ERANGE;
    char resolved[PATH_MAX];
    if (realpath(started, resolved) == nullptr)
        return errno;
    if (std::strlen(resolved) >= capacity)
        return ERANGE;
    std::strcpy(buffer, resolved);
    return 0;
#else
    (void)buffer;
    (void)capacity;
    return ENOSYS;
#endif
}

int file_executable_folder(char *buffer, std::size_t capacity)
{
    int status = executable_path(buffer, capacity);
    if (status != 0)
        return status;
    char *last_slash = std::strrchr(buffer, '/');
    if (last_slash == nullptr)
        return ENOENT;
    last_slash[1] = '\0';
    return 0;
}

bool file_folder_exists(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The stamp of a file as one fstat saw it.
static file_stamp stamp_of(const struct stat &info)
{
#ifdef __APPLE__
    const struct timespec &written = info.st_mtimespec;
    const struct timespec &changed = info.st_ctimespec;
#else
    const struct timespec &written = info.st_mtim;
    const struct timespec &changed = info.st_ctim;
#endif
    file_stamp stamp;
    stamp.length = static_cast<unsigned long long>(info.st_size);
    stamp.written_at = static_cast<long long>(written.tv_sec) * 1000000000LL + written.tv_nsec;
    stamp.changed_at = static_cast<long long>(changed.tv_sec) * 1000000000LL + changed.tv_nsec;
    stamp.device = static_cast<unsigned long long>(info.st_dev);
    stamp.identity = static_cast<unsigned long long>(info.st_ino);
    return stamp;
}

// 0 when the opened file is a regular file of at most max_bytes, whose
// first byte (or end) can be read, with *stamp set from the one look the
// checks read; else an errno-like code.
static int check_opened_file(int fd, std::size_t max_bytes, file_stamp *stamp)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > max_bytes)
        return EFBIG;
    unsigned char first;
    // The read's own reason is not handed on: a first read that fails, or
    // that contradicts the length, is EIO either way (see files.h).
    int error = 0;
    long got = file_read_at(fd, 0, &first, 1, &error);
    if (got < 0 || (got == 0) != (info.st_size == 0))
        return EIO;
    *stamp = stamp_of(info);
    return 0;
}

int file_open_regular(const char *path, std::size_t max_bytes, file_descriptor *file,
                      file_stamp *stamp)
{
    // Without O_NONBLOCK, opening a named pipe would wait for a writer.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    int status = check_opened_file(fd, max_bytes, stamp);
    if (status != 0) {
        close(fd);
        return status;
    }
    *file = fd;
    return 0;
}

long file_read_at(file_descriptor file, std::size_t offset, void *buffer, std::size_t capacity,
                  int *error)
{
    ssize_t got;
    do
        got = pread(static_cast<int>(file), buffer, capacity, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    if (got >= 0)
        return static_cast<long>(got);
    *error = errno;
    return -1;
}

int file_read_stamp(file_descriptor file, file_stamp *stamp)
{
    struct stat info;
    if (fstat(static_cast<int>(file), &info) != 0)
        return errno;
    *stamp = stamp_of(info);
    return 0;
}

void file_close(file_descriptor file)
{
    close(static_cast<int>(file));
}

int file_create_stream(const char *path, std::FILE **stream)
{
    *stream = std::fopen(path, "wb");
    return *stream != nullptr ? 0 : errno;
}

int file_remove_regular(const char *path)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    return std::remove(path) == 0 ? 0 : errno;
}
