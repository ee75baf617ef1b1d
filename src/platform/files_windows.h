// The Windows file backend's path helpers, for the backend's own test
// program: Windows only.
#pragma once
#include <cstddef>

// Room for a path in UTF-16, terminator included: the system's own limit.
inline constexpr unsigned long FILE_WIDE_PATH_CAPACITY = 32768;

// Converts a UTF-8 path ('/' or '\\' between folders) to UTF-16 with
// backslashes into wide (capacity units). A path that already has the
// \\?\ prefix is used as it is, and one with the \\.\ prefix gets the
// \\?\ one instead, both with only their "." and ".." segments removed
// (never above the root: a drive, UNC\server\share,
// GLOBALROOT\Device\name, a volume); any other path is used as it is while
// short, and when long is resolved by GetFullPathNameW and given the
// \\?\ or \\?\UNC\ prefix (by the full path's form: a relative path
// under a share's current folder is a UNC one). scratch is the caller's
// room of as many units for the conversion; nothing is kept between calls.
// Gives 0, or ENAMETOOLONG, EILSEQ, or the errno-like reason resolving
// failed.
int file_wide_path(const char *path, wchar_t *wide, wchar_t *scratch, unsigned long capacity);

// Writes the path that a link's substitute name (length units, from its
// reparse data) names into target (capacity units): "\??\" becomes "\\?\",
// an NT device path such as \Device\Mup\... gets "\\?\GLOBALROOT" in
// front, and a relative name (relative set) is put after the folder of
// link, the link's own path, with its "." and ".." removed where the result
// is in \\?\ form. Gives 0 or ENAMETOOLONG.
int file_link_target(const wchar_t *link, const wchar_t *name, std::size_t length,
                     bool relative, wchar_t *target, unsigned long capacity);
