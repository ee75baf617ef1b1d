// Requests at the edges of what the launcher reads: a body announced with a
// leading zero, queries that end the received bytes or run into the next
// line, skin names longer than any skin, a photo request with another
// request behind it, and a holder of the port that trickles its answer to a
// second start. Each is answered as its request line and headers say, and
// the launcher keeps serving.
#include "clients.h"
#include "launcher_copy.h"
#include "loopback.h"
#include "process.h"
#include "stand_in_listener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ServingEdges : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(load_served_assets(&assets));
        icon = read_file(source_path("assets/pellax-marrowvale.ico"));
        ASSERT_FALSE(icon.empty());
        ASSERT_TRUE(fs::create_directory(copy.beside()));
        ASSERT_TRUE(write_pattern_file(copy.beside() / "asphalt_floor.jpg", 3000));
        photo = read_file((copy.beside() / "asphalt_floor.jpg").string());
        ASSERT_TRUE(start_copy(copy, &server, &port)) << "server did not listen";
    }
    void TearDown() override { stop_running_server(&server); }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
    std::string photo_line() const { return "GET /skins/asphalt_floor.jpg"; }
    void expect_answer(const std::string &raw, const std::string &type, const std::string &body,
                       const std::string &what)
    {
        const http_reply reply = split_reply(raw);
        const std::string header = type == "image/jpeg" ? expected_photo_header(raw, body.size())
                                                        : expected_header(type, body.size());
        EXPECT_EQ(reply.header, header) << what;
        EXPECT_TRUE(reply.body == body) << what << ": a body of " << reply.body.size()
                                        << " bytes, not the expected " << body.size();
    }

    served_assets assets;
    std::string icon;
    std::string photo;
    launcher_copy copy;
    background_process server;
    int port = 0;
};

// "Content-Length: 05" announces a body of five bytes like "5" does: the
// request does not end the client's input, so its body, sent a little later
// with a second request behind it, is read and dropped while a slow reader
// takes the capture, never answered with a reset.
TEST_F(ServingEdges, ALengthWrittenWithALeadingZeroIsABody)
{
    const std::string request = "GET /screenshot.png HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\nContent-Length: 05\r\n\r\n";
    int sock = connect_small_window(port, 16384, 0);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(send_text(sock, request));
    std::thread later([&]() {
        usleep(20 * 1000);
        const std::string rest = std::string("hello") + PAGE_REQUEST;
        (void)send(sock, rest.data(), rest.size(), MSG_NOSIGNAL);
    });
    read_outcome got = read_slowly(sock, 16384, 5, 1 << 30, 5000);
    later.join();
    close(sock);
    EXPECT_TRUE(got.data == assets.image_answer)
        << "got " << got.data.size() << " of " << assets.image_answer.size() << " bytes"
        << (got.reset ? ", then a reset" : "");
    EXPECT_TRUE(got.closed) << "the answer did not end in order";
}

// A query ends at a blank and never spans a line or runs past the bytes
// received: what follows must still be " HTTP/" on the request line itself.
// Each group first sends the whole request, which leaves "2 HTTP/1.1" in
// the launcher's buffer just past where the cut request ends.
TEST_F(ServingEdges, AQueryEndsWithTheRequestLineAndTheBytesReceived)
{
    enum expected { PAGE, ICON, PHOTO };
    const struct query_case {
        std::string request;
        expected answer;
    } cases[] = {
        {"GET /favicon.ico?v=12 HTTP/1.1\r\n\r\n", ICON},
        {"GET /favicon.ico?v=1", PAGE},
        {"GET /favicon.ico?v=1\r\nX-Note: HTTP/1.1\r\n\r\n", PAGE},
        {photo_line() + "?v=12 HTTP/1.1\r\n" + host() + "\r\n", PHOTO},
        {photo_line() + "?v=1", PAGE},
        {photo_line() + "?v=1\r\nX-Note: HTTP/1.1\r\n" + host() + "\r\n", PAGE},
    };
    for (const query_case &c : cases) {
        std::string label = c.request.substr(0, c.request.find('\r'));
        if (c.request.find('\r') == std::string::npos)
            label += " (the end of the bytes)";
        const std::string raw = fetch(port, c.request);
        if (c.answer == ICON)
            expect_answer(raw, "image/x-icon", icon, label);
        else if (c.answer == PHOTO)
            expect_answer(raw, "image/jpeg", photo, label);
        else
            expect_answer(raw, "text/html; charset=utf-8", assets.page, label);
    }
}

// No skin name is 64 letters or longer: a photo request with such a name is
// no photo request and gets the page, and the launcher keeps serving.
TEST_F(ServingEdges, SkinNamesLongerThanAnySkinGetThePageAndTheLauncherServesOn)
{
    for (std::size_t letters : {63u, 64u, 200u, 2047u}) {
        const std::string request =
            "GET /skins/" + std::string(letters, 'a') + ".jpg HTTP/1.1\r\n" + host() + "\r\n";
        const std::string label = "a name of " + std::to_string(letters) + " letters";
        expect_answer(fetch(port, request), "text/html; charset=utf-8", assets.page, label);
        expect_answer(fetch(port, IMAGE_REQUEST), "image/png", assets.image, "after " + label);
    }
}

// Only the header lines of the first request count: a second request in the
// same packet, with its own Host line, leaves the photo request one Host.
TEST_F(ServingEdges, APhotoRequestWithAnotherBehindItIsAnsweredWithThePhoto)
{
    const std::string photo_request = photo_line() + " HTTP/1.1\r\n" + host() + "\r\n";
    const std::string behind = "GET / HTTP/1.1\r\n" + host() + "\r\n";
    expect_answer(fetch(port, photo_request + behind), "image/jpeg", photo,
                  "a photo request with a page request behind it");
    expect_answer(fetch(port, photo_request + photo_request), "image/jpeg", photo,
                  "a photo request twice in one packet");
}

// A second start that finds its port held by a listener that trickles the
// page gives up within the limit of its whole exchange, as it does against
// a listener that never answers (the same run's baseline): a deadline per
// read would let every byte buy more time.
TEST_F(ServingEdges, ASecondStartGivesUpOnATricklingHolderAsOnASilentOne)
{
    long long took[2] = {0, 0};
    for (bool silent : {true, false}) {
        // Not the launcher: it reads the probe and answers with the page's
        // bytes one at a time every 50 ms, as long as the client stays.
        stand_in_listener holder(assets.page_answer, 0, 50, silent);
        ASSERT_NE(holder.port(), 0);
        const long long started = now_ms();
        process_result result = run_launcher(
            {"--quiet", "--no-open", "--port", std::to_string(holder.port())}, LAUNCHER_START_TIMEOUT_MS);
        took[silent ? 0 : 1] = now_ms() - started;
        const char *what = silent ? "a silent holder" : "a trickling holder";
        EXPECT_EQ(result.status, 1) << what << ": " << result.err;
        EXPECT_EQ(console_text(result.err).rfind("bind/listen: ", 0), 0u)
            << what << ": " << result.err;
    }
    EXPECT_LT(took[1], 2 * took[0]) << "against a trickling holder the second start took "
                                    << took[1] << " ms, against a silent one " << took[0]
                                    << " ms";
}

} // namespace
