// The exec prompt of a terminal line (stand-in), started by the line's
// login once the user's password is accepted. It is not a host shell: it
// answers a few harmless commands and nothing else, as an unprivileged
// account. Everything it shows is opened or read first (the session tables
// read-only, the platform facts); then it drops to the account named by the
// platform fact "vty.exec_account" (default "nobody"), never root, before it
// reads a single line from the user.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "instmgr.h"
#include "plat_root.h"
#include "plat_shmem.h"
#include "plat_usage.h"
#include "ssh_shmem.h"
#include "vty_exec.h"

using namespace vty_exec;

static const char kUsage[] =
    "usage: vty_exec [-u USER] [-l LINE]\n"
    "  the exec prompt of a terminal line (stand-in), started by its login: show version,\n"
    "  show users, help and exit, as an unprivileged account\n";

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i += 2) {
        if (plat_is_help_option(argv[i]))
            return plat_usage_help(kUsage);
        bool known = strcmp(argv[i], "-l") == 0 || strcmp(argv[i], "-u") == 0;
        if (!known || i + 1 >= argc)
            return plat_usage_error("vty_exec", argv[i], kUsage);
        if (argv[i][1] == 'l')
            g_line = argv[i + 1];
    }
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);

    char version[64] = "";
    instmgr_running_version(version, sizeof(version));
    g_facts.version = shown(version, sizeof(version));
    g_facts.hostname = shown(plat_fact("hostname", ""), 64);
    g_facts.node = shown(plat_node_name(), 64);
    for (Table &t : g_tables)
        t.fd = _shm_open(t.name, O_RDONLY, 0);

    std::string why;
    if (!drop_privileges(&why)) {
        say("% The exec prompt is not available: " + why + "\n");
        return 1;
    }
    if (chdir("/") != 0)
        return 1;
    clearenv();

    std::string prompt = (g_facts.hostname.empty() ? std::string("router") : g_facts.hostname) + "> ";
    vty_exec::Input in;
    in.prompt = prompt;
    say(prompt);
    for (;;) {
        char b[512];
        ssize_t n = read(0, b, sizeof(b));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !vty_exec::feed(b, static_cast<size_t>(n), &in))
            return 0;
    }
}
