// A photo request held for want of a descriptor: it is answered as soon as
// a descriptor frees (a connection's close, a photo's file handed over),
// it keeps its slot while stopped readers give theirs up, and at its limit
// it is told "503 Service Unavailable", never closed with nothing said.
// Each case sets the descriptor limit of the running launcher (Linux) so
// that the photo's file is the one descriptor too many.
#include "clients.h"
#include "launcher_copy.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A held request is answered at the latest this long after its accept.
const int HELD_LIMIT_MS = 5000;

const char UNAVAILABLE_ANSWER[] = "HTTP/1.1 503 Service Unavailable\r\n"
                                  "Retry-After: 1\r\n"
                                  "Content-Length: 0\r\n"
                                  "Connection: close\r\n"
                                  "\r\n";

long long median(std::vector<long long> times)
{
    std::sort(times.begin(), times.end());
    return times.empty() ? -1 : times[times.size() / 2];
}

class HeldRequest : public LauncherCopyTest {
protected:
    void SetUp() override
    {
        LauncherCopyTest::SetUp();
        if (!launcher_is_native())
            GTEST_SKIP() << "sets the descriptor limit of a Linux process";
        const std::vector<std::string> names = read_lines(source_path("tests/data/skins.txt"));
        ASSERT_GE(names.size(), 2u);
        large = names[0];
        small = names[1];
        small_body = pattern_bytes(64 * 1024);
        ASSERT_TRUE(write_pattern_file(copy.beside() / (large + ".jpg"), 2 * 1024 * 1024));
        ASSERT_TRUE(write_file(copy.beside() / (small + ".jpg"), small_body));
        ASSERT_NO_FATAL_FAILURE(serve());
        open_fds = serving_descriptor_count(server.pid, port);
        ASSERT_GT(open_fds, 0);
    }

    // Leaves the launcher exactly spare descriptors more than it holds now.
    void leave_descriptors(int spare)
    {
        const int value = descriptor_limit_leaving(server.pid, spare);
        ASSERT_GT(value, 0);
        const struct rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
        ASSERT_EQ(prlimit(server.pid, RLIMIT_NOFILE, &limit, nullptr), 0);
    }

    // Waits until the launcher holds extra descriptors more than at its start.
    bool holds_extra(int extra)
    {
        return wait_until(3000, [&]() { return descriptor_count(server.pid) == open_fds + extra; });
    }

    // A request for the small photo, sent on a new connection once the
    // launcher holds extra descriptors more with it; gives the socket.
    int ask_small_photo(int extra)
    {
        int sock = connect_loopback(port);
        EXPECT_GE(sock, 0);
        EXPECT_TRUE(holds_extra(extra)) << "the asker was not taken in";
        EXPECT_TRUE(send_text(sock, photo_request(small)));
        return sock;
    }

    // Time from asking for the small photo to its first byte, alone.
    long long first_byte_alone_ms()
    {
        int sock = connect_loopback(port);
        const long long started = now_ms();
        EXPECT_TRUE(send_text(sock, photo_request(small)));
        const bool came = wait_input(sock, 3000);
        const long long took = now_ms() - started;
        (void)read_to_end(sock, 3000);
        close(sock);
        return came ? took : 100000;
    }

    // The small photo's whole answer, checked against its file's bytes.
    void expect_small_photo(const read_outcome &got, const char *what)
    {
        const http_reply reply = split_reply(got.data);
        EXPECT_EQ(reply.header, expected_photo_header(got.data, small_body.size())) << what;
        EXPECT_TRUE(reply.body == small_body) << what << ": a body of " << reply.body.size();
    }

    std::string large, small, small_body;
    int open_fds = 0;
};

