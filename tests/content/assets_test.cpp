// The embedded assets against the files they are made from.
#include "content/assets.h"
#include "process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Assets, ArraysHoldTheFilesExactly)
{
    const std::string page = read_file(source_path("assets/index.html"));
    const std::string image = read_file(source_path("assets/screenshot.png"));
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(INDEX_HTML), INDEX_HTML_LEN), page);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(SCREENSHOT_PNG), SCREENSHOT_PNG_LEN),
              image);
}

} // namespace
