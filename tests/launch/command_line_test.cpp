// The command line end to end: the built executable run as a child process.
#include "content/assets.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {


// The catalogues' names in their order, kept as test data apart from the
// program's own copy, so that a name changed in the program shows.
const std::vector<std::string> THEME_LIST = read_lines(source_path("tests/data/themes.txt"));
const std::vector<std::string> SKIN_LIST = read_lines(source_path("tests/data/skins.txt"));

std::string joined(const std::vector<std::string> &names, const std::string &separator)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : separator) + name;
    return text;
}

const std::string THEMES = joined(THEME_LIST, " ");

const std::string HELP =
    "Usage: pellax-marrowvale [--theme NAME] [--geometry WxH] [--fullscreen]\n"
    "       [--skin NAME] [--screenshot FILE.png] [--port N] [--no-open] "
    "[--verbose|--quiet] [--version]\n"
    "Themes (20): " + THEMES + "\n"
    "List themes: pellax-marrowvale --theme\n"
    "Self-contained: embeds the player, inherits browser codecs/drivers, no install needed.\n";

const std::string VERSION = "marrowvale 1.0.0 (PELLAX player-597, 597/600)\n";

std::string skin_listing(void)
{
    return joined(SKIN_LIST, "\n") + "\n";
}

TEST(CommandLine, CatalogueDataHoldsTwentyThemesAndAHundredSkins)
{
    EXPECT_EQ(THEME_LIST.size(), 20u);
    EXPECT_EQ(SKIN_LIST.size(), 100u);
}

std::string bad_theme(const std::string &value)
{
    return "invalid theme " + value + "\nThemes (20): " + THEMES + "\n";
}

struct cli_case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