// The descriptor the held request waits for frees in one of two ways; each
// must reach it in the same pass, as fast as a photo comes alone (the same
// run's baseline), not at the next retry of the hold.
TEST_F(HeldRequest, AHeldPhotoIsAnsweredAtOnceWhenADescriptorFrees)
{
    std::vector<long long> alone;
    for (int i = 0; i < 9; i++)
        alone.push_back(first_byte_alone_ms());
    ASSERT_TRUE(holds_extra(0)) << "the baseline's connections stayed";
    ASSERT_NO_FATAL_FAILURE(leave_descriptors(4));
    std::vector<long long> after_close, after_hand_over;
    for (int round = 0; round < 9; round++) {
        // A reader of the large photo that stops takes two descriptors
        // (its socket, the file), a silent connection the third, the
        // asker's socket the last.
        int reader = connect_small_window(port, 4096, 0);
        ASSERT_GE(reader, 0);
        ASSERT_TRUE(send_text(reader, photo_request(large)));
        ASSERT_TRUE(holds_extra(2)) << "round " << round << ": the reader's file is not open";
        int silent = connect_loopback(port);
        ASSERT_GE(silent, 0);
        ASSERT_TRUE(holds_extra(3));
        int asker = ask_small_photo(4);
        ASSERT_FALSE(wait_input(asker, 40)) << "round " << round << ": the photo was not held";
        // A connection's close.
        long long started = now_ms();
        close(silent);
        ASSERT_TRUE(wait_input(asker, 3000)) << "round " << round << ": nothing after a close";
        after_close.push_back(now_ms() - started);
        expect_small_photo(read_to_end(asker, 3000), "after a close");
        close(asker);
        ASSERT_TRUE(holds_extra(2)) << "round " << round << ": the asker's descriptors stayed";

        // A photo's file handed over: the reader takes the rest of its
        // answer, whose last bytes free the file's descriptor.
        silent = connect_loopback(port);
        ASSERT_GE(silent, 0);
        ASSERT_TRUE(holds_extra(3));
        asker = ask_small_photo(4);
        ASSERT_FALSE(wait_input(asker, 40)) << "round " << round << ": the photo was not held";
        long long first_byte_at = -1;
        std::thread watch([&]() {
            if (wait_input(asker, 5000))
                first_byte_at = now_ms();
        });
        read_outcome whole = read_to_end(reader, 3000);
        const long long read_at = now_ms();
        watch.join();
        EXPECT_TRUE(whole.closed && whole.data.size() > 2u * 1024 * 1024)
            << "round " << round << ": the reader got " << whole.data.size() << " bytes";
        ASSERT_GE(first_byte_at, 0) << "round " << round << ": nothing after the hand-over";
        after_hand_over.push_back(first_byte_at - read_at);
        expect_small_photo(read_to_end(asker, 3000), "after a hand-over");
        close(asker);
        close(reader);
        close(silent);
        ASSERT_TRUE(holds_extra(0)) << "round " << round << ": descriptors stayed";
    }
    EXPECT_LT(median(after_close), 2 * median(alone) + 20)
        << "a held photo's first byte came " << median(after_close)
        << " ms (median) after a close; a photo alone takes " << median(alone) << " ms";
    EXPECT_LT(median(after_hand_over), 2 * median(alone) + 20)
        << "a held photo's first byte came " << median(after_hand_over)
        << " ms (median) after the reader had its whole answer; a photo alone takes "
        << median(alone) << " ms";
}

// Nothing frees for the held request: a stopped reader keeps its
// descriptor past the held limit. At the limit the asker is told why.
TEST_F(HeldRequest, AHeldRequestAtItsLimitIsAnswered503)
{
    ASSERT_NO_FATAL_FAILURE(leave_descriptors(2));
    int stopped = connect_small_window(port, 4096, 0);
    ASSERT_GE(stopped, 0);
    ASSERT_TRUE(send_text(stopped, IMAGE_REQUEST));
    const long long asked = now_ms();
    int asker = ask_small_photo(2);
    read_outcome got = read_to_end(asker, HELD_LIMIT_MS + 3000);
    const long long took = now_ms() - asked;
    close(asker);
    close(stopped);
    EXPECT_EQ(got.data, UNAVAILABLE_ANSWER);
    EXPECT_TRUE(got.closed) << "no orderly end after the answer";
    EXPECT_GE(took, HELD_LIMIT_MS - 500) << "answered before its limit";
}

// Out of descriptors with two stopped readers and a held request, a new
// client's accept needs a descriptor: a stopped reader gives its up, the
// held request keeps its own and gets its photo once the client is gone.
TEST_F(HeldRequest, StoppedReadersGiveTheirDescriptorsUpBeforeAHeldRequest)
{
    ASSERT_NO_FATAL_FAILURE(leave_descriptors(3));
    std::vector<int> stopped;
    for (int i = 0; i < 2; i++) {
        stopped.push_back(connect_small_window(port, 4096, 0));
        ASSERT_GE(stopped.back(), 0);
        ASSERT_TRUE(send_text(stopped.back(), IMAGE_REQUEST));
    }
    ASSERT_TRUE(holds_extra(2));
    int asker = ask_small_photo(3);
    usleep(1000 * 1000); // the readers' answers have aged, the hold is old enough too
    ASSERT_FALSE(wait_input(asker, 0)) << "the photo was not held";
    std::string page = fetch(port, PAGE_REQUEST);
    EXPECT_TRUE(page == assets.page_answer) << "the new client got " << page.size() << " bytes";
    read_outcome got = read_to_end(asker, 3000);
    close(asker);
    close_all(stopped);
    expect_small_photo(got, "the held request");
}

} // namespace
