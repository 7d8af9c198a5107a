// sysmgr: supervises one program.
// Usage: sysmgr [-r] [-n max_restarts] [-w socket]... /abs/prog [args...]
// With -r the supervisor takes part in the node roles (sysmgr.h): it makes
// its node active when it gets the active lock, else starts the program on
// a standby node and makes the node active once the lock is dropped.
// Restarts the program whenever it ends, unless it said "exiting" first or
// the restart budget is spent; ends itself on SIGTERM/SIGINT after stopping
// the program. The last respawn count is written to <root>/var/run/sysmgr/<name>.
// Each -w names a Unix socket under the runtime root (a platform service such
// as the data store broker) that must accept a connection before every
// start: the platform starts a program only once the services it needs are
// up, and programs fail their start-up when they are not.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plat_io.h"
#include "plat_root.h"
#include "plat_unix.h"
#include "plat_usage.h"
#include "sysmgr.h"
#include "sysmgr_procs.h"

extern char **environ;

namespace {

const char kUsage[] =
    "usage: sysmgr [-r] [-n MAX_RESTARTS] [-w /SOCKET/UNDER/ROOT]... /ABSOLUTE/PROGRAM [ARG]...\n"
    "  process manager (stand-in): runs the program and restarts it whenever it ends, unless it\n"
    "  said \"exiting\" first or MAX_RESTARTS restarts are spent; SIGTERM or SIGINT stops both;\n"
    "  -w waits, before every start, until that socket accepts a connection;\n"
    "  -r elects the node roles: active with the lock /var/run/sysmgr/active.lock, else standby\n"
    "  until the lock is dropped (TESSA_NODE_NAME names the node)\n";

volatile sig_atomic_t g_stop;
void on_stop(int) { g_stop = 1; }

void write_count(const std::string &name, unsigned count)
{
    char path[PLAT_PATH_MAX];
    if (plat_path(("/var/run/sysmgr/" + name).c_str(), path, sizeof(path)) != 0 || plat_mkdirs_for(path) != 0)
        return;
    std::string text = std::to_string(count) + "\n";
    plat_replace_file(path, text.data(), text.size(), 0644, 0);
}

bool write_role(const char *node_path, const char *role)
{
    std::string text = std::string(role) + "\n";
    return plat_mkdirs_for(node_path) == 0 && plat_replace_file(node_path, text.data(), text.size(), 0644, 0) == 0;
}

std::string read_role(const char *node_path)
{
    char b[16];
    return sysmgr_role_file_read(node_path, b, sizeof b) == 0 ? b : "";
}

// The lock holder's node is active and every other node standby.
void take_active(const char *own)
{
    char roles[PLAT_PATH_MAX];
    if (plat_path("/var/run/sysmgr/roles", roles, sizeof roles) == 0)
        if (DIR *d = opendir(roles)) {
            while (dirent *e = readdir(d)) {
                std::string p = std::string(roles) + "/" + e->d_name;
                if (e->d_name[0] != '.' && p != own)
                    write_role(p.c_str(), "standby");
            }
            closedir(d);
        }
    write_role(own, "active");
}

// The node's role for this start; a standby keeps waiting on the lock in a
// thread of its own. The lock's descriptor is not inherited: it goes with
// this supervisor.
bool elect_role()
{
    char own[PLAT_PATH_MAX], lock[PLAT_PATH_MAX];
    if (sysmgr_role_file(nullptr, own, sizeof own) != 0 ||
        plat_path("/var/run/sysmgr/active.lock", lock, sizeof lock) != 0 || plat_mkdirs_for(lock) != 0)
        return false;
    int fd = open(lock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        take_active(own);
        fprintf(stderr, "sysmgr: node %s is active\n", plat_node_name());
        return true;
    }
    if (read_role(own) == "active") {
        // Another supervisor of this node holds the lock.
        close(fd);
        return true;
    }
    write_role(own, "standby");
    fprintf(stderr, "sysmgr: node %s is standby\n", plat_node_name());
    std::string path = own;
    std::thread([fd, path] {
        int rc;
        while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            // Without the lock this node must not take the active role.
            fprintf(stderr, "sysmgr: node %s stays standby: active lock not taken: %s\n", plat_node_name(),
                    strerror(errno));
            return;
        }
        take_active(path.c_str());
        fprintf(stderr, "sysmgr: node %s takes the active role\n", plat_node_name());
    }).detach();
    return true;
}

