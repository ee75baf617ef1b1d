// The request reader: request line, header lines, the Host rule and the
// end of the client's input, all read from one zero-terminated text.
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

// True for the blanks trimmed around header values and list items.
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
    bool crlf; // the line ended in CRLF, not a bare LF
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
    header_line header = {line, 0, end, 0, end > line && end[-1] == '\r'};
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
// false, walk->next is the blank line where the walk stopped, or nullptr.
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

// True when the comma-separated list in a header's value has the token
// "close" (in any case, blanks around it ignored).
static bool lists_close(const header_line *header)
{
    const char *value = header->value;
    std::size_t length = header->value_length;
    std::size_t start = 0;
    while (start <= length) {
        std::size_t end = start;
        while (end < length && value[end] != ',')
            end++;
        std::size_t first = start, last = end;
        while (first < last && blank(value[first]))
            first++;
        while (last > first && blank(value[last - 1]))
            last--;
        if (same_word(value + first, last - first, "close"))
            return true;
        start = end + 1;
    }
    return false;
}

// True when the header announces a body: any Transfer-Encoding, or a
// Content-Length other than a lone "0".
static bool announces_body(const header_line *header)
{
    if (header_is(header, "transfer-encoding"))
        return true;
    return header_is(header, "content-length") &&
           !(header->value_length == 1 && header->value[0] == '0');
}

bool request_ends_input(const char *request, std::size_t length, std::size_t capacity)
{
    static const char BLANK_LINE[] = "\r\n\r\n";
    if (length < 4 || length >= capacity || std::memchr(request, '\0', length) != nullptr)
        return false;
    const char *end = std::strstr(request, BLANK_LINE);
    if (end == nullptr || end + 4 != request + length)
        return false; // not whole yet, or more (a body, another request) follows
    bool close = false;
    header_walk walk = walk_headers(request);
    header_line header;
    while (next_header(&walk, &header)) {
        if (!header.crlf || announces_body(&header))
            return false;
        close = close || (header_is(&header, "connection") && lists_close(&header));
    }
    return close && walk.next == end + 2; // the walk stopped at the final blank line
}