// Every case ends the scan, so none of them starts the server. Cases that
// would otherwise serve end with --version, which proves the earlier
// arguments were accepted and consumed; what the serving options then do
// is checked by the Serving cases below.
TEST(CommandLine, CaseTable)
{
    const std::string skins = skin_listing();
    const std::vector<cli_case> cases = {
        {{"--help"}, HELP, "", 0},
        {{"--help", "--bogus"}, HELP, "", 0},
        {{"--bogus", "--help"}, "", "unknown option --bogus\n", 2},
        {{"--version"}, VERSION, "", 0},
        {{"--version", "--help"}, VERSION, "", 0},
        // Theme: listing, separate and "=" forms, refusals.
        {{"--theme"}, THEMES + "\n", "", 0},
        {{"--theme", "--version"}, THEMES + "\n", "", 0},
        {{"--theme", "-x"}, THEMES + "\n", "", 0},
        {{"--theme", "dracula", "--version"}, VERSION, "", 0},
        {{"--theme=vintage-radio", "--version"}, VERSION, "", 0},
        {{"--theme", "Dracula"}, "", bad_theme("Dracula"), 2},
        {{"--theme", ""}, "", bad_theme(""), 2},
        {{"--theme="}, "", bad_theme(""), 2},
        {{"--theme=-dracula"}, "", bad_theme("-dracula"), 2},
        {{"--theme=github"}, "", bad_theme("github"), 2},
        {{"--theme=dracula nord"}, "", bad_theme("dracula nord"), 2},
        {{"--theme=nord", "--theme=bogus", "--version"}, "", bad_theme("bogus"), 2},
        {{"--theme=bogus", "--theme=nord"}, "", bad_theme("bogus"), 2},
        // Skin: listing, empty values accepted, parts of names refused.
        {{"--skin"}, skins, "", 0},
        {{"--skin", "-gravel"}, skins, "", 0},
        {{"--skin", "gravel", "--version"}, VERSION, "", 0},
        {{"--skin", "", "--version"}, VERSION, "", 0},
        {{"--skin=", "--version"}, VERSION, "", 0},
        {{"--skin=corrugated"}, "", "invalid skin corrugated\n", 2},
        {{"--skin", "Gravel"}, "", "invalid skin Gravel\n", 2},
        {{"--skin=-gravel"}, "", "invalid skin -gravel\n", 2},
        {{"--skin", "none"}, "", "invalid skin none\n", 2},
        {{"--skin=github-dark"}, "", "invalid skin github-dark\n", 2},
        // Options that take the next argument whatever it is.
        {{"--geometry"}, "", "--geometry needs WxH\n", 2},
        {{"--geometry", "--help", "--version"}, VERSION, "", 0},
        {{"--geometry=", "--version"}, VERSION, "", 0},
        {{"--port"}, "", "--port needs N\n", 2},
        {{"--port", "--help", "--version"}, VERSION, "", 0},
        {{"--screenshot"}, "", "--screenshot needs FILE.png\n", 2},
        // Port texts: read the atoi way, refused outside 0..65535.
        {{"--port=80abc", "--version"}, VERSION, "", 0},
        {{"--port= +65535", "--version"}, VERSION, "", 0},
        {{"--port=", "--version"}, VERSION, "", 0},
        {{"--port", "x", "--version"}, VERSION, "", 0},
        {{"--port=65536"}, "", "invalid port 65536\n", 2},
        {{"--port", "-1"}, "", "invalid port -1\n", 2},
        {{"--port=4294967297"}, "", "invalid port 4294967297\n", 2},
        {{"--port=99999999999999999999"}, "", "invalid port 99999999999999999999\n", 2},
        // Flags, and what is not an option.
        {{"--fullscreen", "--no-open", "--quiet", "--verbose", "--version"}, VERSION, "", 0},
        {{"--fullscreen=1"}, "", "unknown option --fullscreen=1\n", 2},
        {{"--no-open=yes"}, "", "unknown option --no-open=yes\n", 2},
        {{"--help=1"}, "", "unknown option --help=1\n", 2},
        {{"-h"}, "", "unknown option -h\n", 2},
        {{"help"}, "", "unknown option help\n", 2},
        {{"--HELP"}, "", "unknown option --HELP\n", 2},
        {{""}, "", "unknown option \n", 2},
        {{"--skin", "gravel", "--theme", "nord", "--wat"}, "", "unknown option --wat\n", 2},
    };
    for (const cli_case &c : cases) {
        std::string label;
        for (const std::string &arg : c.args)
            label += "[" + arg + "] ";
        process_result result = run_launcher(c.args);
        EXPECT_EQ(console_text(result.out), c.out) << label;
        EXPECT_EQ(console_text(result.err), c.err) << label;
        EXPECT_EQ(result.status, c.status) << label;
    }
}

// One-shot output that cannot be written is a failure, reported on
// standard error, not a success.
TEST(CommandLine, UnwritableStandardOutputIsReportedWithStatusOne)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "a full device as standard output is tested on the native build";
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::vector<std::vector<std::string>> cases = {
        {"--help"},
        {"--version"},
        {"--theme"},
        {"--skin"},
        {"--screenshot", dir.path + "/shot.png"},
    };
    for (const std::vector<std::string> &args : cases) {
        int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        process_result result = run_launcher_with_output(args, full);
        close(full);
        EXPECT_EQ(result.status, 1) << args[0];
        EXPECT_EQ(result.err, "stdout: No space left on device\n") << args[0];
    }
    // The export itself was written whole; only its line was lost.
    EXPECT_TRUE(read_file(dir.path + "/shot.png") ==
                std::string(reinterpret_cast<const char *>(SCREENSHOT_PNG), SCREENSHOT_PNG_LEN));
}

// A launcher started with the arguments that args_for builds around a
// port text; port is the port that text names.
struct serving_start {
    background_process server;
    int port = 0;
};

