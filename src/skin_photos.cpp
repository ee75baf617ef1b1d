#include "skin_photos.h"

#include "content/catalogues.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The request line's start for a photo.
static const char PHOTO_PREFIX[] = "GET /skins/";
// What follows a photo's name in its request line.
static const char PHOTO_SUFFIX[] = ".jpg";
// The skins folder of the portable layout, from the executable's folder.
static const char PORTABLE_SKINS[] = "skins/";
// The skins folder of the installed layout, from the executable's folder.
static const char INSTALLED_SKINS[] = "../share/pellax-marrowvale/skins/";

// True for the letters, digits, '-' and '_' that skin names are made of.
static bool name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
}

// Gives where text continues after prefix, or nullptr when it does not
// start with prefix.
static const char *skip_prefix(const char *text, const char *prefix)
{
    std::size_t length = std::strlen(prefix);
    return std::strncmp(text, prefix, length) == 0 ? text + length : nullptr;
}

// True when the rest of a request line after its path is an optional
// "?query" and then " HTTP/"; a query ends at the first space and never
// spans a line.
static bool ends_request_path(const char *rest)
{
    if (*rest == '?')
        rest += std::strcspn(rest, " \r\n");
    return skip_prefix(rest, " HTTP/") != nullptr;
}

int photo_request_name(const char *request, char *name, std::size_t capacity)
{
    const char *start = skip_prefix(request, PHOTO_PREFIX);
    if (start == nullptr)
        return 0;
    std::size_t length = 0;
    while (name_character(start[length]))
        length++;
    const char *rest = skip_prefix(start + length, PHOTO_SUFFIX);
    if (length == 0 || length >= capacity || rest == nullptr || !ends_request_path(rest))
        return 0;
    std::memcpy(name, start, length);
    name[length] = '\0';
    return valid_skin(name);
}

// True when the line [line, end) starts with the lower-case header name
// and colon in name_colon, the name in any letter case.
static bool header_named(const char *line, const char *end, const char *name_colon)
{
    std::size_t length = std::strlen(name_colon);
    if (static_cast<std::size_t>(end - line) < length)
        return false;
    for (std::size_t i = 0; i < length; i++) {
        char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
        if (c != name_colon[i])
            return false;
    }
    return true;
}

// True when the line [line, end) is a Host header whose value, without
// the blanks around it, is exactly host; *named_host tells whether it is
// a Host header at all.
static bool host_line_is(const char *line, const char *end, const char *host, bool *named_host)
{
    *named_host = header_named(line, end, "host:");
    if (!*named_host)
        return false;
    const char *value = line + 5;
    while (value < end && (*value == ' ' || *value == '\t'))
        value++;
    while (end > value && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        end--;
    std::size_t length = static_cast<std::size_t>(end - value);
    return length == std::strlen(host) && std::strncmp(value, host, length) == 0;
}

// The Host values that name this server on port: with the port, and on
// port 80 also without it, as browsers write the default port. Gives how
// many were written into hosts.
static int local_hosts(int port, char (*hosts)[32])
{
    std::snprintf(hosts[0], sizeof hosts[0], "127.0.0.1:%d", port);
    std::snprintf(hosts[1], sizeof hosts[1], "localhost:%d", port);
    if (port != 80)
        return 2;
    std::snprintf(hosts[2], sizeof hosts[2], "127.0.0.1");
    std::snprintf(hosts[3], sizeof hosts[3], "localhost");
    return 4;
}

int request_host_is_local(const char *request, int port)
{
    char hosts[4][32];
    int host_count = local_hosts(port, hosts);
    const char *line = std::strchr(request, '\n');
    int hosts_named = 0;
    bool local = false;
    // Only whole lines count: a line cut off by the end of what was
    // received may be a longer value.
    while (line != nullptr) {
        line++;
        const char *end = std::strchr(line, '\n');
        if (end == nullptr || end == line || (end == line + 1 && line[0] == '\r'))
            break;
        bool named_host = false;
        bool matches = false;
        for (int i = 0; i < host_count && !matches; i++)
            matches = host_line_is(line, end, hosts[i], &named_host);
        if (named_host) {
            hosts_named++;
            local = matches;
        }
        line = end;
    }
    return hosts_named == 1 && local ? 1 : 0;
}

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

int find_skins_folder(char *folder, std::size_t capacity)
{
    static char exe_folder[PHOTO_PATH_CAPACITY];
    int status = file_executable_folder(exe_folder, sizeof exe_folder);
    if (status != 0)
        return status;
    status = try_skins_folder(exe_folder, PORTABLE_SKINS, folder, capacity);
    if (status == ENOENT)
        status = try_skins_folder(exe_folder, INSTALLED_SKINS, folder, capacity);
    return status;
}

int open_photo(const char *name, file_descriptor *file, std::size_t *length)
{
    static char path[PHOTO_PATH_CAPACITY];
    int status = find_skins_folder(path, sizeof path);
    if (status != 0)
        return status;
    std::size_t folder_length = std::strlen(path);
    int length_written = std::snprintf(path + folder_length, sizeof path - folder_length,
                                       "%s%s", name, PHOTO_SUFFIX);
    if (length_written < 0 ||
        static_cast<std::size_t>(length_written) >= sizeof path - folder_length)
        return ENAMETOOLONG;
    return file_open_regular(path, PHOTO_MAX_BYTES, file, length);
}
