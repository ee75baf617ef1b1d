// Fuzz target: routing of a received request and the answer's header.
//
// The input stands for what one receive returned: at most 2047 bytes, with a
// zero byte put after them, exactly as the server does. The chosen asset must
// be the capture exactly when "screenshot.png" occurs before the first zero
// byte, and the header must parse back to that asset's type and length.
#include "content/assets.h"
#include "fuzz_check.h"
#include "routes/routes.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

static const std::size_t RECEIVE_LIMIT = 2047;

// Splits "Name: value" and gives the value, or nothing when the name differs.
static bool field_value(std::string_view line, std::string_view name, std::string_view *value)
{
    if (line.size() < name.size() + 2 || line.substr(0, name.size()) != name ||
        line.substr(name.size(), 2) != ": ")
        return false;
    *value = line.substr(name.size() + 2);
    return true;
}

// A plain decimal with no sign and no leading zero (except "0" itself).
static bool parse_decimal(std::string_view text, unsigned long long *value)
{
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0'))
        return false;
    unsigned long long result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + static_cast<unsigned>(c - '0');
    }
    *value = result;
    return true;
}

static void check_header(std::string_view header, const answer_record &answer)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = header.find("\r\n", start);
        FUZZ_CHECK(end != std::string_view::npos); // every line ends in CRLF
        lines.push_back(header.substr(start, end - start));
        start = end + 2;
        if (start == header.size())
            break;
    }
    FUZZ_CHECK(lines.size() == 5);
    FUZZ_CHECK(lines[0] == "HTTP/1.1 200 OK");
    std::string_view type, length_text, connection;
    FUZZ_CHECK(field_value(lines[1], "Content-Type", &type));
    FUZZ_CHECK(type == answer.content_type);
    FUZZ_CHECK(field_value(lines[2], "Content-Length", &length_text));
    unsigned long long length = 0;
    FUZZ_CHECK(parse_decimal(length_text, &length));
    FUZZ_CHECK(length == answer.length);
    FUZZ_CHECK(field_value(lines[3], "Connection", &connection));
    FUZZ_CHECK(connection == "close");
    FUZZ_CHECK(lines[4].empty());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::size_t received = size < RECEIVE_LIMIT ? size : RECEIVE_LIMIT;
    // Exactly as large as the text, so a read past its end is caught.
    std::vector<char> request(received + 1);
    if (received > 0)
        std::memcpy(request.data(), data, received);
    request[received] = '\0';

    answer_record answer;
    request_view view;
    request_read(request.data(), 9327, "screenshot.png", &view);
    routes_embedded(&view, &answer);

    std::string_view searched(request.data(), received);
    searched = searched.substr(0, searched.find('\0'));
    bool wants_image = searched.find("screenshot.png") != std::string_view::npos;
    if (wants_image) {
        FUZZ_CHECK(answer.source == ANSWER_MEMORY && answer.bytes == SCREENSHOT_PNG);
        FUZZ_CHECK(answer.length == SCREENSHOT_PNG_LEN);
        FUZZ_CHECK(std::strcmp(answer.content_type, "image/png") == 0);
    } else {
        FUZZ_CHECK(answer.source == ANSWER_MEMORY && answer.bytes == INDEX_HTML);
        FUZZ_CHECK(answer.length == INDEX_HTML_LEN);
        FUZZ_CHECK(std::strcmp(answer.content_type, "text/html; charset=utf-8") == 0);
    }

    char header[256];
    std::memset(header, 'x', sizeof header);
    std::size_t length = answer_format_header(&answer, header, sizeof header);
    FUZZ_CHECK(length > 0 && length < sizeof header);
    FUZZ_CHECK(header[length] == '\0' && std::strlen(header) == length);
    check_header(std::string_view(header, length), answer);

    // A buffer one byte short of header plus terminator is refused; one that
    // just fits gives the same bytes. Neither is written past its end.
    std::vector<char> tight(length + 1);
    FUZZ_CHECK(answer_format_header(&answer, tight.data(), length) == 0);
    FUZZ_CHECK(answer_format_header(&answer, tight.data(), length + 1) == length);
    FUZZ_CHECK(std::memcmp(tight.data(), header, length + 1) == 0);
    return 0;
}
