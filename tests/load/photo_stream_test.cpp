// Skin photos under load: large photos to readers that are slow, stop,
// reset or half-close, photos that change while they are sent, and many
// photo readers at once. A photo goes out from its open file as the socket
// takes it, so none is held whole in memory, no photo reader holds up
// another client, and a client gets the file's bytes or a short answer,
// never other bytes.
//
// Each server is a copy of the launcher under test beside a skins folder
// made here; the photo files are patterns of known bytes (or sparse files
// where only their size matters).
#include "http/serve_loop.h"
#include "clients.h"
#include "launcher_copy.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::size_t MIB = 1u << 20;
// The largest photo that is served.
const std::size_t PHOTO_LIMIT = 32 * MIB;
// The server gives up on a send that makes no progress for this long.
const int SEND_LIMIT_MS = 10000;


class PhotoStream : public LauncherCopyTest {
protected:
    // A photo of size bytes of the pattern, for the skin name.
    fs::path add_photo(const std::string &name, std::size_t size)
    {
        const fs::path file = copy.beside() / (name + ".jpg");
        EXPECT_TRUE(write_pattern_file(file, size)) << file;
        return file;
    }
    // A photo of size zero bytes that takes no room on disk.
    fs::path add_sparse_photo(const std::string &name, std::size_t size)
    {
        const fs::path file = copy.beside() / (name + ".jpg");
        EXPECT_TRUE(write_file(file, ""));
        fs::resize_file(file, size);
        return file;
    }
    // The answer for the named photo as its file is now, body its bytes.
    std::string photo_answer(const std::string &name, const std::string &body) const
    {
        const fs::path file = copy.beside() / (name + ".jpg");
        return expected_skin_header("image/jpeg", body.size(), photo_etag(file.string())) + body;
    }
    // A client that asks for the photo and reads nothing, with a small
    // window so that the server's send soon has to wait on it.
    int stopped_photo_reader(const std::string &name)
    {
        int sock = connect_small_window(port, 4096, 0);
        if (sock >= 0 && !send_text(sock, photo_request(name))) {
            close(sock);
            return -1;
        }
        return sock;
    }
    // The page, whole and within limit_ms (a resent handshake takes 1 s).
    void expect_page_at_once(const std::string &what, int limit_ms = 2000)
    {
        const long long started = now_ms();
        const std::string raw = fetch(port, PAGE_REQUEST);
        const long long took = now_ms() - started;
        EXPECT_TRUE(raw == assets.page_answer) << what << ": the page came as " << raw.size()
                                               << " bytes";
        EXPECT_LT(took, limit_ms) << what << ": the page";
    }
};

// Readers that take 2 KB every 0.1 s make progress long within the send
// limit, so nothing gives them up; eight of them must leave a ninth photo
// reader and the page their answers at once.
TEST_F(PhotoStream, EightSlowPhotoReadersLeaveANinthPhotoAndThePageAnsweredAtOnce)
{
    add_photo("gravel", 8 * MIB);
    const std::string small = pattern_bytes(256 * 1024);
    add_photo("coral_gravel", small.size());
    ASSERT_NO_FATAL_FAILURE(serve());
    std::vector<int> slow;
    for (int i = 0; i < 8; i++) {
        slow.push_back(stopped_photo_reader("gravel"));
        ASSERT_GE(slow.back(), 0) << "slow reader " << i;
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        char chunk[2048];
        while (!stop) {
            for (int sock : slow)
                (void)recv(sock, chunk, sizeof chunk, MSG_DONTWAIT);
            usleep(100000);
        }
    });
    usleep(1000000); // the slow readers have held their photos for a while
    for (const char *name : {"coral_gravel", "gravel"}) {
        const long long started = now_ms();
        const std::string raw = fetch(port, photo_request(name));
        const long long took = now_ms() - started;
        const std::string &body = name == std::string("gravel") ? pattern_bytes(8 * MIB) : small;
        EXPECT_TRUE(raw == photo_answer(name, body))
            << "a ninth photo reader of " << name << " got " << raw.size() << " bytes";
        EXPECT_LT(took, 2000) << "a ninth photo reader of " << name;
    }
    expect_page_at_once("beside eight slow photo readers");
    stop = true;
    trickle.join();
    close_all(slow);
}