// Starts the launcher with args_for(P) for a port P free a moment ago and
// waits until it announces a port or answers on P; starts again with
// another P when the launcher ends first, as it does when something took
// P in between. Gives false when no start got that far.
bool serve_on_free_port(const std::function<std::vector<std::string>(int)> &args_for,
                        serving_start *start)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        stop_process(&start->server);
        start->port = free_port();
        start->server = start_launcher(args_for(start->port));
        int status = 0;
        bool ended = false;
        bool up = wait_until(LAUNCHER_START_TIMEOUT_MS, [&]() {
            ended = wait_exit(&start->server, 0, &status);
            return ended || banner_port(read_file(start->server.out_path)) > 0 ||
                   accepts_connections(start->port);
        });
        if (up && !ended)
            return true;
    }
    return false;
}

std::string page_request(int port)
{
    return fetch(port, "GET /?theme=github-dark&skin= HTTP/1.1\r\n\r\n");
}

// Port texts are read the atoi way: white space, a sign and leading zeros
// before the digits, anything after them ignored; the last one counts.
TEST(Serving, PortTextIsReadUpToItsDigits)
{
    const std::string page = read_file(source_path("assets/index.html"));
    ASSERT_FALSE(page.empty());
    struct port_case {
        const char *label;
        std::function<std::vector<std::string>(int)> args_for;
    };
    const auto text = [](int port) { return std::to_string(port); };
    const std::vector<port_case> cases = {
        {"=Nabc", [&](int p) { return std::vector<std::string>{"--port=" + text(p) + "abc"}; }},
        {"N x", [&](int p) { return std::vector<std::string>{"--port", text(p) + " x"}; }},
        {"=+N", [&](int p) { return std::vector<std::string>{"--port=+" + text(p)}; }},
        {"= N", [&](int p) { return std::vector<std::string>{"--port= \t" + text(p)}; }},
        {"00N", [&](int p) { return std::vector<std::string>{"--port", "00" + text(p)}; }},
        {"1 then N",
         [&](int p) { return std::vector<std::string>{"--port=1", "--port=" + text(p)}; }},
    };
    for (const port_case &c : cases) {
        serving_start start;
        ASSERT_TRUE(serve_on_free_port(
            [&](int p) {
                std::vector<std::string> args = c.args_for(p);
                args.push_back("--no-open");
                return args;
            },
            &start))
            << c.label;
        const http_reply reply = split_reply(page_request(start.port));
        EXPECT_TRUE(reply.body == page) << c.label << ": no page on port " << start.port;
        // The banner is written before serving begins, so it is there once
        // a page was answered (the socket listens before the banner).
        const std::string banner = console_text(read_file(start.server.out_path));
        EXPECT_EQ(banner, "Marrowvale Player theme=github-dark geometry=1600x1100 fullscreen=0 "
                          "http://127.0.0.1:" + text(start.port) +
                              "/?theme=github-dark&skin=\n(Ctrl-C to stop)\n")
            << c.label;
        stop_process(&start.server);
    }
}

// The banner follows the last of --quiet and --verbose.
TEST(Serving, LastOfQuietAndVerboseDecidesTheBanner)
{
    struct banner_case {
        std::vector<std::string> flags;
        bool banner;
    } cases[] = {
        {{"--quiet", "--verbose"}, true},
        {{"--verbose", "--quiet"}, false},
        {{"--quiet", "--verbose", "--quiet"}, false},
        {{"--verbose"}, true},
    };
    for (const banner_case &c : cases) {
        const std::string label = joined(c.flags, " ");
        serving_start start;
        ASSERT_TRUE(serve_on_free_port(
            [&](int p) {
                std::vector<std::string> args = c.flags;
                args.insert(args.end(), {"--no-open", "--port", std::to_string(p)});
                return args;
            },
            &start))
            << label;
        // Once a page is answered, a banner, printed and flushed before
        // serving began, is in the file.
        EXPECT_FALSE(split_reply(page_request(start.port)).body.empty()) << label;
        const std::string out = console_text(read_file(start.server.out_path));
        if (c.banner)
            EXPECT_EQ(banner_port(out), start.port) << label << ": " << out;
        else
            EXPECT_EQ(out, "") << label;
        EXPECT_EQ(read_file(start.server.err_path), "") << label;
        stop_process(&start.server);
    }
}

