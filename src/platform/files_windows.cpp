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
//   drive, "GetDriveTypeW function"; a UNC path; a path under the
//   network's device \\?\GLOBALROOT\Device\Mup) is read over the network.
//   Any of these can keep the serving loop's one thread waiting, so such a
//   file is refused before it is opened, by the attributes the folder
//   gives (GetFileAttributesExW, "GetFileAttributesExW function").
// - A symbolic link or a junction is opened through to its target; its
//   own reparse data, read with FSCTL_GET_REPARSE_POINT on a handle opened
//   with FILE_FLAG_OPEN_REPARSE_POINT and no read access, names the target
//   ("\??\" for the \\?\ form, or relative to the link's folder,
//   "REPARSE_DATA_BUFFER structure"), so a photo's links are followed by
//   name and each target checked before anything is opened for reading;
//   GetFinalPathNameByHandleW with VOLUME_NAME_NT gives an open file's path
//   under \Device\Mup for a share, which tells a folder on the way that
//   links to one.
// - Opening or looking up a device such as a named pipe (\\.\pipe\name)
//   talks to it (a pipe's server sees a client), so only drives, shares
//   and volumes are taken as skin folders and photos.
#include "platform/files.h"
#include "platform/files_windows.h"
#include "platform/windows_api.h"

#include <winioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

// Room for a path in UTF-16, terminator included: the system's own limit.
// Each call owns its paths, on its stack (64 KB each: a path and the room
// its conversion works in), and hands them to the helpers, which keep
// nothing between calls.
static const DWORD WIDE_PATH_CAPACITY = FILE_WIDE_PATH_CAPACITY;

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
    for (wchar_t *segment = rest; *segment != L'\0'; segment++) {
        wchar_t *end = segment;
        while (*end != L'\0' && *end != L'\\')
            end++;
        // Read before the segment is moved: its separator may then be
        // written where the terminator was, which ends the loop here.
        const bool last = *end == L'\0';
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
        if (last)
            break;
        segment = end;
    }
    if (out > rest && !final_separator)
        out--;
    *out = L'\0';
}

// Gives true for a path already in \\?\ or \\.\ form.
static bool has_device_prefix(const wchar_t *path)
{
    return std::wcsncmp(path, L"\\\\?\\", 4) == 0 || std::wcsncmp(path, L"\\\\.\\", 4) == 0;
}

// Copies a path in \\?\ or \\.\ form into wide as \\?\, with only its
// "." and ".." segments removed: GetFullPathNameW would resolve a volume
// or device path against the current folder. Gives 0 or ENAMETOOLONG.
static int kept_extended_path(const wchar_t *path, wchar_t *wide, DWORD capacity)
{
    if (std::wcslen(path) >= capacity)
        return ENAMETOOLONG;
    std::wcscpy(wide, path);
    wide[2] = L'?';
    remove_dot_segments(wide);
    return 0;
}

// Resolves a drive, UNC or relative path with GetFullPathNameW into wide
// and gives it \\?\ or \\?\UNC\ in front, the form told by the full path
// (a relative path under a share's current folder is a UNC path). Gives 0,
// or ENAMETOOLONG / the reason GetFullPathNameW failed.
static int full_extended_path(const wchar_t *path, wchar_t *wide, DWORD capacity)
{
    // The full path goes after the room for "\\?\", and two more units
    // for "UNC" in place of one of a UNC path's two leading backslashes.
    const DWORD offset = 4;
    if (capacity <= offset + 2)
        return ENAMETOOLONG;
    const DWORD room = capacity - offset - 2;
    DWORD length = GetFullPathNameW(path, room, wide + offset, nullptr);
    if (length == 0)
        return file_error();
    if (length >= room)
        return ENAMETOOLONG;
    if (wide[offset] == L'\\' && wide[offset + 1] == L'\\') {
        // "\\server\share..." becomes "\\?\UNC\server\share...".
        std::wmemmove(wide + 7, wide + offset + 1, length);
        std::wmemcpy(wide, L"\\\\?\\UNC", 7);
    } else {
        std::wmemcpy(wide, L"\\\\?\\", 4);
    }
    return 0;
}

// Converted whole into the caller's scratch first, so that the length in
// UTF-16 decides the form (the executable's own path may come with a
// prefix already).
int file_wide_path(const char *path, wchar_t *wide, wchar_t *scratch, unsigned long capacity)
{
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, scratch,
                                     static_cast<int>(capacity));
    if (length == 0)
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EILSEQ;
    for (wchar_t *c = scratch; *c != L'\0'; c++)
        if (*c == L'/')
            *c = L'\\';
    if (has_device_prefix(scratch))
        return kept_extended_path(scratch, wide, capacity);
    if (static_cast<DWORD>(length) - 1 >= LONG_PATH_FROM)
        return full_extended_path(scratch, wide, capacity);
    std::wmemcpy(wide, scratch, static_cast<std::size_t>(length));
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

