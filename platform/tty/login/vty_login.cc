// The login of a terminal line (stand-in): asks for the password with
// echo off, checks it against the user's hashed secret and runs the line's
// exec prompt (which drops to an unprivileged account), never a host shell.
// One wrong password ends the line. With "--set-password <user>" it stores
// the secret read from standard input instead.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include <crypt.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "plat_root.h"
#include "plat_usage.h"
#include "vty.h"

namespace {

void say(const char *s) { (void)!write(1, s, strlen(s)); }

// One line of the login log: who, which line, the outcome; never the secret.
void note(const char *user, const char *line, const char *what)
{
    char path[PLAT_PATH_MAX];
    if (plat_path("/var/log/vty_login.log", path, sizeof(path)) != 0)
        return;
    plat_mkdirs_for(path);
    FILE *f = fopen(path, "ae");
    if (!f)
        return;
    fprintf(f, "%ld login: user '%s' on %s: %s\n", static_cast<long>(time(nullptr)), user, line, what);
    fclose(f);
}

std::string stored_hash(const char *user)
{
    char path[PLAT_PATH_MAX];
    if (plat_path(VTY_PASSWD_PATH, path, sizeof(path)) != 0)
        return "";
    std::ifstream in(path);
    std::string l, pre = std::string(user) + ":";
    while (std::getline(in, l))
        if (l.compare(0, pre.size(), pre) == 0)
            return l.substr(pre.size());
    return "";
}

bool same(const char *a, const char *b)
{
    size_t la = strlen(a), lb = strlen(b);
    unsigned char d = la != lb;
    for (size_t i = 0; i < la && i < lb; i++)
        d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

void on_alarm(int) { _exit(1); }

}  // namespace

const char kUsage[] =
    "usage: vty_login LINE [-u USER] [-t SECONDS] [-r N]\n"
    "       vty_login --set-password USER   (the secret on standard input)\n"
    "  login of a terminal line (stand-in): asks for the user's password on LINE\n";

int main(int argc, char **argv)
{
    if (argc > 1 && plat_is_help_option(argv[1]))
        return plat_usage_help(kUsage);
    if (argc < 2 || (argv[1][0] == '-' && strcmp(argv[1], "--set-password") != 0))
        return plat_usage_error("vty_login", argc < 2 ? nullptr : argv[1], kUsage);
    if (argc == 3 && strcmp(argv[1], "--set-password") == 0) {
        char pw[256];
        if (!fgets(pw, sizeof(pw), stdin)) {
            fprintf(stderr, "vty_login: no secret on standard input for %s (give it on one line: "
                            "echo SECRET | vty_login --set-password %s)\n", argv[2], argv[2]);
            return 2;
        }
        pw[strcspn(pw, "\r\n")] = 0;
        int rc = vty_password_set(argv[2], pw);
        memset(pw, 0, sizeof(pw));
        if (rc != 0)
            fprintf(stderr, "vty_login: cannot store the secret: %s\n", strerror(rc));
        return rc ? 1 : 0;
    }
    if (argc < 2)
        return 2;
    const char *line = argv[1];
    const char *user = "";
    int timeout = 30;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "-u") == 0)
            user = argv[i + 1];
        else if (strcmp(argv[i], "-t") == 0)
            timeout = atoi(argv[i + 1]);
    }
    // Session leader already (set by the terminal server): the line becomes
    // the controlling terminal.
    int fd = open(line, O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "vty_login: cannot open the line %s: %s\n", line, strerror(errno));
        return 1;
    }
    ioctl(fd, TIOCSCTTY, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2)
        close(fd);

    signal(SIGALRM, on_alarm);
    alarm(timeout > 0 ? static_cast<unsigned>(timeout) : 30);
    struct termios saved, t;
    tcgetattr(0, &saved);
    t = saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(0, TCSANOW, &t);
    say("Password: ");
    char pw[256];
    size_t n = 0;
    for (;;) {
        char ch;
        ssize_t r = read(0, &ch, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return 1;
        if (ch == '\n' || ch == '\r')
            break;
        if (n < sizeof(pw) - 1)
            pw[n++] = ch;
    }
    pw[n] = 0;
    tcsetattr(0, TCSANOW, &saved);
    alarm(0);
    say("\r\n");
    std::string h = stored_hash(user);
    struct crypt_data cd;
    memset(&cd, 0, sizeof(cd));
    const char *got = h.empty() ? nullptr : crypt_r(pw, h.c_str(), &cd);
    bool ok = got && got[0] != '*' && same(got, h.c_str());
    memset(pw, 0, sizeof(pw));
    memset(&cd, 0, sizeof(cd));
    if (!ok) {
        note(user, line, "refused");
        say("Login incorrect\r\n");
        sleep(1);
        return 1;
    }
    note(user, line, "accepted");
    signal(SIGALRM, SIG_DFL);
    // The exec prompt gets a fixed argument list and only the environment
    // it needs to find this install.
    char exec_path[PLAT_PATH_MAX];
    if (plat_path(VTY_EXEC_PATH, exec_path, sizeof(exec_path)) == 0) {
        std::string root = std::string("TESSA_ROOT=") + plat_root();
        std::string u = std::string("USER=") + user;
        const char *term = getenv("TERM");
        std::string t = std::string("TERM=") + (term ? term : "vt100");
        const char *node = getenv("TESSA_NODE_NAME");
        std::string n = std::string("TESSA_NODE_NAME=") + (node ? node : "");
        char *env[] = {root.data(), u.data(), t.data(), node ? n.data() : nullptr, nullptr};
        char *av[] = {const_cast<char *>("vty_exec"), const_cast<char *>("-u"), const_cast<char *>(user),
                      const_cast<char *>("-l"), const_cast<char *>(line), nullptr};
        execve(exec_path, av, env);
    }
    note(user, line, "no exec prompt");
    say("% No exec prompt on this line\r\n");
    return 1;
}
