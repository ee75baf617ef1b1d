// A copy of the launcher under test in a temporary folder of its own, so
// that a skins folder can be laid out beside it.
#pragma once
#include "clients.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

// The copy, in bin_folder inside a fresh temporary folder when given, else
// at its top; removed with everything in it along with the object.
struct launcher_copy {
    temp_dir holder;
    std::filesystem::path root;
    std::filesystem::path exe;

    explicit launcher_copy(const std::string &bin_folder = "",
                           const std::string &original = launcher_path());
    // The portable skins folder, beside the executable.
    std::filesystem::path beside() const { return exe.parent_path() / "skins"; }
};

// Starts the copy's executable as a server (see start_serving, with
// --no-open and a port of the system's choice); gives false when it did
// not listen.
bool start_copy(const launcher_copy &copy, background_process *process, int *port);

// Writes bytes to path, replacing what it held; gives false on failure.
bool write_file(const std::filesystem::path &path, const std::string &bytes);
// Makes path a file of size bytes, each byte given by its offset
// (pattern_byte), so that any cut or shift of it shows.
bool write_pattern_file(const std::filesystem::path &path, std::uintmax_t size);
// The byte of a pattern file at offset.
char pattern_byte(std::uintmax_t offset);
// The first size bytes of a pattern file.
std::string pattern_bytes(std::size_t size);

// A test against a copy of the launcher with an empty skins folder beside
// it: serve() starts it, and it is stopped at the test's end.
class LauncherCopyTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void serve();
    // A request for the skin's photo, naming this server as its Host.
    std::string photo_request(const std::string &name) const;

    served_assets assets;
    launcher_copy copy;
    background_process server;
    int port = 0;
};
