#include "cfgsvc/show_proc.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <openssl/crypto.h>

#include "kit/tessallog.h"

extern char **environ;

namespace tessal {

bool is_show_line(const std::string &line)
{
    std::istringstream in(line);
    std::string w;
    if (!(in >> w))
        return false;
    if (line[0] != w[0])
        return false;  // a line with blanks in front is not a show command
    if (w == "admin" && !(in >> w))
        return false;
    return w == "sh" || w == "sho" || w == "show";
}

std::string show_lines(const std::string &text, bool keep_show)
{
    std::string out;
    size_t b = 0;
    while (b < text.size()) {
        size_t e = text.find_first_of("\r\n", b);
        if (e == std::string::npos)
            e = text.size();
        std::string line = text.substr(b, e - b);
        b = e + 1;
        bool blank = line.find_first_not_of(" \t\v\f") == std::string::npos;
        if (keep_show ? is_show_line(line) : (!blank && !is_show_line(line)))
            out += line + "\n";
    }
    return out;
}

std::string allowed_show_lines(const std::string &text)
{
    std::string kept = show_lines(text, true), out;
    for (size_t i = 0; i < kept.size(); i++) {
        if (kept.compare(i, 5, "admin") == 0)
            out += ' ';
        out += kept[i];
    }
    return out;
}

std::vector<std::string> show_args(const std::string &user, const std::string &list, const std::string &allowed)
{
    std::vector<std::string> a = {"-c", user, ""};
    if (!list.empty()) {
        a.push_back("-m");
        a.push_back(list);
    }
    size_t b = 0;
    while (b < allowed.size()) {
        size_t e = allowed.find('\n', b);
        if (e == std::string::npos)
            e = allowed.size();
        a.push_back(allowed.substr(b, e - b));
        b = e + 1;
    }
    a.push_back("");
    return a;
}

ShowRun run_show(const std::string &prog, const std::vector<std::string> &args, const std::string &user,
                 const std::string &password, grpc::ServerContextBase *ctx)
{
    ShowRun r;
    int out[2] = {-1, -1}, pw[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(pw, O_CLOEXEC) != 0) {
        r.error = strerror(errno);
        for (int fd : {out[0], out[1], pw[0], pw[1]})
            if (fd >= 0)
                close(fd);
        return r;
    }
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "AAA_USER=", 9) != 0)
            env.push_back(*e);
    env.push_back("AAA_USER=" + user);
    std::vector<char *> argv, envp;
    argv.push_back(const_cast<char *>(prog.c_str()));
    for (const std::string &s : args)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    for (std::string &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&fa, pw[0], 3);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawn(&r.pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(pw[0]);
    if (rc != 0) {
        r.error = strerror(rc);
        r.pid = -1;
        close(out[0]);
        close(pw[1]);
        return r;
    }
    r.started = true;
    // The password is small; the pipe takes it whole.
    std::string secret = password + "\n";
    if (write(pw[1], secret.data(), secret.size()) < 0) {
        // The child may not read it; that is its business.
    }
    OPENSSL_cleanse(secret.data(), secret.size());
    close(pw[1]);
    char buf[65536];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        int n = poll(&p, 1, 200);
        if (n < 0 && errno != EINTR)
            break;
        if (ctx && ctx->IsCancelled()) {
            kill(r.pid, SIGKILL);
            break;
        }
        if (n <= 0)
            continue;
        ssize_t got = read(out[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        r.output.append(buf, static_cast<size_t>(got));
    }
    close(out[0]);
    int st = 0;
    while (waitpid(r.pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.waited = true;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace tessal
