// The platform layer's files: the executable's own folder, and the regular
// files beside it (skin photos), opened and read without moving a position.
//
// Paths are UTF-8 text; '/' separates folders on every system. Failures are
// errno-like codes on every system. One backend is compiled: files_unix.cpp
// or files_windows.cpp (UTF-16 paths, the \\?\ form for long ones).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// An open file: a descriptor, or a HANDLE on Windows, wide enough for both.
typedef std::intptr_t file_descriptor;
inline constexpr file_descriptor FILE_NONE = -1;

// Writes the folder of the running executable itself (not the current
// folder), ending in a separator, into buffer. Gives 0, or an errno-like
// code: ERANGE when it does not fit, ENOSYS where the system cannot tell,
// or the reason the system's own call gave.
int file_executable_folder(char *buffer, std::size_t capacity);

// True when path names an existing folder.
bool file_folder_exists(const char *path);

// What tells one version of an open file's content from another: its
// length, the times it was last written and last changed (its content or
// its attributes: a write time put back moves it), and which file it is
// (device and inode; volume serial and file index on Windows: a rename of
// another file over it is another file), in the system's own units. Two
// saves of the same length within one tick of the file system's clock
// leave the same stamp.
struct file_stamp {
    unsigned long long length;
    long long written_at;
    long long changed_at;
    unsigned long long device;
    unsigned long long identity;
};

// True when two stamps are the same version: every field equal.
inline bool file_stamps_equal(const file_stamp &a, const file_stamp &b)
{
    return a.length == b.length && a.written_at == b.written_at && a.changed_at == b.changed_at &&
           a.device == b.device && a.identity == b.identity;
}

// Opens the regular file at path for reading when it holds at most
// max_bytes and its first byte (or, when empty, its end) can be read.
// Gives 0 with *file and *stamp set, the stamp (its length included) from
// the same one look at the open file that the checks read, or an
// errno-like code: the reason opening failed (ENOENT, EACCES, ...), EISDIR
// or EINVAL for a folder or another kind of file, EINVAL also for a file
// whose data is not on this machine's disk (Windows: offline, fetched on
// access, on a network share), EFBIG when it is larger, EIO when the first
// read fails. Opening never waits, also for a named pipe or a file
// elsewhere.
int file_open_regular(const char *path, std::size_t max_bytes, file_descriptor *file,
                      file_stamp *stamp);

// Reads up to capacity bytes of file from offset without using or moving
// its position. Gives the count (0 at the file's end), or -1 with an
// errno-like reason in *error.
long file_read_at(file_descriptor file, std::size_t offset, void *buffer, std::size_t capacity,
                  int *error);

// Reads the stamp of an open file (for a file saved over while it is
// read: any field that moved). Gives 0, or an errno-like code.
int file_read_stamp(file_descriptor file, file_stamp *stamp);

// Closes a file from file_open_regular.
void file_close(file_descriptor file);

// Opens the file at path for writing as a C stream, made or emptied, with
// the system's wide call where paths are UTF-16 (Windows), so that any
// name can be written whatever the process's code page. Gives 0 with
// *stream set, or an errno-like code.
int file_create_stream(const char *path, std::FILE **stream);

// Removes the file at path when it is a regular file (a device or a folder
// is left as it is). Gives 0, or an errno-like code.
int file_remove_regular(const char *path);