// Photo requests from readers that stopped fill every slot of the table;
// 96 more come with their requests at once, so that they take the place
// of others a batch at a time once answers may give way, not one per turn
// of the loop. A turn that feeds every reader is slow where the system
// takes every send (Wine does), and slower still on a busy machine, so
// the page that comes next is timed against pages fetched while one slot
// was free (the median of three): each takes about one turn, where one
// slot per turn would take 97 turns.
TEST_F(PhotoStream, PhotoRequestsInEverySlotLockNoOneOut)
{
    add_photo("gravel", 4 * MIB);
    ASSERT_NO_FATAL_FAILURE(serve());
    const int table = SERVE_LOOP_SLOTS;
    // All but one slot, connected first (a few at a time, as they are taken
    // in), so that their requests come close together.
    std::vector<int> readers;
    for (int i = 0; i < table - 1; i++) {
        readers.push_back(connect_small_window(port, 4096, 0));
        ASSERT_GE(readers.back(), 0) << "reader " << i;
        if (i % 8 == 7)
            usleep(20000);
    }
    ASSERT_TRUE(wait_until(4000, [&] { return server_held_connections(port) >= table - 1; }, 50))
        << "the server took in " << server_held_connections(port) << " of " << table - 1;
    for (int sock : readers)
        ASSERT_TRUE(send_text(sock, photo_request("gravel")));
    usleep(300000); // every answer under way
    std::vector<long long> free_slot_times;
    for (int i = 0; i < 3; i++) {
        long long started = now_ms();
        EXPECT_TRUE(fetch(port, PAGE_REQUEST) == assets.page_answer) << "the page, one slot free";
        free_slot_times.push_back(now_ms() - started);
    }
    std::sort(free_slot_times.begin(), free_slot_times.end());
    const long long one_slot_free_ms = free_slot_times[1];
    // One fills the table; 96 wait for room, their requests sent.
    for (int i = 0; i < 1 + 96; i++) {
        readers.push_back(stopped_photo_reader("gravel"));
        ASSERT_GE(readers.back(), 0);
        if (i == 0)
            usleep(100000);
    }
    usleep(1000000);
    expect_page_at_once("every slot held by photo requests (" +
                            std::to_string(one_slot_free_ms) + " ms with one slot free)",
                        static_cast<int>(2000 + 4 * one_slot_free_ms));
    close_all(readers);
}

// A client that sends its request and then closes its sending side, as
// some tools do, is still there to read: it gets its whole answer, also
// while other photo readers hold their photos.
TEST_F(PhotoStream, AHalfClosedRequestIsAnsweredInFull)
{
    const std::string body = pattern_bytes(2 * MIB);
    add_photo("coral_gravel", body.size());
    add_photo("gravel", 8 * MIB);
    ASSERT_NO_FATAL_FAILURE(serve());
    auto half_closed = [&](const std::string &request) {
        int sock = connect_loopback(port);
        if (sock < 0)
            return std::string();
        std::string raw;
        if (send_text(sock, request) && shutdown(sock, SHUT_WR) == 0)
            raw = read_until_close(sock);
        close(sock);
        return raw;
    };
    std::vector<int> held;
    for (int round = 0; round < 2; round++) {
        const std::string when = round == 0 ? "alone" : "beside eight stopped photo readers";
        EXPECT_TRUE(half_closed(photo_request("coral_gravel")) == photo_answer("coral_gravel", body))
            << "the photo, " << when;
        EXPECT_TRUE(half_closed(PAGE_REQUEST) == assets.page_answer) << "the page, " << when;
        EXPECT_TRUE(half_closed(IMAGE_REQUEST) == assets.image_answer)
            << "the capture, " << when;
        for (int i = 0; i < 8; i++) {
            held.push_back(stopped_photo_reader("gravel"));
            ASSERT_GE(held.back(), 0);
        }
        usleep(300000);
    }
    close_all(held);
}

