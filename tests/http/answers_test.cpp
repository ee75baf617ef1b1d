// The answer record and its header, without sockets.
#include "http/answers.h"
#include "platform/files.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

TEST(Answers, ReleasingAPhotoClosesItsFileOnce)
{
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string photo = dir.path + "/photo.jpg";
    const char *path = photo.c_str();
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "jpeg", 4), 4);
    close(fd);
    file_descriptor file = FILE_NONE;
    file_stamp stamp;
    ASSERT_EQ(file_open_regular(path, 1u << 20, &file, &stamp), 0);
    unlink(path);
    answer_record answer;
    answer_file("image/jpeg", file, stamp, &answer);
    answer_release(&answer);
    EXPECT_EQ(fcntl(static_cast<int>(file), F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(answer.file, FILE_NONE);
    int other = open("/dev/null", O_RDONLY); // may take the number just freed
    answer_release(&answer);                // and must not be closed by a second release
    EXPECT_NE(fcntl(other, F_GETFD), -1);
    close(other);
}

TEST(ResponseHeader, CarriesTypeAndLength)
{
    answer_record image;
    answer_memory("image/png", nullptr, 2130336, &image);
    char buffer[256];
    std::size_t length = answer_format_header(&image, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length),
              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 2130336\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(length, 88u);

    answer_record page;
    answer_memory("text/html; charset=utf-8", nullptr, 29884, &page);
    length = answer_format_header(&page, buffer, sizeof buffer);
    EXPECT_EQ(length, 101u);

    // A header that cannot fit with its terminating zero is refused rather
    // than sent cut short; the server then ends the connection unanswered.
    EXPECT_EQ(answer_format_header(&page, buffer, 100), 0u);
    EXPECT_EQ(answer_format_header(&page, buffer, 101), 0u);
    EXPECT_EQ(answer_format_header(&page, buffer, 102), 101u);
}

} // namespace
