// Helpers shared by tests: a private runtime root per test and real child
// processes stopped by their pid.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tessa_test {

// Creates a fresh runtime root, points TESSA_ROOT at it, removes it at the end
// (or, for one never destroyed, at its process's normal exit).
class TempRoot {
public:
    TempRoot() : TempRoot("/tmp") {}
    // A root in the folder parent.
    explicit TempRoot(const std::string &parent);
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;
    const std::string &path() const { return path_; }
    // Host path of a platform path under this root.
    std::string host(const std::string &platform_path) const { return path_ + platform_path; }

private:
    std::string path_;
    std::string saved_;
    bool had_saved_ = false;
};

// Path of a program built into the build's bin folder (TESSA_BIN), or of a
// test or test helper, built apart into TESSA_TEST_BIN (default: the bin
// folder's sibling test-bin).
std::string bin_path(const std::string &name);
std::string test_bin_dir();
// Path of a file in the source tree (TESSA_SRC).
std::string src_path(const std::string &rel);

// A child process started with an argument vector (no shell).
class Proc {
public:
    Proc() = default;
    Proc(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {},
         const std::string &out_file = "");
    ~Proc();
    Proc(Proc &&o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    Proc &operator=(Proc &&o) noexcept;
    pid_t pid() const { return pid_; }
    bool running();
    // Sends sig and waits for the exit; returns the wait status, or -1.
    int stop(int sig = 15, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits for the exit; returns the wait status, or -1 on timeout.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
};

// Polls cond every 10 ms until it holds or limit passes.
bool wait_for(const std::function<bool()> &cond, std::chrono::milliseconds limit = std::chrono::seconds(30));
bool file_exists(const std::string &path);
std::string read_file(const std::string &path);
// What a process that did not come up was doing: its log and, where a
// debugger is installed, every thread's stack.
std::string stuck_report(pid_t pid, const std::string &log_path);
// Runs argv to completion, returning its exit status and standard output.
int run_capture(const std::vector<std::string> &argv, std::string *out,
                const std::map<std::string, std::string> &env = {});

}  // namespace tessa_test
