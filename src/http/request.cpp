// The request reader: request line, header lines and the Host rule, all
// read from one zero-terminated text.
#include "http/request.h"

#include <cstdio>
#include <cstring>

// What a GET request line begins with.
static const char GET_PREFIX[] = "GET ";
// What follows a request line's target.
static const char VERSION_PREFIX[] = " HTTP/";

bool request_get_path(const char *request, request_path *path)
{
    if (std::strncmp(request, GET_PREFIX, sizeof GET_PREFIX - 1) != 0)
        return false;
    const char *start = request + sizeof GET_PREFIX - 1;
    std::size_t length = std::strcspn(start, "? \r\n"); // stops at the zero byte too
    const char *rest = start + length;
    if (*rest == '?')
        rest += std::strcspn(rest, " \r\n");
    if (std::strncmp(rest, VERSION_PREFIX, sizeof VERSION_PREFIX - 1) != 0)
        return false;
    path->text = start;
    path->length = length;
    return true;
}

bool request_path_is(const request_path *path, const char *text)
{
    return std::strlen(text) == path->length && std::memcmp(path->text, text, path->length) == 0;
}

// True when the length bytes at text are the lower-case word, in any case.
static bool same_word(const char *text, std::size_t length, const char *word)
{
    if (std::strlen(word) != length)
        return false;
    for (std::size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// True for the blanks trimmed around header values.
static bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// One header line: its name (before the first colon; empty without one)
// and its value without the blanks around it.
struct header_line {
    const char *name;
    std::size_t name_length;
    const char *value;
    std::size_t value_length;
};

// Where the walk over a request's header lines stands.
struct header_walk {
    const char *next; // the next line, or nullptr when the walk has ended
};

// Starts a walk at the line after the request line.
static header_walk walk_headers(const char *request)
{
    const char *first_end = std::strchr(request, '\n');
    return header_walk{first_end != nullptr ? first_end + 1 : nullptr};
}

// Splits the line [line, end) (without its LF) into name and value.
static header_line split_header(const char *line, const char *end)
{
    header_line header = {line, 0, end, 0};
    const char *colon = static_cast<const char *>(std::memchr(line, ':', end - line));
    if (colon == nullptr)
        return header;
    header.name_length = static_cast<std::size_t>(colon - line);
    const char *value = colon + 1;
    while (value < end && blank(*value))
        value++;
    while (end > value && blank(end[-1]))
        end--;
    header.value = value;
    header.value_length = static_cast<std::size_t>(end - value);
    return header;
}

// Gives the next header line of the walk, or false at the blank line that
// ends the header or at a line that has not arrived whole (cut off by the
// end of what was received: it may be a longer value). Once it has given
// false, the walk has ended.
static bool next_header(header_walk *walk, header_line *header)
{
    const char *line = walk->next;
    const char *end = line != nullptr ? std::strchr(line, '\n') : nullptr;
    if (end == nullptr) {
        walk->next = nullptr;
        return false;
    }
    if (end == line || (end == line + 1 && line[0] == '\r'))
        return false; // the blank line: walk->next stays on it
    *header = split_header(line, end);
    walk->next = end + 1;
    return true;
}

// True when the header is named by the lower-case word, in any case.
static bool header_is(const header_line *header, const char *word)
{
    return same_word(header->name, header->name_length, word);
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

// True when the header's value is exactly one of count hosts.
static bool value_is_one_of(const header_line *header, const char (*hosts)[32], int count)
{
    for (int i = 0; i < count; i++)
        if (std::strlen(hosts[i]) == header->value_length &&
            std::memcmp(header->value, hosts[i], header->value_length) == 0)
            return true;
    return false;
}

bool request_host_is_local(const char *request, int port)
{
    char hosts[4][32];
    int host_count = local_hosts(port, hosts);
    int hosts_named = 0;
    bool local = false;
    header_walk walk = walk_headers(request);
    header_line header;
    while (next_header(&walk, &header)) {
        if (header_is(&header, "host")) {
            hosts_named++;
            local = value_is_one_of(&header, hosts, host_count);
        }
    }
    return hosts_named == 1 && local;
}

// True when the list item of length bytes at item (blanks trimmed) is etag,
// also in its weak form W/etag, or "*".
static bool item_names_etag(const char *item, std::size_t length, const char *etag)
{
    if (length == 1 && item[0] == '*')
        return true;
    if (length >= 2 && item[0] == 'W' && item[1] == '/') {
        item += 2;
        length -= 2;
    }
    return std::strlen(etag) == length && std::memcmp(item, etag, length) == 0;
}

// True when an item of the header's comma-separated value names etag.
static bool list_names_etag(const header_line *header, const char *etag)
{
    const char *item = header->value;
    const char *end = header->value + header->value_length;
    while (item <= end) {
        const char *comma = static_cast<const char *>(std::memchr(item, ',', end - item));
        const char *item_end = comma != nullptr ? comma : end;
        const char *first = item;
        const char *last = item_end;
        while (first < last && blank(*first))
            first++;
        while (last > first && blank(last[-1]))
            last--;
        if (item_names_etag(first, static_cast<std::size_t>(last - first), etag))
            return true;
        item = item_end + 1;
    }
    return false;
}

bool request_names_etag(const char *request, const char *etag)
{
    header_walk walk = walk_headers(request);
    header_line header;
    while (next_header(&walk, &header))
        if (header_is(&header, "if-none-match") && list_names_etag(&header, etag))
            return true;
    return false;
}
