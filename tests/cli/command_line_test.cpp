// The command line end to end: the built executable run as a child process.
#include "assets.h"
#include "catalogues.h"
#include "process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Must stay above HELP: objects at namespace scope in one file are initialised from top to bottom,
// and HELP copies this text.
const std::string THEMES = THEME_NAMES;

// The whole output is compared, so a change to a space, a line break or the count of 20 in the
// launcher's help has to be made here too.
const std::string HELP =
    "Usage: pellax-marrowvale [--theme NAME] [--geometry WxH] [--fullscreen]\n"
    "       [--skin NAME] [--screenshot FILE.png] [--port N] [--no-open] "
    "[--verbose|--quiet] [--version]\n"
    "Themes (20): " + THEMES + "\n"
    "List themes: pellax-marrowvale --theme\n"
    "Self-contained: embeds the player, inherits browser codecs/drivers, no install needed.\n";

const std::string VERSION = "marrowvale 1.0.0 (PELLAX player-597, 597/600)\n";

// Turns each space into a line break and adds nothing, so "a b" becomes "a", newline, "b". Whether
// the listing ends in a newline is therefore decided by the last character of SKIN_NAMES, unlike
// the theme listing, where the table appends one.
std::string skin_listing(void)
{
    std::string listing = SKIN_NAMES;
    for (char &c : listing)
        if (c == ' ')
            c = '\n';
    return listing;
}

// The value is pasted in as typed. An empty one leaves "invalid theme " with its trailing space
// before the line break, which the two empty --theme rows expect.
std::string bad_theme(const std::string &value)
{
    return "invalid theme " + value + "\nThemes (20): " + THEMES + "\n";
}

// The rows of the table fill these fields by position, so their order must not change.
struct cli_case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    // Exit status: 0 where the arguments were accepted, 2 where one was refused.
    int status;
};

// Every case ends the scan, so none of them starts the server. Cases that
// would otherwise serve end with --version, which proves the earlier
// arguments were accepted and consumed.
TEST(CommandLine, CaseTable)
{
    const std::string skins = skin_listing();
    // Order within a row matters, as the scan runs from left to right: --help before --bogus
    // prints the help, the reverse is refused. A dash decides too: "--theme -x" lists the themes,
    // while "--theme=-dracula" takes the dash as part of the value. The port 4294967297 is 2^32 +
    // 1, which would pass as 1 if it were cut to 32 bits.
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
    // The checks in this loop are EXPECTs, so one failing row does not hide the results of the
    // later ones.
    for (const cli_case &c : cases) {
        // Brackets keep an empty argument visible in a failure message: --skin with an empty value
        // reads "[--skin] []".
        std::string label;
        for (const std::string &arg : c.args)
            label += "[" + arg + "] ";
        process_result result = run_launcher(c.args);
        EXPECT_EQ(console_text(result.out), c.out) << label;
        EXPECT_EQ(console_text(result.err), c.err) << label;
        EXPECT_EQ(result.status, c.status) << label;
    }
}

// GoogleTest builds a new fixture object for each test, so no test finds files that another one
// exported.
class Screenshot : public testing::Test {
protected:
    void SetUp() override
    {
        dir = scratch.path;
        ASSERT_FALSE(dir.empty());
        capture = read_file(source_path("assets/screenshot.png"));
        // With an empty reference, an export that wrote nothing would compare equal and pass.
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
        // True passes "--screenshot=PATH" as one argument, false passes the option and the path as
        // two.
        bool equals_form;
        std::vector<std::string> args_after;
        // The theme the message must name: github-dark unless a --theme came before the export.
        // The "later.png" row shows that one placed after it has no effect, even an invalid one.
        const char *theme;
    } cases[] = {
        {{}, "plain.png", false, {}, "github-dark"},
        {{"--theme", "dracula"}, "dracula.png", true, {}, "dracula"},
        // Options after the export are never examined.
        {{}, "later.png", false, {"--theme", "bogus"}, "github-dark"},
        {{}, "not-a-png.bin", true, {"--help"}, "github-dark"},
    };
    for (const export_case &c : cases) {
        // Each row has its own file name, so a file left by an earlier row cannot satisfy a later
        // one.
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
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both images as text on a
        // mismatch.
        EXPECT_TRUE(read_file(path) == capture) << c.file << " differs from the asset";
    }
}

TEST_F(Screenshot, OverwritesAnExistingFile)
{
    const std::string path = dir + "/old.png";
    // Longer than the image on purpose: if the export wrote over the start without truncating, the
    // last 1000 bytes would remain and the comparison would fail.
    const std::string longer(SCREENSHOT_PNG_LEN + 1000, 'x');
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(longer.data(), 1, longer.size(), f);
    // Closing flushes the buffered bytes, so the old content is on disk before the launcher runs.
    fclose(f);
    ASSERT_EQ(run_launcher({"--screenshot", path}).status, 0);
    EXPECT_TRUE(read_file(path) == capture);
}

TEST_F(Screenshot, MissingFolderIsReportedWithStatusOne)
{
    // None of these folders exists in the new scratch directory, and the launcher is expected to
    // report that, not to create them.
    const std::string path = dir + "/no/such/folder/shot.png";
    process_result result = run_launcher({"--screenshot", path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(console_text(result.err), "screenshot: No such file or directory\n");
    EXPECT_EQ(result.out, "");
}

// A write that fails part way must not be reported as a success.
TEST_F(Screenshot, FailedWriteIsReportedAndLeavesNoFile)
{
    if (std::getenv("PELLAX_RUNNER") != nullptr)
        GTEST_SKIP() << "file size limits and devices are tested on the native build";
    const std::string path = dir + "/cut.png";
    // The launcher may write at most a few bytes: the export is cut short
    // with EFBIG (SIGXFSZ is ignored, and that disposition is inherited).
    auto limit_file_size = []() {
        // The default action of SIGXFSZ ends the process, which would then never reach its own
        // error message and status 1.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit in bytes. With both at 16, an unprivileged process cannot raise the
        // soft one again.
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    // An image of 16 bytes or fewer would fit under the limit, and the write would not fail at
    // all.
    ASSERT_GT(SCREENSHOT_PNG_LEN, 16u);
    process_result result = run_launcher({"--screenshot", path}, 60000, {}, "", limit_file_size);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "screenshot: File too large\n");
    EXPECT_EQ(result.out, "");
    struct stat info;
    // A non-zero result from stat means that the path no longer exists.
    EXPECT_NE(stat(path.c_str(), &info), 0) << "the partial file was left behind";

    // A full device fails the same way, and is not removed.
    result = run_launcher({"--screenshot", "/dev/full"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "screenshot: No space left on device\n");
    // The device accepts being opened but fails writes with ENOSPC. Run as root, a launcher that
    // deleted its target after every failure would remove the device node itself.
    EXPECT_EQ(stat("/dev/full", &info), 0);
}

} // namespace
