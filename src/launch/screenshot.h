// The screenshot export: the embedded capture written to a file.
#pragma once

// Writes the embedded capture to path and says so on standard output;
// gives 0, or 1 after reporting why the file could not be written whole
// (a partial file is removed).
int screenshot_write(const char *path, const char *theme);