bool answers(const char *host_path)
{
    int fd = plat_unix_connect(host_path, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Waits until every needed service accepts a connection; false when asked
// to stop meanwhile. Says once what it waits for.
bool wait_for_services(const std::string &name, const std::vector<std::string> &needs)
{
    for (const std::string &need : needs) {
        char path[PLAT_PATH_MAX];
        if (plat_path(need.c_str(), path, sizeof(path)) != 0)
            return false;
        bool said = false;
        while (!answers(path)) {
            if (g_stop)
                return false;
            if (!said) {
                fprintf(stderr, "sysmgr: %s waits for %s\n", name.c_str(), path);
                said = true;
            }
            usleep(50 * 1000);
        }
        if (said)
            fprintf(stderr, "sysmgr: %s: %s answers\n", name.c_str(), path);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    int i = 1;
    long max_restarts = -1;
    std::vector<std::string> needs;
    // Arguments after the program are the program's own.
    if (argc > 1 && plat_is_help_option(argv[1]))
        return plat_usage_help(kUsage);
    bool roles = false;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (strcmp(argv[i], "-r") == 0) {
            roles = true;
            i--;
        } else if (strcmp(argv[i], "-n") == 0)
            max_restarts = strtol(argv[i + 1], nullptr, 10);
        else if (strcmp(argv[i], "-w") == 0 && argv[i + 1][0] == '/')
            needs.push_back(argv[i + 1]);
        else
            break;
    }
    if (i >= argc || argv[i][0] != '/')
        return plat_usage_error("sysmgr", i < argc && argv[i][0] == '-' ? argv[i] : nullptr, kUsage);
    std::string name = strrchr(argv[i], '/') + 1;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    if (roles && !elect_role()) {
        fprintf(stderr, "sysmgr: cannot take part in the node roles under %s\n", plat_root());
        return 1;
    }
    unsigned count = 1;
    int last = 0;
    for (;;) {
        if (!wait_for_services(name, needs))
            return g_stop ? 0 : 1;
        int p[2];
        if (pipe(p) != 0)
            return 1;
        fcntl(p[0], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> envs;
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "TESSA_SYSMGR_FD=", 16) != 0 && strncmp(*e, "TESSA_SYSMGR_RESPAWN=", 21) != 0)
                envs.push_back(*e);
        envs.push_back("TESSA_SYSMGR_FD=" + std::to_string(p[1]));
        envs.push_back("TESSA_SYSMGR_RESPAWN=" + std::to_string(count));
        std::vector<char *> envp;
        for (auto &s : envs)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        write_count(name, count);
        pid_t pid;
        int rc = posix_spawn(&pid, argv[i], nullptr, nullptr, argv + i, envp.data());
        close(p[1]);
        if (rc != 0) {
            close(p[0]);
            fprintf(stderr, "sysmgr: cannot start %s: %s\n", argv[i], strerror(rc));
            return 1;
        }
        sysmgr_procs_set(name.c_str(), pid);
        bool exiting = false;
        std::string buf;
        int st = 0;
        for (;;) {
            if (g_stop) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                sysmgr_procs_set(name.c_str(), 0);
                close(p[0]);
                return 0;
            }
            struct pollfd pf = {p[0], POLLIN, 0};
            if (poll(&pf, 1, 100) > 0) {
                char b[256];
                ssize_t n = read(p[0], b, sizeof(b));
                if (n > 0) {
                    buf.append(b, static_cast<size_t>(n));
                    if (buf.find("exiting\n") != std::string::npos)
                        exiting = true;
                    if (buf.size() > 4096)
                        buf.erase(0, buf.size() - 64);
                }
            }
            pid_t w = waitpid(pid, &st, WNOHANG);
            if (w == pid)
                break;
        }
        sysmgr_procs_set(name.c_str(), 0);
        close(p[0]);
        last = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (exiting || (max_restarts >= 0 && static_cast<long>(count) > max_restarts))
            return last;
        count++;
        usleep(100 * 1000);
    }
}
