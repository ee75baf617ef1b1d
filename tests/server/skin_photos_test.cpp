// Skin photos from the skins folder beside the executable, and the icon.
//
// Each server here is a copy of the launcher under test in a temporary
// folder, with the skins folder laid out beside it; the photos are small
// JPEGs of known colours made with ffmpeg when the suite starts.
#include "launcher_copy.h"
#include "loopback.h"
#include "process.h"
#include "skin_textures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The largest photo that is served: 32 MiB.
const std::uintmax_t PHOTO_LIMIT = 32u * 1024u * 1024u;

// True when PELLAX_RUNNER is absent from the environment; its value does not matter. The named
// pipe and the /proc link are made, and their rows checked, only in that case.
bool native_build(void)
{
    return std::getenv("PELLAX_RUNNER") == nullptr;
}

// Each line in headers must bring its own line end, as local_host does; the blank line that closes
// the header is added here. With empty headers the request has no Host at all.
std::string get(int port, const std::string &target, const std::string &headers)
{
    return fetch(port, "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n");
}

// A complete header line with its line end, so that it can be joined directly to other lines or
// repeated.
std::string local_host(int port)
{
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

class SkinPhotos : public testing::Test {
protected:
    // googletest builds a new fixture object for each test, so what the suite shares has to be
    // static. An ASSERT failing here reports what ffmpeg wrote to its error output.
    static void SetUpTestSuite()
    {
        photo_holder = new temp_dir();
        photo_dir = new fs::path(photo_holder->path);
        // Red and blue are photos a server should deliver. Lime is used only for files that must
        // not be served, so its bytes never match an expected answer.
        for (const char *colour : {"red", "blue", "lime"}) {
            const fs::path file = *photo_dir / (std::string(colour) + ".jpg");
            process_result made = run_command({"ffmpeg", "-hide_banner", "-loglevel", "error",
                                               "-y", "-f", "lavfi", "-i",
                                               std::string("color=c=") + colour + ":s=16x16",
                                               "-frames:v", "1", file.string()});
            ASSERT_EQ(made.status, 0) << made.err;
        }
    }
    static void TearDownTestSuite()
    {
        delete photo_dir;
        delete photo_holder;
    }
    // Reads the file again at each call; colour is the bare name, such as "red" for red.jpg.
    static std::string photo(const std::string &colour)
    {
        return read_file((*photo_dir / (colour + ".jpg")).string());
    }

    void SetUp() override
    {
        page = read_file(source_path("assets/index.html"));
        capture = read_file(source_path("assets/screenshot.png"));
        ASSERT_FALSE(photo("red").empty());
        // If the two photos were equal, the tests could not tell which of two files had been
        // served.
        ASSERT_NE(photo("red"), photo("blue"));
    }
    // Stops all servers of the test, including when an ASSERT returned from its body early.
    void TearDown() override
    {
        for (background_process &server : servers)
            stop_process(&server);
    }
    // Starts a server from the copy; gives its port (0 when it did not start).
    int serve(const launcher_copy &copy)
    {
        // Adding an element may move the others, so a pointer or reference to an earlier server
        // must not be used after another call of serve. The address passed on below is taken after
        // the addition.
        servers.emplace_back();
        int port = 0;
        // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns nothing.
        // The caller checks the returned port against 0 instead.
        EXPECT_TRUE(start_copy(copy, &servers.back(), &port)) << "server did not listen";
        return port;
    }

    void expect_answer(const std::string &raw, const std::string &type, const std::string &body,
                       const std::string &what)
    {
        http_reply reply = split_reply(raw);
        EXPECT_EQ(reply.header, expected_header(type, body.size())) << what;
        EXPECT_TRUE(reply.body == body) << what << ": body of " << reply.body.size()
                                        << " bytes differs from the expected " << body.size();
    }
    // A skin answer: the header carries a quoted entity tag and the cache rule.
    void expect_skin_answer(const std::string &raw, const std::string &type,
                            const std::string &body, const std::string &what)
    {
        http_reply reply = split_reply(raw);
        const std::string tag = etag_of(raw);
        EXPECT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << what << ": " << tag;
        EXPECT_EQ(reply.header, expected_skin_header(type, body.size(), tag)) << what;
        EXPECT_TRUE(reply.body == body) << what << ": body of " << reply.body.size()
                                        << " bytes differs from the expected " << body.size();
    }
    void expect_photo(const std::string &raw, const std::string &bytes, const std::string &what)
    {
        expect_skin_answer(raw, "image/jpeg", bytes, what);
    }
    void expect_page(const std::string &raw, const std::string &what)
    {
        expect_answer(raw, "text/html; charset=utf-8", page, what);
    }
    // The answer is the texture drawn for the skin name: a PNG, the very
    // bytes the texture room draws for that name (its drawing is tested in
    // tests/unit; here only which answer a request gets).
    void expect_texture(const std::string &raw, const std::string &name, const std::string &what)
    {
        std::string texture;
        texture_drawing drawing;
        ASSERT_EQ(texture_begin(name.c_str(), &drawing), 1) << what;
        std::vector<unsigned char> band(TEXTURE_BAND_MAX_BYTES);
        for (std::size_t n; (n = texture_draw(&drawing, band.data(), band.size())) > 0;)
            texture.append(reinterpret_cast<const char *>(band.data()), n);
        ASSERT_EQ(texture.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
        expect_skin_answer(raw, "image/png", texture, what + " (the texture of " + name + ")");
    }

    static temp_dir *photo_holder;
    static fs::path *photo_dir;
    // In order of starting. TearDown walks through the whole list, so a test may run several
    // servers side by side.
    std::vector<background_process> servers;
    std::string page;
    std::string capture;
};

// Null until SetUpTestSuite has run; the files behind them last until TearDownTestSuite.
temp_dir *SkinPhotos::photo_holder = nullptr;
fs::path *SkinPhotos::photo_dir = nullptr;

// What a row expects.
enum expected_answer { PAGE, CAPTURE, RED, BLUE, EMPTY, LIMIT_SIZED, TEXTURE };

// Every way a request is or is not answered with a photo, against one
// server whose skins folder holds all the files below, and one without a
// skins folder at all. A request that passes the request line, the name and
// the Host rules but finds no photo it can read gets the skin's texture;
// one that fails them gets the usual answer.
TEST_F(SkinPhotos, RequestsAreAnsweredWithThePhotoOrFallBackToTheUsualAnswer)
{
    // The folder is filled completely before the server starts. Each awkward file has a catalogue
    // name of its own, so one server can be asked about them all and no row changes what another
    // one finds.
    launcher_copy copy;
    const fs::path skins = copy.beside();
    fs::create_directories(skins);
    fs::copy_file(*photo_dir / "red.jpg", skins / "coral_gravel.jpg");
    fs::copy_file(*photo_dir / "blue.jpg", skins / "gravel.jpg");
    // Files that must never be served, whatever their name.
    fs::copy_file(*photo_dir / "lime.jpg", skins / "no_such_skin.jpg");
    fs::copy_file(*photo_dir / "lime.jpg", skins / "Bamboo_Wall.jpg");
    fs::copy_file(*photo_dir / "lime.jpg", skins / "secret.txt");
    fs::create_directory(skins / "asphalt_01.jpg");
    // An empty file still counts as a photo: its row expects an image/jpeg answer of length 0, not
    // the texture.
    write_file(skins / "caban.jpg", "");
    // An unreadable file: a link to itself, which no one can open (and,
    // when not run as root, one without read permission as well).
    fs::create_symlink("asphalt_03.jpg", skins / "asphalt_03.jpg");
    write_file(skins / "asphalt_06.jpg", "no reading");
    chmod((skins / "asphalt_06.jpg").c_str(), 0);
    // Root can read a file whatever its permission bits say, so the row for asphalt_06 can only be
    // checked for other users.
    const bool root_reads_anything = geteuid() == 0;
    // At the limit and one byte over it (sparse, so quickly made).
    write_file(skins / "asphalt_04.jpg", "");
    // Growing a file this way fills it with zero bytes, so the expected body is 33554432 zeros.
    // The other file, at 33554433 bytes, must already fall back to the texture.
    fs::resize_file(skins / "asphalt_04.jpg", PHOTO_LIMIT);
    write_file(skins / "asphalt_05.jpg", "");
    fs::resize_file(skins / "asphalt_05.jpg", PHOTO_LIMIT + 1);
    if (native_build()) {
        // A named pipe, which would stall a server that waits for a writer.
        ASSERT_EQ(mkfifo((skins / "asphalt_02.jpg").c_str(), 0644), 0);
        // A read that fails: this file's first byte cannot be read.
        fs::create_symlink("/proc/self/mem", skins / "asphalt_07.jpg");
    }
    launcher_copy bare; // no skins folder anywhere
    // A photo that lies outside a skins folder. The bare server must not pick it up, so its row
    // expects the texture.
    fs::copy_file(*photo_dir / "red.jpg", bare.root / "coral_gravel.jpg");

    const int port = serve(copy);
    const int bare_port = serve(bare);
    ASSERT_GT(port, 0);
    ASSERT_GT(bare_port, 0);
    const std::string p = std::to_string(port);
    const std::string host = local_host(port);

    struct row {
        std::string what;
        std::string request; // the whole request, "P" standing for the port where marked
        expected_answer want;
        // Rows that do not apply are skipped without a message; the table still lists them.
        bool applies; // false where the case cannot be made
        // Sends the request to the server without a skins folder, whose port replaces the "P" in
        // the text.
        bool bare_server;
    };
    // Everything after the blank that follows the target: protocol, a valid Host and the closing
    // blank line. A row such as "GET /skins/gravel.jpg " + h therefore differs from a good request
    // only in its target or method.
    const std::string h = "HTTP/1.1\r\n" + host + "\r\n";
    // Three groups: requests that get a photo, requests whose line or target decides between
    // texture and page, and requests whose Host is refused. The names are taken literally, so
    // "%2e" is not decoded and ".JPG" is not ".jpg", but whatever follows a "?" is ignored. The
    // one CAPTURE row has a refused target and mentions screenshot.png in its Referer, which shows
    // that a refused request goes on to the ordinary text search.
    const std::vector<row> rows = {
        {"a skin's photo", "GET /skins/coral_gravel.jpg " + h, RED, true, false},
        {"another skin's photo", "GET /skins/gravel.jpg HTTP/1.0\r\n" + host + "\r\n", BLUE, true, false},
        {"with a query", "GET /skins/coral_gravel.jpg?v=2 " + h, RED, true, false},
        {"a query is not a path", "GET /skins/coral_gravel.jpg?../..%2e\\x//y " + h, RED, true, false},
        {"an empty query", "GET /skins/coral_gravel.jpg? " + h, RED, true, false},
        {"Host localhost", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n", RED, true, false},
        {"Host name in capitals, no blank", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHOST:127.0.0.1:" + p + "\r\n\r\n", RED, true, false},
        {"Host among other headers", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nAccept: image/*\r\nhost: localhost:" + p + "  \r\nReferer: http://localhost:" + p + "/\r\n\r\n", RED, true, false},
        {"photo check before the capture's", "GET /skins/coral_gravel.jpg HTTP/1.1\r\n" + host + "Referer: http://127.0.0.1:" + p + "/screenshot.png\r\n\r\n", RED, true, false},
        {"an empty file", "GET /skins/caban.jpg " + h, EMPTY, true, false},
        {"a file of exactly 32 MiB", "GET /skins/asphalt_04.jpg " + h, LIMIT_SIZED, true, false},

        {"no skins folder", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1:P\r\n\r\n", TEXTURE, true, true},
        {"no such file", "GET /skins/leafy_grass.jpg " + h, TEXTURE, true, false},
        {"a name outside the catalogue", "GET /skins/no_such_skin.jpg " + h, PAGE, true, false},
        {"a name in other letter case", "GET /skins/Bamboo_Wall.jpg " + h, PAGE, true, false},
        {"a name in other letter case, file in catalogue case", "GET /skins/Coral_Gravel.jpg " + h, PAGE, true, false},
        {"a file not named after a skin", "GET /skins/secret.txt " + h, PAGE, true, false},
        {"part of a name", "GET /skins/coral.jpg " + h, PAGE, true, false},
        {"two names", "GET /skins/coral_gravel_gravel.jpg " + h, PAGE, true, false},
        {"no name", "GET /skins/.jpg " + h, PAGE, true, false},
        {".jpeg", "GET /skins/coral_gravel.jpeg " + h, PAGE, true, false},
        {".JPG", "GET /skins/coral_gravel.JPG " + h, PAGE, true, false},
        {"no extension", "GET /skins/coral_gravel " + h, PAGE, true, false},
        {"more after .jpg", "GET /skins/coral_gravel.jpg.bak " + h, PAGE, true, false},
        {"a slash after .jpg", "GET /skins/coral_gravel.jpg/ " + h, PAGE, true, false},
        {"a fragment", "GET /skins/coral_gravel.jpg#x " + h, PAGE, true, false},
        {"..", "GET /skins/../skins/coral_gravel.jpg " + h, PAGE, true, false},
        {".. after the name", "GET /skins/coral_gravel.jpg/../gravel.jpg " + h, PAGE, true, false},
        {"%2e", "GET /skins/coral_gravel%2ejpg " + h, PAGE, true, false},
        {"%2e%2e", "GET /skins/%2e%2e/skins/coral_gravel.jpg " + h, PAGE, true, false},
        {"an encoded name", "GET /skins/coral%5Fgravel.jpg " + h, PAGE, true, false},
        {"a backslash", "GET /skins\\coral_gravel.jpg " + h, PAGE, true, false},
        {"a backslash in the name", "GET /skins/\\coral_gravel.jpg " + h, PAGE, true, false},
        {"a second slash", "GET /skins//coral_gravel.jpg " + h, PAGE, true, false},
        {"a leading second slash", "GET //skins/coral_gravel.jpg " + h, PAGE, true, false},
        {"another folder", "GET /skin/coral_gravel.jpg " + h, PAGE, true, false},
        {"a directory named NAME.jpg", "GET /skins/asphalt_01.jpg " + h, TEXTURE, true, false},
        {"a named pipe named NAME.jpg", "GET /skins/asphalt_02.jpg " + h, TEXTURE, native_build(), false},
        {"an unopenable file", "GET /skins/asphalt_03.jpg " + h, TEXTURE, true, false},
        {"a file without read permission", "GET /skins/asphalt_06.jpg " + h, TEXTURE, !root_reads_anything, false},
        {"a file over 32 MiB", "GET /skins/asphalt_05.jpg " + h, TEXTURE, true, false},
        {"a read that fails", "GET /skins/asphalt_07.jpg " + h, TEXTURE, native_build(), false},
        {"HEAD", "HEAD /skins/coral_gravel.jpg " + h, PAGE, true, false},
        {"POST", "POST /skins/coral_gravel.jpg " + h, PAGE, true, false},
        {"a lower-case method", "get /skins/coral_gravel.jpg " + h, PAGE, true, false},
        {"no protocol", "GET /skins/coral_gravel.jpg\r\n" + host + "\r\n", PAGE, true, false},
        {"two blanks before the protocol", "GET /skins/coral_gravel.jpg  " + h, PAGE, true, false},
        {"a full URL", "GET http://127.0.0.1:" + p + "/skins/coral_gravel.jpg " + h, PAGE, true, false},
        {"no photo: the texture, though the text names the capture", "GET /skins/leafy_grass.jpg HTTP/1.1\r\n" + host + "Referer: http://127.0.0.1:" + p + "/screenshot.png\r\n\r\n", TEXTURE, true, false},
        {"a refused photo request routes as usual", "GET /skins/leafy_grass.jpeg HTTP/1.1\r\n" + host + "Referer: http://127.0.0.1:" + p + "/screenshot.png\r\n\r\n", CAPTURE, true, false},

        {"no Host", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nAccept: */*\r\n\r\n", PAGE, true, false},
        {"Host without a port", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", PAGE, true, false},
        {"Host with another port", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1) + "\r\n\r\n", PAGE, true, false},
        {"Host with the port and more digits", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1:" + p + "0\r\n\r\n", PAGE, true, false},
        {"Host with a leading zero", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1:0" + p + "\r\n\r\n", PAGE, true, false},
        {"a rebinding name", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: attacker.example:" + p + "\r\n\r\n", PAGE, true, false},
        {"a name ending in localhost", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: evil-localhost:" + p + "\r\n\r\n", PAGE, true, false},
        {"the numeric address as a name's start", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1.attacker.example:" + p + "\r\n\r\n", PAGE, true, false},
        {"a name starting with localhost", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: localhost.attacker.example:" + p + "\r\n\r\n", PAGE, true, false},
        {"another loopback address", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: 127.0.0.2:" + p + "\r\n\r\n", PAGE, true, false},
        {"a second Host", "GET /skins/coral_gravel.jpg HTTP/1.1\r\n" + host + "Host: attacker.example:" + p + "\r\n\r\n", PAGE, true, false},
        {"the same Host twice", "GET /skins/coral_gravel.jpg HTTP/1.1\r\n" + host + host + "\r\n", PAGE, true, false},
        {"Host in another header's value", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nX-Forwarded-Host: 127.0.0.1:" + p + "\r\n\r\n", PAGE, true, false},
        {"Host cut off by the end of the request", "GET /skins/coral_gravel.jpg HTTP/1.1\r\nHost: 127.0.0.1:" + p, PAGE, true, false},
    };
    const std::string red = photo("red");
    const std::string blue = photo("blue");
    for (const row &r : rows) {
        if (!r.applies)
            continue;
        std::string request = r.request;
        int target = port;
        if (r.bare_server) {
            target = bare_port;
            request.replace(request.find(":P"), 2, ":" + std::to_string(bare_port));
        }
        const std::string raw = fetch(target, request);
        // Covers each value of expected_answer. A value added there needs a case here, or its rows
        // would be fetched without being checked.
        switch (r.want) {
        case PAGE:
            expect_page(raw, r.what);
            break;
        case CAPTURE:
            expect_answer(raw, "image/png", capture, r.what);
            break;
        case RED:
            expect_photo(raw, red, r.what);
            break;
        case BLUE:
            expect_photo(raw, blue, r.what);
            break;
        case EMPTY:
            expect_photo(raw, "", r.what);
            break;
        case LIMIT_SIZED:
            // The body is compared in full, so an answer cut short just below the limit fails as
            // well.
            expect_photo(raw, std::string(PHOTO_LIMIT, '\0'), r.what);
            break;
        case TEXTURE: {
            // The skin is the one the request line names.
            std::size_t from = r.request.find("/skins/") + 7;
            // "/skins/" is 7 characters long. In "GET /skins/leafy_grass.jpg" it starts at 4, the
            // name runs from 11 to the ".jpg" at 22, and "leafy_grass" is what gets drawn. Both
            // searches take the first match, so a later Referer does not disturb them.
            expect_texture(raw, r.request.substr(from, r.request.find(".jpg") - from), r.what);
            break;
        }
        }
    }
    // The page and the capture are untouched by all of the above.
    expect_page(get(port, "/?theme=github-dark&skin=coral_gravel", host), "the page");
    expect_answer(get(port, "/screenshot.png", host), "image/png", capture, "the capture");
}

// On port 80 a browser leaves the default port out of Host, so the page's
// photo requests carry "Host: 127.0.0.1" or "Host: localhost": those are
// this server too, as are the same with ":80", and nothing else is.
TEST_F(SkinPhotos, OnPort80AHostWithoutThePortIsLocal)
{
    // Port 80 is normally reserved for root, so the test is skipped, not failed, where it cannot
    // listen there. The check that follows does the same when the port is already taken.
    if (geteuid() != 0)
        GTEST_SKIP() << "listening on port 80 needs root";
    if (accepts_connections(80))
        GTEST_SKIP() << "another program listens on port 80";
    launcher_copy copy;
    fs::create_directories(copy.beside());
    fs::copy_file(*photo_dir / "red.jpg", copy.beside() / "coral_gravel.jpg");
    // Null means the variable was not set, which differs from being set to an empty string; the
    // restore below keeps that difference. The value is copied because changing the environment
    // may invalidate the pointer getenv gave.
    const char *previous = std::getenv("PELLAX_EXE");
    const std::string saved = previous != nullptr ? previous : "";
    // Points the start at the copy with its own skins folder. The variable is put back right after
    // the launch, so later tests start the launcher they were given.
    setenv("PELLAX_EXE", copy.exe.c_str(), 1);
    servers.push_back(start_launcher({"--no-open", "--port", "80"}));
    if (previous != nullptr)
        setenv("PELLAX_EXE", saved.c_str(), 1);
    else
        unsetenv("PELLAX_EXE");
    // Stays valid to the end of the test because no further server is added to the vector.
    background_process &server = servers.back();
    int status = 0;
    // Ends on either of two events, the banner naming port 80 or the exit of the process, so a
    // server that fails at once does not cost the full 30 seconds.
    const bool listening = wait_until(30000, [&] {
        return banner_port(read_file(server.out_path)) == 80 || wait_exit(&server, 0, &status);
    });
    // Separates the two events: a negative pid stands for a process that is gone, taken as losing
    // the port to another program between the check above and the start. A server that runs
    // without its banner fails the assertion that follows.
    if (server.pid < 0)
        GTEST_SKIP() << "port 80 was taken before the server could listen on it";
    ASSERT_TRUE(listening) << "no banner naming port 80";

    // The port may be left out or be exactly "80". An empty port after the colon, a leading zero
    // as in "080", or a longer number such as "8080" does not count as the same.
    struct host_row {
        const char *host; // "" for no Host header at all
        bool photo;
    } rows[] = {
        {"127.0.0.1", true},
        {"localhost", true},
        {"127.0.0.1:80", true},
        {"localhost:80", true},
        {"", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:080", false},
        {"127.0.0.1:8080", false},
        {"127.0.0.1.attacker.example", false},
        {"127.0.0.1.attacker.example:80", false},
        {"localhost.attacker.example", false},
        {"attacker.example", false},
        {"127.0.0.2", false},
    };
    for (const host_row &row : rows) {
        const std::string header =
            row.host[0] == '\0' ? "" : std::string("Host: ") + row.host + "\r\n";
        // Only the Host line varies between the rows, so a page in place of the photo can only be
        // due to that line.
        const std::string raw = get(80, "/skins/coral_gravel.jpg", header);
        const std::string what = std::string("on port 80, Host \"") + row.host + "\"";
        if (row.photo)
            expect_photo(raw, photo("red"), what);
        else
            expect_page(raw, what);
    }
}

// One server runs through all the steps, so each answer depends on the state of the folder at that
// moment. A server that remembered a missing folder, an open file or an earlier size would fail at
// one of them.
TEST_F(SkinPhotos, APhotoAddedOrReplacedWhileRunningIsServedAsItIsNow)
{
    launcher_copy copy;
    const int port = serve(copy);
    ASSERT_GT(port, 0);
    const std::string host = local_host(port);
    const fs::path skins = copy.beside();
    const fs::path file = skins / "coral_gravel.jpg";

    // The server was started without a skins folder, and this first answer must not settle the
    // matter for later requests.
    expect_texture(get(port, "/skins/coral_gravel.jpg", host), "coral_gravel",
                   "before the folder exists");
    fs::create_directory(skins);
    expect_texture(get(port, "/skins/coral_gravel.jpg", host), "coral_gravel",
                   "before the file exists");
    fs::copy_file(*photo_dir / "red.jpg", file);
    expect_photo(get(port, "/skins/coral_gravel.jpg", host), photo("red"), "added after the start");

    // Replaced by renaming another file over it.
    fs::copy_file(*photo_dir / "blue.jpg", skins / "incoming");
    // The new photo is complete before it takes over the name, and it is a different file behind
    // the same path. A server holding on to the old file would still send red here.
    fs::rename(skins / "incoming", file);
    expect_photo(get(port, "/skins/coral_gravel.jpg", host), photo("blue"), "replaced by a rename");
    // Overwritten in place with other, shorter bytes.
    write_file(file, "short");
    // Five bytes in the same file, so the announced length must come from its present size. They
    // are not a JPEG either: the file is sent as it is, still as image/jpeg.
    expect_photo(get(port, "/skins/coral_gravel.jpg", host), "short", "overwritten in place");
    fs::remove(file);
    expect_texture(get(port, "/skins/coral_gravel.jpg", host), "coral_gravel", "after removal");
}

// A skin asked for again with the tag of the copy the browser holds costs a
// 304 without body, as long as that copy is what the skin gives now: a
// photo added, replaced or removed while the launcher runs gets a new tag,
// so the next request with the old one gets the whole new answer.
TEST_F(SkinPhotos, ASkinAskedForWithItsCurrentTagGetsA304UntilItsPhotoChanges)
{
    launcher_copy copy;
    const int port = serve(copy);
    ASSERT_GT(port, 0);
    const std::string host = local_host(port);
    const fs::path skins = copy.beside();
    const fs::path file = skins / "coral_gravel.jpg";
    auto ask = [&](const std::string &tag) {
        return get(port, "/skins/coral_gravel.jpg", host + "If-None-Match: " + tag + "\r\n");
    };
    auto current = [](const std::string &tag) {
        return "HTTP/1.1 304 Not Modified\r\nETag: " + tag +
               "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    };

    const std::string first = get(port, "/skins/coral_gravel.jpg", host);
    expect_texture(first, "coral_gravel", "a texture");
    const std::string texture_tag = etag_of(first);
    EXPECT_EQ(ask(texture_tag), current(texture_tag)) << "the texture again";
    EXPECT_EQ(ask("W/" + texture_tag), current(texture_tag)) << "the texture's weak tag";
    EXPECT_NE(etag_of(get(port, "/skins/gravel.jpg", host)), texture_tag) << "another skin's tag";
    expect_texture(get(port, "/skins/gravel.jpg", host + "If-None-Match: " + texture_tag + "\r\n"),
                   "gravel", "another skin with this one's tag");

    fs::create_directory(skins);
    fs::copy_file(*photo_dir / "red.jpg", file);
    std::string raw = ask(texture_tag);
    expect_photo(raw, photo("red"), "a photo added after the texture was fetched");
    std::string tag = etag_of(raw);
    EXPECT_EQ(tag, photo_etag(file.string())) << "the photo's tag: its length and last write";
    EXPECT_EQ(ask(tag), current(tag)) << "the photo again";

    fs::copy_file(*photo_dir / "blue.jpg", skins / "incoming");
    fs::rename(skins / "incoming", file);
    raw = ask(tag);
    expect_photo(raw, photo("blue"), "replaced by a rename");
    EXPECT_NE(etag_of(raw), tag);
    tag = etag_of(raw);

    // The same length written in place, a second later: the time tells.
    const fs::file_time_type written = fs::last_write_time(file);
    std::string same_length = photo("blue");
    same_length[same_length.size() - 3] ^= 0x55;
    write_file(file, same_length);
    fs::last_write_time(file, written + std::chrono::seconds(1));
    raw = ask(tag);
    expect_photo(raw, same_length, "overwritten in place with as many bytes");
    EXPECT_NE(etag_of(raw), tag);

    fs::remove(file);
    raw = ask(etag_of(raw));
    expect_texture(raw, "coral_gravel", "the photo removed");
    EXPECT_EQ(etag_of(raw), texture_tag);
    EXPECT_EQ(ask("*"), current(texture_tag)) << "any copy at all";
}

// Two folders can hold photos here, and the test fixes which one is used: the one beside the
// executable if it exists, otherwise the installed one. The choice is made while the server runs,
// not once at its start.
TEST_F(SkinPhotos, TheInstalledLayoutIsUsedWhenNoFolderIsBesideTheExecutable)
{
    // bin/pellax-marrowvale with share/pellax-marrowvale/skins/ beside bin/.
    launcher_copy copy("bin");
    const fs::path installed = copy.root / "share" / "pellax-marrowvale" / "skins";
    fs::create_directories(installed);
    fs::copy_file(*photo_dir / "red.jpg", installed / "coral_gravel.jpg");
    const int port = serve(copy);
    ASSERT_GT(port, 0);
    const std::string host = local_host(port);
    expect_photo(get(port, "/skins/coral_gravel.jpg", host), photo("red"), "installed layout");
    // A skin missing from the installed folder gets its texture, just as with a folder beside the
    // executable.
    expect_texture(get(port, "/skins/gravel.jpg", host), "gravel", "installed layout, no such file");

    // A folder beside the executable, once it exists, is the one used,
    // also for names that only the installed folder holds.
    fs::create_directory(copy.beside());
    fs::copy_file(*photo_dir / "blue.jpg", copy.beside() / "gravel.jpg");
    expect_photo(get(port, "/skins/gravel.jpg", host), photo("blue"), "beside the executable");
    // The folders are not merged. The photo of coral_gravel is still in the installed folder, but
    // the mere existence of the other folder hides it, so the texture is drawn.
    expect_texture(get(port, "/skins/coral_gravel.jpg", host), "coral_gravel",
                   "only in the installed folder");
}

TEST_F(SkinPhotos, ClientsThatLeaveMidPhotoGiveUpTheirRoom)
{
    launcher_copy copy;
    fs::create_directory(copy.beside());
    // 16 MiB, or 16777216 bytes: half the allowed size, and enough for an answer to be still under
    // way when a client has read only its first few bytes.
    const std::string big(16u << 20, 'c');
    write_file(copy.beside() / "gravel.jpg", big);
    const int port = serve(copy);
    ASSERT_GT(port, 0);
    const std::string request = "GET /skins/gravel.jpg HTTP/1.1\r\n" + local_host(port) + "\r\n";
    for (int i = 0; i < 12; i++) {
        int sock = connect_loopback(port, 4096);
        ASSERT_GE(sock, 0);
        ASSERT_TRUE(send_text(sock, request));
        char first[16];
        // Waits until the answer has begun, so that the server has already taken up the photo for
        // this client when it leaves.
        EXPECT_GT(recv(sock, first, sizeof first, 0), 0) << "leaver " << i;
        struct linger hard = {1, 0};
        // Lingering switched on with a time of 0 makes close reset the connection and drop unsent
        // data, where it would otherwise end the stream in the normal way.
        setsockopt(sock, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(sock);
    }
    long long started = now_ms();
    // Twelve answers of 16 MiB come to 192 MiB. If the server kept what it had set aside for the
    // leavers, this thirteenth client could be turned away or left waiting; it must get the photo
    // in full within five seconds.
    expect_photo(fetch(port, request), big, "after twelve leavers");
    EXPECT_LT(now_ms() - started, 5000);
}

// Unlike the photos, the icon does not depend on Host: it is sent without one and with a foreign
// one. The request line still has to match exactly, with GET, the lower-case path, an optional
// query and a protocol; anything else gets the page.
TEST_F(SkinPhotos, TheIconIsTheIconFileByteForByte)
{
    const std::string icon = read_file(source_path("assets/pellax-marrowvale.ico"));
    // An icon file with next to nothing in it would make the comparisons below worthless.
    ASSERT_GT(icon.size(), 6u);
    launcher_copy copy;
    const int port = serve(copy);
    ASSERT_GT(port, 0);
    struct icon_case {
        std::string request;
        // True when the icon is expected, false for the page.
        bool icon;
    } cases[] = {
        {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", true},
        {"GET /favicon.ico HTTP/1.0\r\n\r\n", true},
        {"GET /favicon.ico?v=2 HTTP/1.1\r\nHost: attacker.example\r\n\r\n", true},
        // The icon's request line decides, whatever the headers name.
        {"GET /favicon.ico HTTP/1.1\r\nReferer: http://127.0.0.1/screenshot.png\r\n\r\n", true},
        {"GET /favicon.ico.bak HTTP/1.1\r\n\r\n", false},
        {"GET /favicon.icon HTTP/1.1\r\n\r\n", false},
        {"GET /Favicon.ico HTTP/1.1\r\n\r\n", false},
        {"GET /skins/favicon.ico HTTP/1.1\r\n\r\n", false},
        {"GET //favicon.ico HTTP/1.1\r\n\r\n", false},
        {"HEAD /favicon.ico HTTP/1.1\r\n\r\n", false},
        {"GET /favicon.ico\r\n\r\n", false},
    };
    for (const icon_case &c : cases) {
        const std::string raw = fetch(port, c.request);
        // The request line up to its first carriage return, which is enough to tell the rows apart
        // in a failure message.
        const std::string label = c.request.substr(0, c.request.find('\r'));
        if (c.icon)
            expect_answer(raw, "image/x-icon", icon, label);
        else
            expect_page(raw, label);
    }
}

} // namespace
