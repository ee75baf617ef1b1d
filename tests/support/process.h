// Running the launcher under test as a child process.
//
// The executable is PELLAX_EXE when set, else the one this build made. When
// PELLAX_RUNNER is set (for example "wine"), it is run through that command,
// so the same cases serve every build of the launcher.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

struct process_result {
    std::string out;
    std::string err;
    int status = -1;       // exit status, or -1 when killed or timed out
    bool timed_out = false;
};

// Path of the executable under test.
std::string launcher_path(void);
// The full command for the launcher with args, runner included.
std::vector<std::string> launcher_command(const std::vector<std::string> &args);
// True when the launcher under test writes CRLF line ends (a Windows build).
bool launcher_writes_crlf(void);
// Turns the launcher's console text into plain LF text. On a Windows build
// every LF must come as CRLF; a lone LF is kept as "<LF>" so the comparison
// fails visibly.
std::string console_text(const std::string &raw);

// Runs command to completion (killed after timeout_ms) in working_dir
// (empty: the current one), with extra "NAME=value" entries in the
// environment. Standard input is /dev/null.
// before_exec, when given, runs in the child just before the command starts.
process_result run_command(const std::vector<std::string> &command, int timeout_ms = 60000,
                           const std::vector<std::string> &extra_env = {},
                           const std::string &working_dir = "",
                           void (*before_exec)(void) = nullptr);
process_result run_launcher(const std::vector<std::string> &args, int timeout_ms = 60000,
                            const std::vector<std::string> &extra_env = {},
                            const std::string &working_dir = "",
                            void (*before_exec)(void) = nullptr);

// A launcher left running in the background; its output goes to files.
struct background_process {
    pid_t pid = -1;
    std::string out_path;
    std::string err_path;
};
background_process start_launcher(const std::vector<std::string> &args,
                                  const std::vector<std::string> &extra_env = {});
// Starts the launcher with args and "--port N" for a free port N, and waits
// (up to 30 s: a first start under an emulator is slow) until it listens.
// Gives false when it did not; *process is set either way.
bool start_serving(std::vector<std::string> args, background_process *process, int *port,
                   const std::vector<std::string> &extra_env = {});
// Kills the process (and its process group) by pid and reaps it.
void stop_process(background_process *process);
// Gives true if the process ended; *status gets its exit status.
bool wait_exit(background_process *process, int timeout_ms, int *status);
std::string read_file(const std::string &path);
// A path inside the source tree.
std::string source_path(const std::string &relative);
// Milliseconds on a clock that never goes backwards.
long long now_ms(void);
// A fresh empty folder under the system's temporary folder.
std::string make_temp_dir(void);