class Screenshot : public testing::Test {
protected:
    void SetUp() override
    {
        dir = scratch.path;
        ASSERT_FALSE(dir.empty());
        capture = read_file(source_path("assets/screenshot.png"));
        ASSERT_FALSE(capture.empty());
    }
    temp_dir scratch;
    std::string dir;
    std::string capture;
};

TEST_F(Screenshot, ExportIsByteIdenticalAndNamesTheThemeInForce)
{
    struct export_case {
        std::vector<std::string> args_before;
        const char *file;
        bool equals_form;
        std::vector<std::string> args_after;
        const char *theme;
    } cases[] = {
        {{}, "plain.png", false, {}, "github-dark"},
        {{"--theme", "dracula"}, "dracula.png", true, {}, "dracula"},
        // Options after the export are never examined.
        {{}, "later.png", false, {"--theme", "bogus"}, "github-dark"},
        {{}, "not-a-png.bin", true, {"--help"}, "github-dark"},
    };
    for (const export_case &c : cases) {
        const std::string path = dir + "/" + c.file;
        std::vector<std::string> args = c.args_before;
        if (c.equals_form) {
            args.push_back("--screenshot=" + path);
        } else {
            args.push_back("--screenshot");
            args.push_back(path);
        }
        args.insert(args.end(), c.args_after.begin(), c.args_after.end());
        process_result result = run_launcher(args);
        EXPECT_EQ(result.status, 0) << c.file;
        EXPECT_EQ(console_text(result.err), "") << c.file;
        EXPECT_EQ(console_text(result.out),
                  "screenshot: " + path + " (embedded demo-playing capture, theme=" +
                      c.theme + ")\n")
            << c.file;
        EXPECT_TRUE(read_file(path) == capture) << c.file << " differs from the asset";
    }
}

TEST_F(Screenshot, OverwritesAnExistingFile)
{
    const std::string path = dir + "/old.png";
    const std::string longer(SCREENSHOT_PNG_LEN + 1000, 'x');
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(longer.data(), 1, longer.size(), f);
    fclose(f);
    ASSERT_EQ(run_launcher({"--screenshot", path}).status, 0);
    EXPECT_TRUE(read_file(path) == capture);
}

TEST_F(Screenshot, MissingFolderIsReportedWithStatusOne)
{
    const std::string path = dir + "/no/such/folder/shot.png";
    process_result result = run_launcher({"--screenshot", path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(console_text(result.err), "screenshot: No such file or directory\n");
    EXPECT_EQ(result.out, "");
}

// A write that fails part way must not be reported as a success.
TEST_F(Screenshot, FailedWriteIsReportedAndLeavesNoFile)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "file size limits and devices are tested on the native build";
    const std::string path = dir + "/cut.png";
    // The launcher may write at most a few bytes, and starts with the
    // default disposition of SIGXFSZ, which ends a process that writes past
    // the limit unless the launcher sees to it (this test process may have
    // inherited an ignored one).
    auto limit_file_size = []() {
        std::signal(SIGXFSZ, SIG_DFL);
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    ASSERT_GT(SCREENSHOT_PNG_LEN, 16u);
    process_result result = run_launcher({"--screenshot", path}, 60000, {}, "", limit_file_size);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "screenshot: File too large\n");
    EXPECT_EQ(result.out, "");
    struct stat info;
    EXPECT_NE(stat(path.c_str(), &info), 0) << "the partial file was left behind";

    // A full device fails the same way, and is not removed.
    result = run_launcher({"--screenshot", "/dev/full"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "screenshot: No space left on device\n");
    EXPECT_EQ(stat("/dev/full", &info), 0);
}

} // namespace
