// The request reader: the request line, the header lines and the Host
// rule, read once from one zero-terminated text into its view.
#include "http/request.h"

#include <cstdio>
#include <cstring>

// What a GET request line begins with.
static const char GET_PREFIX[] = "GET ";
// What follows a request line's target.
static const char VERSION_PREFIX[] = " HTTP/";

// Reads the request line "GET PATH[?QUERY] HTTP/" into the view.
static void read_request_line(const char *request, request_view *view)
{
    view->is_get = false;
    view->path = request_piece{request, 0};
    view->query = request_piece{request, 0};
    if (std::strncmp(request, GET_PREFIX, sizeof GET_PREFIX - 1) != 0)
        return;
    const char *start = request + sizeof GET_PREFIX - 1;
    std::size_t length = std::strcspn(start, "? \r\n"); // stops at the zero byte too
    const char *rest = start + length;
    const char *query = rest;
    if (*rest == '?') {
        query = rest + 1;
        rest += std::strcspn(rest, " \r\n");
    }
    if (std::strncmp(rest, VERSION_PREFIX, sizeof VERSION_PREFIX - 1) != 0)
        return;
    view->is_get = true;
    view->path = request_piece{start, length};
    view->query = request_piece{query, static_cast<std::size_t>(rest - query)};
}

bool request_path_is(const request_view *view, const char *text)
{
    return view->is_get && std::strlen(text) == view->path.length &&
           std::memcmp(view->path.text, text, view->path.length) == 0;
}

// True when the length bytes at text are the lower-case word, in any case.
static bool is_same_word(const char *text, std::size_t length, const char *word)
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
static bool is_blank(char c)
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
    while (value < end && is_blank(*value))
        value++;
    while (end > value && is_blank(end[-1]))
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
    return is_same_word(header->name, header->name_length, word);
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

// Keeps the items of an If-None-Match header's comma-separated value.
static void keep_etags(const header_line *header, request_view *view)
{
    const char *item = header->value;
    const char *end = header->value + header->value_length;
    while (item <= end) {
        const char *comma = static_cast<const char *>(std::memchr(item, ',', end - item));
        const char *item_end = comma != nullptr ? comma : end;
        const char *first = item;
        const char *last = item_end;
        while (first < last && is_blank(*first))
            first++;
        while (last > first && is_blank(last[-1]))
            last--;
        if (last - first == 1 && first[0] == '*')
            view->any_etag = true;
        else if (last - first >= 2 && first[0] == 'W' && first[1] == '/')
            first += 2;
        if (view->etag_count < REQUEST_ETAGS_MAX)
            view->etags[view->etag_count++] =
                request_piece{first, static_cast<std::size_t>(last - first)};
        item = item_end + 1;
    }
}

// True when a header announces a body: a Content-Length other than 0, or
// a Transfer-Encoding.
static bool announces_body(const header_line *header)
{
    if (header_is(header, "transfer-encoding"))
        return true;
    return header_is(header, "content-length") &&
           !(header->value_length == 1 && header->value[0] == '0');
}

void request_read(const char *request, int port, const char *word, request_view *view)
{
    read_request_line(request, view);
    view->mentions_word = std::strstr(request, word) != nullptr;
    view->etag_count = 0;
    view->any_etag = false;
    view->more_follows = false;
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
        } else if (header_is(&header, "if-none-match")) {
            keep_etags(&header, view);
        } else if (announces_body(&header)) {
            view->more_follows = true;
        }
    }
    view->host_is_local = hosts_named == 1 && local;
    // A walk that ended on the blank line stands on it: what follows its
    // line end is more than this request's header.
    const char *blank_end = walk.next != nullptr ? std::strchr(walk.next, '\n') : nullptr;
    if (blank_end != nullptr && blank_end[1] != '\0')
        view->more_follows = true;
}

bool request_names_etag(const request_view *view, const char *etag)
{
    if (view->any_etag)
        return true;
    std::size_t length = std::strlen(etag);
    for (int i = 0; i < view->etag_count; i++)
        if (view->etags[i].length == length && std::memcmp(view->etags[i].text, etag, length) == 0)
            return true;
    return false;
}
