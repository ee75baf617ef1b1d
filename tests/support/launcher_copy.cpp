#include "launcher_copy.h"

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

// root is built from holder, which works because holder is declared first.
launcher_copy::launcher_copy(const std::string &bin_folder, const std::string &original)
    : root(holder.path)
{
    fs::path folder = bin_folder.empty() ? root : root / bin_folder;
    fs::create_directories(folder);
    exe = folder / fs::path(original).filename();
    fs::copy_file(original, exe);
    fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
}

bool start_copy(const launcher_copy &copy, background_process *process, int *port)
{
    const char *previous = std::getenv("PELLAX_EXE");
    // Copied, because setenv may invalidate the pointer getenv gave.
    const std::string saved = previous != nullptr ? previous : "";
    setenv("PELLAX_EXE", copy.exe.c_str(), 1);
    bool started = start_serving({"--no-open"}, process, port);
    if (previous != nullptr)
        setenv("PELLAX_EXE", saved.c_str(), 1);
    else
        unsetenv("PELLAX_EXE");
    return started;
}

bool write_file(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return !out.fail();
}

// Offset 0 gives 'A'; offset 251 gives (1757 + 1) % 61 = 50, an 's'.
char pattern_byte(std::uintmax_t offset)
{
    // Not a power of two, so that a shift by a whole buffer shows too.
    return static_cast<char>('A' + (offset * 7 + offset / 251) % 61);
}

std::string pattern_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i++)
        bytes[i] = pattern_byte(i);
    return bytes;
}

bool write_pattern_file(const fs::path &path, std::uintmax_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(1u << 20, '\0');
    for (std::uintmax_t done = 0; done < size && out;) {
        // Full blocks of 1 MiB, then the remainder, so large files need little memory.
        const std::size_t part =
            static_cast<std::size_t>(size - done < block.size() ? size - done : block.size());
        for (std::size_t i = 0; i < part; i++)
            block[i] = pattern_byte(done + i);
        out.write(block.data(), static_cast<std::streamsize>(part));
        done += part;
    }
    // Closing flushes, so a late write error still shows in fail().
    out.close();
    return !out.fail();
}

void LauncherCopyTest::SetUp()
{
    ASSERT_TRUE(load_served_assets(&assets));
    ASSERT_TRUE(std::filesystem::create_directory(copy.beside()));
}

void LauncherCopyTest::TearDown()
{
    stop_running_server(&server);
}

void LauncherCopyTest::serve()
{
    ASSERT_TRUE(start_copy(copy, &server, &port)) << "server did not listen";
}

std::string LauncherCopyTest::photo_request(const std::string &name) const
{
    return "GET /skins/" + name + ".jpg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\n\r\n";
}
