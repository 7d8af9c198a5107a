// Runs the show-command program for one caller: the password reaches it
// through an inherited pipe (descriptor 3), never through its arguments,
// and AAA_USER is set in the child's environment only.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include <grpcpp/grpcpp.h>

namespace tessal {

struct ShowRun {
    bool started = false;
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string output;
    std::string error;  // why it could not run
    pid_t pid = -1;
    bool waited = false;
};

// args: the program's arguments after its name. Stops the child when ctx
// is cancelled.
ShowRun run_show(const std::string &prog, const std::vector<std::string> &args, const std::string &user,
                 const std::string &password, grpc::ServerContextBase *ctx);

// "-c", user, "" (the password travels through the pipe), ["-m", list],
// one argument per allowed line, and a final empty argument.
std::vector<std::string> show_args(const std::string &user, const std::string &list, const std::string &allowed);

// Show commands are the lines whose first word (after an optional "admin")
// is "sh", "sho" or "show". keep_show: those lines; otherwise the lines
// that are neither show commands nor blank. Each line ends with a line feed.
std::string show_lines(const std::string &text, bool keep_show);

// The allowed show lines of text, each ended by a line feed, with a blank
// put before every "admin".
std::string allowed_show_lines(const std::string &text);

}  // namespace tessal
