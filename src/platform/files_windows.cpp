// Windows backend of the platform layer's files: UTF-8 paths as UTF-16, in
// the extended form where they are long.
//
// Documented Windows behaviour this file relies on, to check on a real
// Windows machine (Wine follows some of it only):
// - A path of MAX_PATH (260) characters or more needs the \\?\ prefix or
//   longPathAware plus the system's LongPathsEnabled setting; a \\?\ path
//   is passed on unchanged, so "." and ".." must be resolved first, which
//   GetFullPathNameW does for a drive, UNC or relative path; a path in
//   \\?\ form (a volume's GUID name, GLOBALROOT) it would resolve against
//   the current folder, and \\.\C:\ it would take for a UNC path, so
//   those keep their form with only "." and ".." removed ("Maximum Path
//   Length Limitation", "Naming Files, Paths, and Namespaces").
// - A file marked FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS (a cloud file not
//   kept on this machine) is fetched by its first read, one marked
//   FILE_ATTRIBUTE_RECALL_ON_OPEN by its open, and FILE_ATTRIBUTE_OFFLINE
//   marks data moved to offline storage ("File Attribute Constants"); a
//   file on a network share (GetDriveTypeW gives DRIVE_REMOTE for its
//   drive, "GetDriveTypeW function") is read over the network. Any of
//   these can keep the serving loop's one thread waiting, so such a file
//   is refused before a byte is read.
#include "platform/files.h"
#include "platform/files_windows.h"
#include "platform/windows_api.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

// Room for a path in UTF-16, terminator included: the system's own limit.
// The paths are the calls' own, on the stack (64 KB each, two at most at
// once: a path and its extended form), so that no call shares a buffer.
static const DWORD WIDE_PATH_CAPACITY = 32768;

// An errno-like code for the last failed file call.
static int file_error(void)
{
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

// Paths of at least this many UTF-16 units get the \\?\ prefix: the plain
// form of a file's path ends at MAX_PATH with its terminator, and a
// folder's leaves room for an 8.3 file name.
static const DWORD LONG_PATH_FROM = MAX_PATH - 12;

// True when path starts with prefix, letters compared without case.
static bool starts_with_folded(const wchar_t *path, const wchar_t *prefix)
{
    std::size_t length = std::wcslen(prefix);
    return std::wcslen(path) >= length && _wcsnicmp(path, prefix, length) == 0;
}

// How many segments after \\?\ make the root that ".." never climbs
// above: "UNC\server\share" and "GLOBALROOT\Device\name", else one (a
// drive, a volume's GUID name, a device).
static int root_segments(const wchar_t *after_prefix)
{
    if (starts_with_folded(after_prefix, L"UNC\\") ||
        starts_with_folded(after_prefix, L"GLOBALROOT\\"))
        return 3;
    return 1;
}

// Removes the "." and ".." segments of a \\?\ path in place, never
// climbing above its root; the path is otherwise left as it is (the
// system takes it literally), a final separator included.
static void remove_dot_segments(wchar_t *path)
{
    wchar_t *rest = path + 4;
    const int root = root_segments(rest);
    const bool final_separator = *rest != L'\0' && rest[std::wcslen(rest) - 1] == L'\\';
    wchar_t *out = rest;
    int depth = 0;
    for (wchar_t *segment = rest; *segment != L'\0';) {
        wchar_t *end = segment;
        while (*end != L'\0' && *end != L'\\')
            end++;
        std::size_t length = static_cast<std::size_t>(end - segment);
        bool dot = length == 1 && segment[0] == L'.';
        bool dot_dot = length == 2 && segment[0] == L'.' && segment[1] == L'.';
        if (dot_dot && depth > root) {
            out--; // back over the separator before the last segment
            while (out > rest && out[-1] != L'\\')
                out--;
            depth--;
        } else if (!dot && !dot_dot) {
            std::wmemmove(out, segment, length);
            out += length;
            *out++ = L'\\';
            depth++;
        }
        segment = *end == L'\0' ? end : end + 1;
    }
    if (out > rest && !final_separator)
        out--;
    *out = L'\0';
}

// Turns a path into its extended form. One already in \\?\ form is kept
// as it is, and \\.\ becomes \\?\, with only their "." and ".."
// segments removed: GetFullPathNameW would resolve a volume or device path
// against the current folder. Any other path (a drive, UNC or relative
// one) is resolved by GetFullPathNameW, then gets \\?\ or \\?\UNC\ in
// front. Gives 0, or ENAMETOOLONG / the reason GetFullPathNameW failed.
static int extended_path(const wchar_t *path, wchar_t *wide, DWORD capacity)
{
    if (std::wcsncmp(path, L"\\\\?\\", 4) == 0 || std::wcsncmp(path, L"\\\\.\\", 4) == 0) {
        if (std::wcslen(path) >= capacity)
            return ENAMETOOLONG;
        std::wcscpy(wide, path);
        wide[2] = L'?';
        remove_dot_segments(wide);
        return 0;
    }
    bool unc = path[0] == L'\\' && path[1] == L'\\';
    const wchar_t *prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
    DWORD prefix_length = unc ? 7 : 4;
    if (capacity <= prefix_length)
        return ENAMETOOLONG;
    // For a UNC path the full path's leading "\\" is written over by the
    // prefix's "UNC" + "\\": one of its backslashes stays.
    wchar_t *target = wide + prefix_length - (unc ? 1 : 0);
    DWORD room = capacity - prefix_length + (unc ? 1 : 0);
    DWORD length = GetFullPathNameW(path, room, target, nullptr);
    if (length == 0)
        return file_error();
    if (length >= room)
        return ENAMETOOLONG;
    std::wmemcpy(wide, prefix, prefix_length);
    return 0;
}

// Converted whole first, so that the length in UTF-16 decides the form (the
// executable's own path may come with a prefix already).
int file_wide_path(const char *path, wchar_t *wide, unsigned long capacity)
{
    wchar_t converted[WIDE_PATH_CAPACITY];
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, converted,
                                     WIDE_PATH_CAPACITY);
    if (length == 0)
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EILSEQ;
    for (wchar_t *c = converted; *c != L'\0'; c++)
        if (*c == L'/')
            *c = L'\\';
    if (static_cast<DWORD>(length) - 1 >= LONG_PATH_FROM ||
        std::wcsncmp(converted, L"\\\\?\\", 4) == 0 ||
        std::wcsncmp(converted, L"\\\\.\\", 4) == 0)
        return extended_path(converted, wide, capacity);
    if (static_cast<DWORD>(length) > capacity)
        return ENAMETOOLONG;
    std::wmemcpy(wide, converted, static_cast<std::size_t>(length));
    return 0;
}