// True when the wide path names storage: a plain path (a drive, UNC or
// relative one), or one in \\?\ form on a drive, a share, a volume's GUID
// name or a disk volume's or the network's device under GLOBALROOT; false
// for any other device (\\?\pipe\..., \\?\COM1), whose open or look-up
// talks to it.
static bool is_storage_path(const wchar_t *path)
{
    if (std::wcsncmp(path, L"\\\\?\\", 4) != 0)
        return true;
    const wchar_t *rest = path + 4;
    const wchar_t first = rest[0];
    const bool letter = (first >= L'A' && first <= L'Z') || (first >= L'a' && first <= L'z');
    const bool drive = letter && rest[1] == L':' && (rest[2] == L'\0' || rest[2] == L'\\');
    return drive || starts_with_folded(rest, L"UNC\\") || starts_with_folded(rest, L"Volume{") ||
           starts_with_folded(rest, L"GLOBALROOT\\Device\\HarddiskVolume") ||
           starts_with_folded(rest, L"GLOBALROOT\\Device\\Mup\\");
}

bool file_folder_exists(const char *path)
{
    wchar_t wide[WIDE_PATH_CAPACITY];
    wchar_t scratch[WIDE_PATH_CAPACITY];
    if (file_wide_path(path, wide, scratch, WIDE_PATH_CAPACITY) != 0 || !is_storage_path(wide))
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
// path, the network's device under GLOBALROOT, or one on a drive or volume
// the system calls remote (a relative path by the current folder's drive).
static bool is_on_network(const wchar_t *path)
{
    const wchar_t *rest = path;
    if (std::wcsncmp(path, L"\\\\?\\", 4) == 0)
        rest = path + 4;
    else if (path[0] == L'\\' && path[1] == L'\\')
        return true; // \\server\share
    if (starts_with_folded(rest, L"UNC\\") ||
        starts_with_folded(rest, L"GLOBALROOT\\Device\\Mup\\") ||
        starts_with_folded(rest, L"GLOBALROOT\\Device\\LanmanRedirector\\"))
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

// --- A photo's target, told before it is opened for reading --------------

// Links followed from a photo to its file; a longer chain is refused.
static const int LINK_HOPS_MAX = 8;

// The reparse data's fixed part before its names: the tag, the lengths
// and the names' offsets, then (links only) flags ("REPARSE_DATA_BUFFER
// structure"); read with memcpy, field by field.
static const std::size_t REPARSE_NAMES_AT_MOUNT_POINT = 16;
static const std::size_t REPARSE_NAMES_AT_LINK = 20;
static const unsigned long REPARSE_LINK_RELATIVE = 1; // SYMLINK_FLAG_RELATIVE

// Reads a 16- or 32-bit field of the reparse data.
static unsigned long reparse_field(const unsigned char *data, std::size_t at, std::size_t size)
{
    unsigned long value = 0;
    if (size == 2) {
        unsigned short half;
        std::memcpy(&half, data + at, 2);
        value = half;
    } else {
        unsigned int word;
        std::memcpy(&word, data + at, 4);
        value = word;
    }
    return value;
}

// A link's substitute name as a path (the contract is in files_windows.h).
int file_link_target(const wchar_t *link, const wchar_t *name, std::size_t length,
                     bool relative, wchar_t *target, unsigned long capacity)
{
    std::size_t kept = 0;
    const wchar_t *front = L"";
    if (relative) {
        const wchar_t *last = std::wcsrchr(link, L'\\');
        kept = last != nullptr ? static_cast<std::size_t>(last - link) + 1 : 0;
    } else if (length >= 4 && std::wcsncmp(name, L"\\??\\", 4) == 0) {
        front = L"\\\\?\\";
        name += 4;
        length -= 4;
    } else if (length > 0 && name[0] == L'\\') {
        front = L"\\\\?\\GLOBALROOT";
    }
    const std::size_t front_length = std::wcslen(front);
    if (kept + front_length + length >= capacity)
        return ENAMETOOLONG;
    std::wmemcpy(target, link, kept);
    std::wmemcpy(target + kept, front, front_length);
    std::wmemcpy(target + kept + front_length, name, length);
    target[kept + front_length + length] = L'\0';
    if (std::wcsncmp(target, L"\\\\?\\", 4) == 0)
        remove_dot_segments(target); // a relative name's ".." in a literal path
    return 0;
}

// Reads the target of the reparse point at path from its reparse data, on
// a handle opened without read access and without following it. Sets
// *is_link for a symbolic link or a junction, with target its path; a
// reparse point of another kind (a cloud or deduplicated file, a compressed
// one) is a file of its own, whose attributes tell the rest. Gives 0, or an
// errno-like code.
static int read_link_target(const wchar_t *path, wchar_t *target, DWORD capacity, bool *is_link)
{
    *is_link = false;
    HANDLE link = CreateFileW(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE)
        return file_error();
    alignas(8) unsigned char data[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD got = 0;
    BOOL ok = DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data, sizeof data, &got,
                              nullptr);
    int status = ok ? 0 : file_error();
    CloseHandle(link);
    if (status != 0 || got < 8)
        return status != 0 ? status : EIO;
    const unsigned long tag = reparse_field(data, 0, 4);
    if (tag != IO_REPARSE_TAG_SYMLINK && tag != IO_REPARSE_TAG_MOUNT_POINT)
        return 0;
    const std::size_t names_at =
        tag == IO_REPARSE_TAG_SYMLINK ? REPARSE_NAMES_AT_LINK : REPARSE_NAMES_AT_MOUNT_POINT;
    if (got < names_at)
        return EIO;
    const std::size_t offset = reparse_field(data, 8, 2);
    const std::size_t bytes = reparse_field(data, 10, 2);
    if (names_at + offset + bytes > got || bytes % sizeof(wchar_t) != 0)
        return EIO;
    const bool relative = tag == IO_REPARSE_TAG_SYMLINK &&
                          (reparse_field(data, 16, 4) & REPARSE_LINK_RELATIVE) != 0;
    // The name is copied out of the bytes: they need not be aligned for it.
    wchar_t name[MAXIMUM_REPARSE_DATA_BUFFER_SIZE / sizeof(wchar_t)];
    std::memcpy(name, data + names_at + offset, bytes);
    status = file_link_target(path, name, bytes / sizeof(wchar_t), relative, target, capacity);
    *is_link = status == 0;
    return status;
}

// Follows the photo at wide through its links (each target in place of the
// path) to a file, from the attributes the directory gives by name, before
// anything is opened for reading: a device other than storage, a path on a
// network, a file whose data is elsewhere (fetched by its open or its first
// read) or a chain of more than LINK_HOPS_MAX links is EINVAL, a folder
// EISDIR. Gives 0 with wide the file to open, or an errno-like code.
static int resolve_photo_target(wchar_t *wide, wchar_t *scratch, DWORD capacity)
{
    for (int hop = 0; hop <= LINK_HOPS_MAX; hop++) {
        if (!is_storage_path(wide) || is_on_network(wide))
            return EINVAL;
        WIN32_FILE_ATTRIBUTE_DATA found;
        if (!GetFileAttributesExW(wide, GetFileExInfoStandard, &found))
            return file_error();
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return EISDIR;
        if (found.dwFileAttributes & NOT_LOCAL_ATTRIBUTES)
            return EINVAL;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return 0;
        bool is_link = false;
        int status = read_link_target(wide, scratch, capacity, &is_link);
        if (status != 0 || !is_link)
            return status;
        std::wcscpy(wide, scratch);
    }
    return EINVAL;
}

// True when the open file lies on the network after all (a folder on its
// way that links to a share): its NT path is under the network's device.
// Where the system cannot tell, the checks by name stand.
static bool is_opened_on_network(HANDLE file, wchar_t *scratch, DWORD capacity)
{
    DWORD length = GetFinalPathNameByHandleW(file, scratch, capacity, VOLUME_NAME_NT);
    if (length == 0 || length >= capacity)
        return false;
    return starts_with_folded(scratch, L"\\Device\\Mup\\") ||
           starts_with_folded(scratch, L"\\Device\\LanmanRedirector\\");
}

int file_open_regular(const char *path, std::size_t max_bytes, file_descriptor *file,
                      file_stamp *stamp)
{
    wchar_t wide[WIDE_PATH_CAPACITY];
    wchar_t scratch[WIDE_PATH_CAPACITY];
    int status = file_wide_path(path, wide, scratch, WIDE_PATH_CAPACITY);
    if (status == 0)
        status = resolve_photo_target(wide, scratch, WIDE_PATH_CAPACITY);
    if (status != 0)
        return status;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened; sharing
    // everything lets the file be replaced while it is sent.
    HANDLE opened = CreateFileW(wide, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return file_error();
    status = is_opened_on_network(opened, scratch, WIDE_PATH_CAPACITY)
                 ? EINVAL
                 : check_opened_file(opened, max_bytes, stamp);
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
    wchar_t scratch[WIDE_PATH_CAPACITY];
    *stream = nullptr;
    int status = file_wide_path(path, wide, scratch, WIDE_PATH_CAPACITY);
    if (status != 0)
        return status;
    *stream = _wfopen(wide, L"wb");
    return *stream != nullptr ? 0 : errno;
}

int file_remove_regular(const char *path)
{
    wchar_t wide[WIDE_PATH_CAPACITY];
    wchar_t scratch[WIDE_PATH_CAPACITY];
    int status = file_wide_path(path, wide, scratch, WIDE_PATH_CAPACITY);
    if (status != 0)
        return status;
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return file_error();
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return EINVAL;
    return DeleteFileW(wide) ? 0 : file_error();
}
