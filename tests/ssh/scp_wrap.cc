// Test stand-in for the SSH server's part of an SCP transfer: started by an
// SCP client as its remote shell program (or by an SSH server as a forced
// command), it takes the remote command "scp -t|-f [-r] [-p] [-d] path"
// (the last argument, or SSH_ORIGINAL_COMMAND) and runs the SCP server on
// its own standard input and output. No shell is involved.
// Environment: SCOPPA (the server program), SCOPPA_GROUPS (the user's groups),
// SCOPPA_STATUS (optional: a file that gets the server's exit status),
// SCOPPA_BASELINE (optional: another SCP server program run instead, as
// "<program> -t|-f [-r] -- path", for comparisons).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <sys/wait.h>

int main(int argc, char **argv)
{
    const char *cmd = getenv("SSH_ORIGINAL_COMMAND");
    if (!cmd || !*cmd)
        cmd = argc > 1 ? argv[argc - 1] : "";
    std::vector<std::string> w;
    for (const char *p = cmd; *p;) {
        while (*p == ' ')
            p++;
        const char *b = p;
        while (*p && *p != ' ')
            p++;
        if (p > b)
            w.emplace_back(b, static_cast<size_t>(p - b));
    }
    const char *server = getenv("SCOPPA");
    const char *groups = getenv("SCOPPA_GROUPS");
    if (w.empty() || w[0] != "scp" || !server) {
        fprintf(stderr, "scp_wrap: not an scp command: %s\n", cmd);
        return 2;
    }
    std::string dir;
    bool recursive = false;
    size_t i = 1;
    for (; i < w.size() && w[i][0] == '-'; i++) {
        if (w[i] == "--") {
            i++;
            break;
        }
        if (w[i] == "-t" || w[i] == "-f")
            dir = w[i];
        else if (w[i] == "-r")
            recursive = true;
    }
    if (dir.empty() || i + 1 != w.size()) {
        fprintf(stderr, "scp_wrap: need -t or -f and one path: %s\n", cmd);
        return 2;
    }
    const char *baseline = getenv("SCOPPA_BASELINE");
    std::vector<const char *> args;
    if (baseline && *baseline) {
        server = baseline;
        args = {baseline, dir.c_str()};
        if (recursive)
            args.push_back("-r");
        args.push_back("--");
    } else {
        args = {server, "-i", "0", "-o", "1", "-g", groups ? groups : ""};
        if (recursive)
            args.push_back("-r");
        args.push_back(dir.c_str());
    }
    args.push_back(w[i].c_str());
    args.push_back(nullptr);
    const char *status_file = getenv("SCOPPA_STATUS");
    pid_t pid = status_file ? fork() : 0;
    if (pid == 0) {
        execv(server, const_cast<char *const *>(args.data()));
        perror("scp_wrap: exec");
        _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid)
        return 127;
    int code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (FILE *f = fopen(status_file, "w")) {
        fprintf(f, "%d\n", code);
        fclose(f);
    }
    return code;
}