int file_executable_folder(char *buffer, std::size_t capacity)
{
    wchar_t path[WIDE_PATH_CAPACITY];
    DWORD length = GetModuleFileNameW(nullptr, path, WIDE_PATH_CAPACITY);
    if (length == 0)
        return file_error();
    if (length >= WIDE_PATH_CAPACITY)
        return ERANGE;
    wchar_t *last = nullptr;
    for (wchar_t *c = path; *c != L'\0'; c++)
        if (*c == L'\\' || *c == L'/')
            last = c;
    if (last == nullptr)
        return ENOENT;
    last[1] = L'\0';
    // Unpaired surrogates in the path would not convert back: refused.
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, buffer,
                            static_cast<int>(capacity), nullptr, nullptr) == 0)
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERANGE : EILSEQ;
    return 0;
}

bool file_folder_exists(const char *path)
{
    wchar_t wide[WIDE_PATH_CAPACITY];
    if (file_wide_path(path, wide, WIDE_PATH_CAPACITY) != 0)
        return false;
    DWORD attributes = GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The file's handle in the platform layer's type, and back.
static file_descriptor to_file_handle(HANDLE file)
{
    return reinterpret_cast<file_descriptor>(file);
}
static HANDLE from_file_handle(file_descriptor file)
{
    return reinterpret_cast<HANDLE>(file);
}

// Attributes of a file whose data is elsewhere, fetched by its first read
// or its open (see above); the newer two, written out here for the older
// headers.
static const DWORD NOT_LOCAL_ATTRIBUTES = FILE_ATTRIBUTE_OFFLINE |
                                          0x00040000 | // FILE_ATTRIBUTE_RECALL_ON_OPEN
                                          0x00400000;  // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS

// True when the extended or plain wide path is on a network share: a UNC
// path, or one on a drive or volume the system calls remote (a relative
// path by the current folder's drive).
static bool is_on_network(const wchar_t *path)
{
    const wchar_t *rest = path;
    if (std::wcsncmp(path, L"\\\\?\\", 4) == 0)
        rest = path + 4;
    else if (path[0] == L'\\' && path[1] == L'\\')
        return true; // \\server\share
    if (starts_with_folded(rest, L"UNC\\"))
        return true;
    wchar_t root[MAX_PATH];
    if (rest[0] != L'\0' && rest[1] == L':') {
        const wchar_t drive[] = {rest[0], L':', L'\\', L'\0'};
        std::wcscpy(root, drive);
    } else if (rest != path && starts_with_folded(rest, L"Volume{")) {
        const wchar_t *end = std::wcschr(rest, L'\\');
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - path) + 1 : 0;
        if (length == 0 || length >= MAX_PATH)
            return false;
        std::wmemcpy(root, path, length);
        root[length] = L'\0';
    } else if (rest == path && path[0] != L'\\') {
        return GetDriveTypeW(nullptr) == DRIVE_REMOTE; // relative: the current folder's
    } else {
        return false;
    }
    return GetDriveTypeW(root) == DRIVE_REMOTE;
}

