// The skins folder and opening a photo in it.
#include "skins/photos.h"

#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// What follows a skin's name in its photo's file name.
static const char PHOTO_SUFFIX[] = ".jpg";
// The skins folder of the portable layout, from the executable's folder.
static const char PORTABLE_SKINS[] = "skins/";
// The skins folder of the installed layout, from the executable's folder.
static const char INSTALLED_SKINS[] = "../share/pellax-marrowvale/skins/";

// Writes the executable's folder followed by relative into folder and
// gives 0 when that folder exists; else an errno-like code.
static int try_skins_folder(const char *exe_folder, const char *relative, char *folder,
                            std::size_t capacity)
{
    int length = std::snprintf(folder, capacity, "%s%s", exe_folder, relative);
    if (length < 0 || static_cast<std::size_t>(length) >= capacity)
        return ENAMETOOLONG;
    return file_folder_exists(folder) ? 0 : ENOENT;
}

int photo_find_folder(char *folder, std::size_t capacity)
{
    char exe_folder[PHOTO_PATH_CAPACITY];
    int status = file_executable_folder(exe_folder, sizeof exe_folder);
    if (status != 0)
        return status;
    status = try_skins_folder(exe_folder, PORTABLE_SKINS, folder, capacity);
    if (status == ENOENT)
        status = try_skins_folder(exe_folder, INSTALLED_SKINS, folder, capacity);
    return status;
}

int photo_open(const char *name, file_descriptor *file, file_stamp *stamp)
{
    char path[PHOTO_PATH_CAPACITY];
    int status = photo_find_folder(path, sizeof path);
    if (status != 0)
        return status;
    std::size_t folder_length = std::strlen(path);
    int length_written = std::snprintf(path + folder_length, sizeof path - folder_length,
                                       "%s%s", name, PHOTO_SUFFIX);
    if (length_written < 0 ||
        static_cast<std::size_t>(length_written) >= sizeof path - folder_length)
        return ENAMETOOLONG;
    return file_open_regular(path, PHOTO_MAX_BYTES, file, stamp);
}
