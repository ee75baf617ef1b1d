// Running the launcher under test as a child process.
//
// The executable is PELLAX_EXE when set, else the one this build made. When
// PELLAX_RUNNER is set (for example "wine"), it is run through that command,
// so the same cases serve every build of the launcher.
#pragma once
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// How long a start of the launcher may take: a first start under an
// emulator is slow.
inline constexpr int LAUNCHER_START_TIMEOUT_MS = 30000;

// True when the launcher under test is this build's own, run directly (no
// PELLAX_RUNNER such as Wine in between).
bool launcher_is_native(void);

// State letter (R, S, Z, ...) and parent of a process from /proc/PID/stat;
// 0 when there is no such process.
char process_state(pid_t pid, pid_t *parent = nullptr);
// True while the process exists and has not ended.
bool alive(pid_t pid);
// The ended but unreaped children of parent.
std::vector<pid_t> zombie_children(pid_t parent);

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
// As run_launcher, but the launcher's standard output is out_fd (for
// example /dev/full) instead of a pipe; result.out stays empty.
process_result run_launcher_with_output(const std::vector<std::string> &args, int out_fd,
                                        int timeout_ms = 60000);

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the holder goes out of scope. path is empty when
// the folder could not be made.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
};

// A launcher left running in the background; its output goes to files in a
// folder of its own, which stop_process removes.
struct background_process {
    pid_t pid = -1;
    std::string dir;
    std::string out_path;
    std::string err_path;
};
// Starts the launcher with args in its own process group. Every start is
// ended with stop_process, which also removes the output folder.
background_process start_launcher(const std::vector<std::string> &args,
                                  const std::vector<std::string> &extra_env = {});
// Starts the launcher with args and waits (up to 30 s: a first start under
// an emulator is slow) until it listens; gives false when it did not.
// *process is set either way, and *port gets the port it listens on.
//
// The port: without --quiet in args, "--port 0" is added, the system picks
// the port and it is read from the banner's URL, so no other program can
// take it in between. A --quiet start prints no banner: then a port free a
// moment ago is given with "--port N" and the start is tried again (up to 5
// times) when the launcher ends before it listens, as it does when
// something else took the port. Tests that do not check the silence should
// leave --quiet out.
bool start_serving(std::vector<std::string> args, background_process *process, int *port,
                   const std::vector<std::string> &extra_env = {});
// Reads the port from a banner's "http://127.0.0.1:PORT/" URL; 0 when the
// text does not hold such a URL yet.
int banner_port(const std::string &out);
// Kills the process (and its process group) by pid, reaps it and removes
// its output folder. Safe to call again, or after wait_exit.
void stop_process(background_process *process);
// Stops a server that should still be serving: one that ended by itself
// (a crash, a signal) fails the current test with its status and what it
// wrote on standard error.
void stop_running_server(background_process *server);
// Gives true if the process ended within timeout_ms; *status gets its exit
// status. Its output files stay until stop_process.
bool wait_exit(background_process *process, int timeout_ms, int *status);
std::string read_file(const std::string &path);
// The lines of a text file, without their line breaks.
std::vector<std::string> read_lines(const std::string &path);
// A path inside the source tree.
std::string source_path(const std::string &relative);
// Milliseconds on a clock that never goes backwards.
long long now_ms(void);
// Waits on the monotonic clock until ready() gives true or timeout_ms pass,
// looking every poll_ms; gives the last answer of ready().
bool wait_until(int timeout_ms, const std::function<bool(void)> &ready, int poll_ms = 20);