// Reads an open file's information and its stamp from calls on the handle
// alone (no look-up by path between them); gives false when one fails.
static bool read_handle_stamp(HANDLE file, BY_HANDLE_FILE_INFORMATION *info, file_stamp *stamp)
{
    FILE_BASIC_INFO times;
    if (!GetFileInformationByHandle(file, info) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times))
        return false;
    stamp->length =
        (static_cast<unsigned long long>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
    stamp->written_at = static_cast<long long>(
        (static_cast<unsigned long long>(info->ftLastWriteTime.dwHighDateTime) << 32) |
        info->ftLastWriteTime.dwLowDateTime);
    stamp->changed_at = static_cast<long long>(times.ChangeTime.QuadPart);
    stamp->device = info->dwVolumeSerialNumber;
    stamp->identity =
        (static_cast<unsigned long long>(info->nFileIndexHigh) << 32) | info->nFileIndexLow;
    return true;
}

// 0 when the opened file is a file on this machine's disk of at most
// max_bytes, whose first byte (or end) can be read, with *stamp set from
// the one look the checks read; else an errno-like code. A file whose
// data is elsewhere is not read at all.
static int check_opened_file(HANDLE file, std::size_t max_bytes, file_stamp *stamp)
{
    BY_HANDLE_FILE_INFORMATION info;
    file_stamp seen;
    if (GetFileType(file) != FILE_TYPE_DISK || !read_handle_stamp(file, &info, &seen))
        return EINVAL;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return EISDIR;
    if (info.dwFileAttributes & NOT_LOCAL_ATTRIBUTES)
        return EINVAL;
    if (seen.length > max_bytes)
        return EFBIG;
    unsigned char first;
    // The read's own reason is not handed on: a first read that fails, or
    // that contradicts the length, is EIO either way (see files.h).
    int error = 0;
    long got = file_read_at(to_file_handle(file), 0, &first, 1, &error);
    if (got < 0 || (got == 0) != (seen.length == 0))
        return EIO;
    *stamp = seen;
    return 0;
}

int file_open_regular(const char *path, std::size_t max_bytes, file_descriptor *file,
                      file_stamp *stamp)
{
    wchar_t wide[WIDE_PATH_CAPACITY];
    int status = file_wide_path(path, wide, WIDE_PATH_CAPACITY);
    if (status != 0)
        return status;
    // Opening, as reading, would wait on the network.
    if (is_on_network(wide))
        return EINVAL;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened; sharing
    // everything lets the file be replaced while it is sent.
    HANDLE opened = CreateFileW(wide, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return file_error();
    status = check_opened_file(opened, max_bytes, stamp);
    if (status != 0) {
        CloseHandle(opened);
        return status;
    }
    *file = to_file_handle(opened);
    return 0;
}

long file_read_at(file_descriptor file, std::size_t offset, void *buffer, std::size_t capacity,
                  int *error)
{
    // An explicit offset: the handle's own position does not matter.
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD part = capacity > 1u << 20 ? 1u << 20 : static_cast<DWORD>(capacity);
    DWORD got = 0;
    if (ReadFile(from_file_handle(file), buffer, part, &got, &at))
        return static_cast<long>(got);
    if (GetLastError() == ERROR_HANDLE_EOF)
        return 0;
    *error = file_error();
    return -1;
}

int file_read_stamp(file_descriptor file, file_stamp *stamp)
{
    BY_HANDLE_FILE_INFORMATION info;
    return read_handle_stamp(from_file_handle(file), &info, stamp) ? 0 : file_error();
}

void file_close(file_descriptor file)
{
    CloseHandle(from_file_handle(file));
}

int file_create_stream(const char *path, std::FILE **stream)
{
    wchar_t wide[WIDE_PATH_CAPACITY];
    *stream = nullptr;
    int status = file_wide_path(path, wide, WIDE_PATH_CAPACITY);
    if (status != 0)
        return status;
    *stream = _wfopen(wide, L"wb");
    return *stream != nullptr ? 0 : errno;
}

int file_remove_regular(const char *path)
{
    wchar_t wide[WIDE_PATH_CAPACITY];
    int status = file_wide_path(path, wide, WIDE_PATH_CAPACITY);
    if (status != 0)
        return status;
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return file_error();
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return EINVAL;
    return DeleteFileW(wide) ? 0 : file_error();
}
