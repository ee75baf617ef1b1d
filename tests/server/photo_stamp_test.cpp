// A photo's version as one look at its open file sees it: its length, tag
// and bytes agree, and a photo changed in ways that keep its length and
// write time (times put back, another file renamed over it) is a change.
//
// Each server is a copy of the launcher under test beside a skins folder
// made here.
#include "launcher_copy.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The photo's bytes for a version: its length, every byte naming it.
std::string version_bytes(int version, std::size_t length)
{
    return std::string(length, static_cast<char>('a' + version % 26));
}

// The Content-Length a raw answer announces, or -1 without one.
long announced_length(const std::string &raw)
{
    const std::string header = split_reply(raw).header;
    std::size_t at = header.find("\r\nContent-Length: ");
    return at == std::string::npos ? -1 : std::atol(header.c_str() + at + 18);
}

// The change time of path, in nanoseconds.
long long changed_ns(const fs::path &path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return -1;
    return static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
}

// Waits until the file system's clock has moved past path's change time
// (a file written now gets a later one), so that what follows is not a
// save within the same tick of it.
void wait_for_next_tick(const fs::path &path)
{
    const fs::path probe = path.string() + ".tick";
    const long long before = changed_ns(path);
    for (int i = 0; i < 10000; i++) {
        ASSERT_TRUE(write_file(probe, "t"));
        if (changed_ns(probe) > before)
            break;
        usleep(200);
    }
    fs::remove(probe);
}

// Puts path's access and write times back to those of reference
// (touch -r).
void copy_times(const fs::path &reference, const fs::path &path)
{
    struct stat info;
    ASSERT_EQ(stat(reference.c_str(), &info), 0);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class PhotoStamp : public LauncherCopyTest {
protected:
    fs::path photo_file() const { return copy.beside() / "gravel.jpg"; }
    std::string ask(const std::string &if_none_match = "") const
    {
        std::string request = photo_request("gravel");
        if (!if_none_match.empty())
            request.insert(request.size() - 2, "If-None-Match: " + if_none_match + "\r\n");
        return fetch(port, request);
    }
    // The old photo's tag, asked after the photo changed, gets the new
    // photo whole under another tag, not a 304.
    void expect_change_seen(const std::string &old_tag, const std::string &bytes,
                            const std::string &what)
    {
        const std::string raw = ask(old_tag);
        EXPECT_EQ(raw.compare(0, 15, "HTTP/1.1 200 OK"), 0) << what << ": " << raw.substr(0, 40);
        EXPECT_EQ(split_reply(raw).header, expected_photo_header(raw, bytes.size())) << what;
        EXPECT_TRUE(split_reply(raw).body == bytes) << what << ": not the new photo";
        EXPECT_NE(etag_of(raw), old_tag) << what;
    }
};

// Saved over in place with the same length, its write time then put back
// (as touch -r or a tool that keeps times does).
TEST_F(PhotoStamp, ASameLengthRewriteWithTheWriteTimePutBackIsAChange)
{
    ASSERT_TRUE(write_file(photo_file(), version_bytes(0, 3000)));
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::string first = ask();
    ASSERT_TRUE(split_reply(first).body == version_bytes(0, 3000));
    const std::string old_tag = etag_of(first);
    ASSERT_FALSE(old_tag.empty());

    const fs::path reference = copy.beside() / "times";
    ASSERT_TRUE(write_file(reference, ""));
    copy_times(photo_file(), reference);
    ASSERT_NO_FATAL_FAILURE(wait_for_next_tick(photo_file()));
    ASSERT_TRUE(write_file(photo_file(), version_bytes(1, 3000)));
    ASSERT_NO_FATAL_FAILURE(copy_times(reference, photo_file()));
    expect_change_seen(old_tag, version_bytes(1, 3000), "rewritten, times put back");
}

// Another file of the same length and the same times renamed over it.
TEST_F(PhotoStamp, ASameLengthSameTimeFileRenamedOverItIsAChange)
{
    ASSERT_TRUE(write_file(photo_file(), version_bytes(0, 3000)));
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::string old_tag = etag_of(ask());
    ASSERT_FALSE(old_tag.empty());

    const fs::path incoming = copy.beside() / "incoming";
    ASSERT_TRUE(write_file(incoming, version_bytes(1, 3000)));
    ASSERT_NO_FATAL_FAILURE(copy_times(photo_file(), incoming));
    fs::rename(incoming, photo_file());
    expect_change_seen(old_tag, version_bytes(1, 3000), "renamed over");
}

// Single saves, each raced by fetches. An answer that arrives whole is
// bytes the file held under a tag of its own length (or the texture, for a
// file caught empty of what its length said); one asked again by its tag
// after the save is a 304 only when it is the photo as it is now.
TEST_F(PhotoStamp, SavesRacedByFetchesGiveNoCutAnswerWholeNorCurrent)
{
    const int rounds = launcher_is_native() ? 400 : 40;
    const int fetchers = 8;
    ASSERT_TRUE(write_file(photo_file(), version_bytes(0, 3000)));
    ASSERT_NO_FATAL_FAILURE(serve());
    int whole_wrong = 0, cut_current = 0, cut = 0;
    std::string first_fault;
    for (int round = 1; round <= rounds; round++) {
        // Lengths that differ from one save to the next (a same-length
        // save within one clock tick is the case no stamp can tell).
        const std::string before = version_bytes(round - 1, 3000 + (round - 1) % 5);
        const std::string after = version_bytes(round, 3000 + round % 5);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::string> answers(fetchers);
        std::vector<std::thread> threads;
        for (int f = 0; f < fetchers; f++)
            threads.emplace_back([&, f] {
                ready++;
                while (!go)
                    std::this_thread::yield();
                answers[f] = ask();
            });
        while (ready < fetchers)
            std::this_thread::yield();
        go = true;
        ASSERT_TRUE(write_file(photo_file(), after));
        for (std::thread &t : threads)
            t.join();
        for (const std::string &raw : answers) {
            const std::string body = split_reply(raw).body;
            const std::string tag = etag_of(raw);
            if (tag == texture_etag("gravel"))
                continue;
            const long length = announced_length(raw);
            const bool whole = length >= 0 && body.size() == static_cast<std::size_t>(length);
            const bool files_bytes = body == before.substr(0, body.size()) ||
                                     body == after.substr(0, body.size());
            const bool tag_says_length =
                tag.compare(0, 3 + std::to_string(body.size()).size() + 1,
                            "\"p-" + std::to_string(body.size()) + "-") == 0;
            if (!whole)
                cut++;
            if (whole && (!files_bytes || !tag_says_length)) {
                whole_wrong++;
                if (first_fault.empty())
                    first_fault = "whole with " + std::to_string(body.size()) + " bytes, " + tag;
            }
            if (tag.empty() || (whole && body == after))
                continue;
            const std::string again = ask(tag);
            if (again.compare(0, 12, "HTTP/1.1 304") == 0) {
                cut_current++;
                if (first_fault.empty())
                    first_fault = "304 for an answer of " + std::to_string(body.size()) +
                                  " bytes of " + std::to_string(after.size()) + ", " + tag;
            }
        }
    }
    EXPECT_EQ(whole_wrong, 0) << first_fault;
    EXPECT_EQ(cut_current, 0) << first_fault;
    std::printf("%d rounds of %d fetches: %d answers cut\n", rounds, fetchers, cut);
}

} // namespace
