// Fuzz target: the command-line scan and the catalogue checks.
//
// The input is split at zero bytes into the argument list. Every argument is
// also checked against a reference membership test on the catalogues split
// at their spaces, and a scan that ends ready to serve must hold only
// accepted values. Console output goes to /dev/null; screenshot exports land
// in a private temporary folder and must be complete copies of the capture.
#include "content/assets.h"
#include "content/catalogues.h"
#include "launch/command_line.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Present when a sanitizer runtime is linked in: where its reports go.
extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

static std::set<std::string> split_catalogue(const char *names)
{
    std::set<std::string> result;
    std::string current;
    for (const char *p = names; *p != '\0'; p++) {
        if (*p == ' ') {
            if (!current.empty())
                result.insert(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    if (!current.empty())
        result.insert(current);
    return result;
}

static std::set<std::string> themes;
static std::set<std::string> skins;
static std::string folder;
static int null_fd = -1;
static int stderr_fd = -1;

static bool reference_theme(const std::string &value)
{
    return themes.count(value) == 1;
}

static bool reference_skin(const std::string &value)
{
    return value.empty() || skins.count(value) == 1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    themes = split_catalogue(THEME_NAMES);
    skins = split_catalogue(SKIN_NAMES);
    FUZZ_CHECK(themes.size() == 20 && skins.size() == 100);

    std::string pattern = std::filesystem::temp_directory_path() / "pellax-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FUZZ_CHECK(mkdtemp(name.data()) != nullptr);
    folder = name.data();
    FUZZ_CHECK(chdir(folder.c_str()) == 0);
    // Every input leaves the folder empty, so it can go at the end.
    std::atexit([] { rmdir(folder.c_str()); });

    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
    // Standard error is swapped for /dev/null only while the scan runs, so
    // the fuzzer's own progress and any sanitizer report stay visible.
    null_fd = open("/dev/null", O_WRONLY);
    stderr_fd = dup(2);
    FUZZ_CHECK(null_fd >= 0 && stderr_fd >= 0);
    if (__sanitizer_set_report_fd != nullptr)
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<std::intptr_t>(stderr_fd)));
    return 0;
}

// Every file the scan left behind must be a whole copy of the capture: a
// failed export removes its partial file. The folder is emptied afterwards.
static void check_and_clear_exports(void)
{
    DIR *folder = opendir(".");
    FUZZ_CHECK(folder != nullptr);
    while (struct dirent *entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info;
        FUZZ_CHECK(stat(name.c_str(), &info) == 0);
        FUZZ_CHECK(S_ISREG(info.st_mode));
        FUZZ_CHECK(static_cast<std::size_t>(info.st_size) == SCREENSHOT_PNG_LEN);
        std::vector<unsigned char> bytes(SCREENSHOT_PNG_LEN + 1);
        std::FILE *file = std::fopen(name.c_str(), "rb");
        FUZZ_CHECK(file != nullptr);
        std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        FUZZ_CHECK(got == SCREENSHOT_PNG_LEN);
        FUZZ_CHECK(std::memcmp(bytes.data(), SCREENSHOT_PNG, SCREENSHOT_PNG_LEN) == 0);
        FUZZ_CHECK(unlink(name.c_str()) == 0);
    }
    closedir(folder);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A slash could point an export outside the private folder.
    if (std::memchr(data, '/', size) != nullptr)
        return 0;

    std::vector<std::string> args = {"pellax-marrowvale"};
    std::string current;
    for (std::size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 0)
        args.push_back(current);

    for (std::size_t i = 1; i < args.size(); i++) {
        FUZZ_CHECK(theme_is_valid(args[i].c_str()) == reference_theme(args[i]));
        FUZZ_CHECK(skin_is_valid(args[i].c_str()) == reference_skin(args[i]));
    }

    // The scan gets its own copies in writable storage, as argv is.
    std::vector<std::vector<char>> storage;
    std::vector<char *> argv;
    for (const std::string &arg : args)
        storage.emplace_back(arg.c_str(), arg.c_str() + arg.size() + 1);
    for (std::vector<char> &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    launch_options options;
    std::fflush(stderr);
    dup2(null_fd, 2);
    int status = command_line_scan(static_cast<int>(args.size()), argv.data(), &options);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(stderr_fd, 2);

    FUZZ_CHECK(status == COMMAND_LINE_SERVE || status == 0 || status == 1 || status == 2);
    if (status == COMMAND_LINE_SERVE) {
        FUZZ_CHECK(options.theme != nullptr && reference_theme(options.theme));
        FUZZ_CHECK(options.skin != nullptr && reference_skin(options.skin));
        FUZZ_CHECK(options.geometry != nullptr);
        FUZZ_CHECK(options.port >= 0 && options.port <= 65535);
    }
    check_and_clear_exports();
    return 0;
}
