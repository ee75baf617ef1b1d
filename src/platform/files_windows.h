// The Windows file backend's path helper, for the backend's own test
// program: Windows only.
#pragma once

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