// 32 MiB read by a client at a steady 2 MB/s takes some 17 s in all, far
// longer than the send limit: as long as the client takes bytes, the
// answer goes on, and it arrives whole.
TEST_F(PhotoStream, ASteadySlowReaderGetsTheLargestPhotoWhole)
{
    add_photo("gravel", PHOTO_LIMIT);
    ASSERT_NO_FATAL_FAILURE(serve());
    int sock = connect_loopback(port, 65536); // little in flight at any time
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(send_text(sock, photo_request("gravel")));
    const double bytes_per_ms = 2000.0;
    std::string got;
    bool closed = false;
    const long long started = now_ms();
    char chunk[16384];
    for (;;) {
        const long long due = started + static_cast<long long>(got.size() / bytes_per_ms);
        const long long wait = due - now_ms();
        if (wait > 0)
            usleep(static_cast<useconds_t>(wait) * 1000);
        ssize_t n = recv(sock, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed = n == 0;
            break;
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
    const long long took = now_ms() - started;
    close(sock);
    EXPECT_TRUE(got == photo_answer("gravel", pattern_bytes(PHOTO_LIMIT)))
        << "got " << got.size() << " bytes in " << took << " ms";
    EXPECT_TRUE(closed) << "the answer did not end with the end of the stream";
    EXPECT_GT(took, SEND_LIMIT_MS) << "the reader was not slower than the send limit";
    expect_page_at_once("a slow reader of the largest photo");
}

// A photo whose file changes while it is sent: the client gets the bytes
// the file held, or fewer, never other bytes. Cut short, the answer ends
// short; replaced by a rename, the file being sent (whose change time the
// unlinking moves) ends short or goes on whole, never with another's byte.
TEST_F(PhotoStream, APhotoChangedWhileItIsSentEndsShortOrWholeNeverWrong)
{
    const std::size_t size = 8 * MIB;
    const std::string body = pattern_bytes(size);
    ASSERT_NO_FATAL_FAILURE(serve());
    struct change_case {
        const char *what;
        bool truncate; // else replaced by a rename
    } cases[] = {{"cut to 1 MiB", true}, {"replaced by a rename", false}};
    for (const change_case &c : cases) {
        const fs::path file = add_photo("gravel", size);
        const std::string expected = photo_answer("gravel", body); // as the file is when asked for
        int sock = connect_small_window(port, 4096, 0);
        ASSERT_GE(sock, 0);
        ASSERT_TRUE(send_text(sock, photo_request("gravel")));
        std::string head;
        char first[4096];
        ssize_t n = recv(sock, first, sizeof first, 0);
        ASSERT_GT(n, 0) << c.what;
        head.assign(first, static_cast<std::size_t>(n));
        if (c.truncate) {
            fs::resize_file(file, MIB);
        } else {
            const fs::path incoming = copy.beside() / "incoming";
            ASSERT_TRUE(write_file(incoming, std::string(size, 'z')));
            fs::rename(incoming, file);
        }
        // Well within the send limit: the server ends it, it does not stall.
        read_outcome rest = read_to_end(sock, 5000);
        close(sock);
        const std::string raw = head + rest.data;
        EXPECT_FALSE(rest.timed_out) << c.what << ": the connection stayed open";
        if (c.truncate) {
            EXPECT_LT(raw.size(), expected.size()) << c.what << ": the whole old photo came";
        }
        EXPECT_TRUE(raw.size() <= expected.size() && raw == expected.substr(0, raw.size()))
            << c.what << ": " << raw.size() << " bytes that differ from the file's";
        expect_page_at_once(c.what);
    }
}

// Readers of the capture and of a photo side by side: one pauses for less
// than the send limit, one resets in the middle, one reads slowly. Each
// gets exactly the bytes of its own answer, from where it stopped.
TEST_F(PhotoStream, ReadersThatPauseResetOrCrawlGetExactlyTheirOwnBytes)
{
    const std::string body = pattern_bytes(3 * MIB);
    add_photo("gravel", body.size());
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::string photo = photo_answer("gravel", body);
    struct reader {
        std::string expected;
        int sock = -1;
        std::string got;
        bool closed = false;
    };
    std::vector<reader> readers(4);
    for (std::size_t i = 0; i < readers.size(); i++) {
        readers[i].expected = i % 2 == 0 ? assets.image_answer : photo;
        readers[i].sock = connect_small_window(port, 8192, 0);
        ASSERT_GE(readers[i].sock, 0);
        ASSERT_TRUE(send_text(readers[i].sock,
                              i % 2 == 0 ? IMAGE_REQUEST : photo_request("gravel")));
    }
    // Resets in the middle of a capture and of a photo.
    for (int i = 0; i < 4; i++) {
        int sock = connect_small_window(port, 8192, 0);
        ASSERT_GE(sock, 0);
        ASSERT_TRUE(send_text(sock, i % 2 == 0 ? IMAGE_REQUEST : photo_request("gravel")));
        char first[1024];
        EXPECT_GT(recv(sock, first, sizeof first, 0), 0);
        reset_close(sock);
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < readers.size(); i++) {
        threads.emplace_back([&, i] {
            reader &r = readers[i];
            if (i < 2) { // pause, then read on at full speed
                usleep(6000 * 1000);
                read_outcome got = read_to_end(r.sock, 5000);
                r.got = got.data;
                r.closed = got.closed;
            } else { // 16 KB every 10 ms
                read_outcome got = read_slowly(r.sock, 16384, 10, 1 << 30, 5000);
                r.got = got.data;
                r.closed = got.closed;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (std::size_t i = 0; i < readers.size(); i++) {
        close(readers[i].sock);
        EXPECT_TRUE(readers[i].got == readers[i].expected)
            << (i < 2 ? "a reader that paused" : "a slow reader") << " of "
            << (i % 2 == 0 ? "the capture" : "the photo") << " got " << readers[i].got.size()
            << " of " << readers[i].expected.size() << " bytes";
        EXPECT_TRUE(readers[i].closed) << "reader " << i;
    }
    expect_page_at_once("readers that paused, reset and crawled");
}

// Once a photo's last byte is handed to the system, the server lets the
// photo go (its file, its memory), though the client has not read it all
// yet: nine clients that stop just short of their photos' ends leave a
// tenth its photo at once, while the server still holds their connections.
TEST_F(PhotoStream, APhotoIsLetGoOnceItsLastByteIsHandedOver)
{
    const std::string body = pattern_bytes(4 * MIB);
    const fs::path file = add_photo("gravel", body.size());
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::string answer = photo_answer("gravel", body);
    const std::size_t left_unread = 1000;
    std::vector<int> staying;
    for (int i = 0; i < 9; i++) {
        int sock = connect_loopback(port);
        ASSERT_GE(sock, 0);
        staying.push_back(sock);
        ASSERT_TRUE(send_text(sock, photo_request("gravel")));
        std::string got;
        char chunk[65536];
        while (got.size() < answer.size() - left_unread) {
            const std::size_t want = std::min(sizeof chunk, answer.size() - left_unread - got.size());
            ssize_t n = recv(sock, chunk, want, 0);
            if (n <= 0)
                break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        EXPECT_TRUE(got == answer.substr(0, got.size())) << "client " << i;
        EXPECT_EQ(got.size(), answer.size() - left_unread) << "client " << i;
    }
    if (launcher_is_native()) {
        // The last bytes leave once the server's loop comes round to them,
        // which a loaded machine can delay; the clients read nothing more.
        EXPECT_TRUE(wait_until(
            5000, [&] { return descriptors_open_on(server.pid, file.string()) == 0; }))
            << "the server keeps the photo open for answers it can hand over whole: "
            << descriptors_open_on(server.pid, file.string()) << " descriptors";
    }
    const std::string raw = fetch(port, photo_request("gravel"));
    EXPECT_TRUE(raw == answer) << "a tenth client got " << raw.size() << " bytes";
    const int still_held = 9 - server_let_go(port, staying);
    // They have not read their last bytes, so the server waits the send
    // limit for them, far longer than the tenth photo takes.
    EXPECT_EQ(still_held, 9) << "the tenth photo came only once others were let go";
    close_all(staying);
}

// Resident memory with the largest photos asked for and left: by clients
// that reset after the first bytes, and by 200 that stop reading. No photo
// is ever held whole, so the server's memory, at its peak too, grows by
// less than one photo, whereas a photo read whole would add 32 MiB each.
TEST_F(PhotoStream, TheLargestPhotosNeverSitInMemory)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "reads the resident memory of a Linux process";
    add_sparse_photo("gravel", PHOTO_LIMIT);
    ASSERT_NO_FATAL_FAILURE(serve());
    expect_page_at_once("at the start");
    const long before_kb = peak_resident_kb(server.pid);
    ASSERT_GT(before_kb, 0);

    std::vector<std::thread> leavers;
    for (int t = 0; t < 8; t++) {
        leavers.emplace_back([&] {
            for (int k = 0; k < 4; k++) {
                int sock = connect_loopback(port, 65536);
                if (sock < 0)
                    continue;
                char first[4096];
                if (send_text(sock, photo_request("gravel")))
                    (void)recv(sock, first, sizeof first, 0);
                reset_close(sock);
            }
        });
    }
    for (std::thread &leaver : leavers)
        leaver.join();
    expect_page_at_once("after 32 resets mid-photo");
    const long after_resets_kb = peak_resident_kb(server.pid);
    EXPECT_LT(after_resets_kb - before_kb, static_cast<long>(PHOTO_LIMIT / 1024))
        << "peak resident memory grew from " << before_kb << " kB to " << after_resets_kb
        << " kB with 32 photos asked for and reset";

    std::vector<int> stopped;
    for (int i = 0; i < 200; i++) {
        int sock = stopped_photo_reader("gravel");
        ASSERT_GE(sock, 0) << "stopped reader " << i;
        stopped.push_back(sock);
        if (i % 8 == 7)
            usleep(20000);
    }
    EXPECT_TRUE(wait_until(10000, [&] { return server_held_connections(port) >= 200; }, 50))
        << "the server took in " << server_held_connections(port) << " of 200 readers";
    usleep(500000);
    const long now_kb = resident_kb(server.pid);
    const long peak_kb = peak_resident_kb(server.pid);
    EXPECT_LT(peak_kb - before_kb, static_cast<long>(PHOTO_LIMIT / 1024))
        << "peak resident memory grew from " << before_kb << " kB to " << peak_kb
        << " kB (now " << now_kb << " kB) with 200 stopped photo readers";
    expect_page_at_once("beside 200 stopped photo readers");
    close_all(stopped);
}

} // namespace
