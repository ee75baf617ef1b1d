// The file calls of the platform layer, on files in a temporary folder.
#include "platform/files.h"

#include "file_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Files, OnlyReadableRegularFilesWithinTheLimitOpen)
{
    file_folder folder;
    const std::string small = folder.write("small", "0123456789");
    const std::string empty = folder.write("empty", "");
    mkdir(folder.path("folder").c_str(), 0755);
    ASSERT_EQ(mkfifo(folder.path("pipe").c_str(), 0644), 0);
    struct open_case {
        std::string path;
        std::size_t limit;
        int status;
        std::size_t length;
    } cases[] = {
        {small, 10, 0, 10},
        {small, 9, EFBIG, 0},
        {empty, 10, 0, 0},
        {folder.path("folder"), 10, EISDIR, 0},
        {folder.path("pipe"), 10, EINVAL, 0}, // opened without waiting for a writer
        {folder.path("missing"), 10, ENOENT, 0},
        {"/proc/self/mem", 10, EIO, 0}, // regular and empty by its size, yet unreadable
    };
    for (const open_case &k : cases) {
        file_descriptor file = FILE_NONE;
        file_stamp stamp = {99, 0, 0, 0, 0};
        EXPECT_EQ(file_open_regular(k.path.c_str(), k.limit, &file, &stamp), k.status) << k.path;
        if (k.status == 0) {
            EXPECT_EQ(stamp.length, k.length) << k.path;
            file_close(file);
        }
    }
}

TEST(Files, ReadsAtAnOffsetLeaveThePositionAlone)
{
    file_folder folder;
    file_descriptor file = FILE_NONE;
    file_stamp stamp;
    ASSERT_EQ(file_open_regular(folder.write("f", "abcdefghij").c_str(), 100, &file, &stamp), 0);
    char buffer[16];
    int error = 0;
    EXPECT_EQ(file_read_at(file, 6, buffer, sizeof buffer, &error), 4);
    EXPECT_EQ(std::string(buffer, 4), "ghij");
    EXPECT_EQ(file_read_at(file, 2, buffer, 3, &error), 3);
    EXPECT_EQ(std::string(buffer, 3), "cde");
    EXPECT_EQ(file_read_at(file, 10, buffer, sizeof buffer, &error), 0);
    EXPECT_EQ(read(static_cast<int>(file), buffer, 2), 2); // the position is still 0
    EXPECT_EQ(std::string(buffer, 2), "ab");
    file_close(file);
}

} // namespace
