// sysmgr: supervises one program.
// Usage: sysmgr [-r] [-n max_restarts] [-c name] [-w socket]... /abs/prog [args...]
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
// Each supervisor takes stop and start requests for its program on its
// control socket (sysmgr_ctl.h); a stopped program stays down until a start.
// The program's name (its file's, or -c's where one program runs more
// than once on a node) names its socket and its respawn count.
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
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plat_io.h"
#include "plat_root.h"
#include "plat_unix.h"
#include "plat_usage.h"
#include "sysmgr.h"
#include "sysmgr_args.h"
#include "sysmgr_ctl.h"
#include "sysmgr_procs.h"

extern char **environ;

namespace {

const char kUsage[] =
    "usage: sysmgr [-r] [-n MAX_RESTARTS] [-c NAME] [-w /SOCKET/UNDER/ROOT]... /ABSOLUTE/PROGRAM [ARG]...\n"
    "  process manager (stand-in): runs the program and restarts it whenever it ends, unless it\n"
    "  said \"exiting\" first or MAX_RESTARTS restarts are spent; SIGTERM or SIGINT stops both;\n"
    "  -w waits, before every start, until that socket accepts a connection;\n"
    "  -r elects the node roles: active with the lock /var/run/sysmgr/active.lock, else standby\n"
    "  until the lock is dropped (TESSA_NODE_NAME names the node); refused while a supervisor\n"
    "  without -r runs the same program under the root;\n"
    "  \"stop\" and \"start\" requests on /var/run/sysmgr/ctl/NODE/PROGRAM stop the program or start it again;\n"
    "  -c NAME names the program there (default: its file's name), for one program run more than once\n";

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

// Supervisors without the node roles hold a shared lock of their
// program's for their lifetime: a supervisor with the roles then knows the
// program already serves as the only instance, without any lock to hand
// over, and does not make a second active beside it.
std::string unelected_lock(const std::string &name)
{
    char path[PLAT_PATH_MAX];
    if (plat_path(("/var/run/sysmgr/unelected/" + name + ".lock").c_str(), path, sizeof path) != 0 ||
        plat_mkdirs_for(path) != 0)
        return "";
    return path;
}

void hold_unelected(const std::string &name)
{
    std::string path = unelected_lock(name);
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || flock(fd, LOCK_SH | LOCK_NB) != 0)
        fprintf(stderr, "sysmgr: %s: the lock that keeps a second active away is not held: %s\n", name.c_str(),
                strerror(errno));
    // Kept open until the supervisor ends.
}

// Whether a supervisor without the roles runs the program under this root.
bool unelected_running(const std::string &name)
{
    std::string path = unelected_lock(name);
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// The node's role for this start; a standby keeps waiting on the lock in a
// thread of its own. The lock's descriptor is not inherited: it goes with
// this supervisor. False when the node cannot take part, or when the
// program already runs under a supervisor without the roles: no lock
// holder would then stand for it, and a second active would take its
// service.
bool elect_role(const std::string &name)
{
    if (unelected_running(name)) {
        fprintf(stderr,
                "sysmgr: %s already runs under %s with a supervisor that does not elect roles (no -r): node %s "
                "does not take a role beside it\n",
                name.c_str(), plat_root(), plat_node_name());
        return false;
    }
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
    std::thread([fd, path, name] {
        int rc;
        while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            // Without the lock this node must not take the active role.
            fprintf(stderr, "sysmgr: node %s stays standby: active lock not taken: %s\n", plat_node_name(),
                    strerror(errno));
            return;
        }
        if (unelected_running(name)) {
            fprintf(stderr,
                    "sysmgr: node %s stays standby: %s runs under a supervisor that does not elect roles (no -r)\n",
                    plat_node_name(), name.c_str());
            return;
        }
        take_active(path.c_str());
        fprintf(stderr, "sysmgr: node %s takes the active role\n", plat_node_name());
    }).detach();
    return true;
}

// The control socket: requests are taken one at a time, each read within a
// short deadline so that a silent client cannot hold the supervisor.
enum class Req { none, stop, start };

struct Control {
    int lfd = -1;
    std::string path;
    std::vector<int> waiters;  // start requests answered once the program is up
};
Control g_ctl;

void answer(int fd, bool ok, const std::string &text)
{
    std::string line = std::string(ok ? "ok " : "error ") + text + "\n";
    ssize_t n = send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)n;
    close(fd);
}

// Start requests wait for the program to come up; a bounded number, so a
// caller repeating them cannot use up the supervisor's descriptors.
constexpr size_t k_max_waiters = 16;
void add_waiter(int cfd)
{
    if (g_ctl.waiters.size() >= k_max_waiters) {
        answer(cfd, false, "busy: " + std::to_string(k_max_waiters) + " start requests are already waiting");
        return;
    }
    g_ctl.waiters.push_back(cfd);
}

void answer_waiters(bool ok, const std::string &text)
{
    for (int fd : g_ctl.waiters)
        answer(fd, ok, text);
    g_ctl.waiters.clear();
}

void open_control(const std::string &name)
{
    char path[PLAT_PATH_MAX];
    int rc = sysmgr_ctl_path(nullptr, name.c_str(), path, sizeof path);
    if (rc == 0 && plat_mkdirs_for(path) == 0) {
        int fd = plat_unix_listen(path, SOCK_NONBLOCK, 0600, 8, nullptr);
        if (fd >= 0) {
            g_ctl.lfd = fd;
            g_ctl.path = path;
            return;
        }
        rc = errno;
    }
    fprintf(stderr, "sysmgr: %s on node %s takes no stop or start requests: %s\n", name.c_str(), plat_node_name(),
            strerror(rc ? rc : errno));
}

void close_control()
{
    answer_waiters(false, "the supervisor stops");
    if (g_ctl.lfd >= 0) {
        close(g_ctl.lfd);
        unlink(g_ctl.path.c_str());
        g_ctl.lfd = -1;
    }
}

// One pending request, with its client in *cfd; anything else is answered
// (or dropped) here.
Req take_request(int *cfd)
{
    *cfd = -1;
    int fd = accept4(g_ctl.lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return Req::none;
    if (!plat_unix_peer_allowed(fd, nullptr, nullptr)) {
        std::string line = "denied not allowed to control this process\n";
        ssize_t n = send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)n;
        close(fd);
        return Req::none;
    }
    std::string line;
    for (int waited = 0; line.find('\n') == std::string::npos && line.size() < 64 && waited < 1000;) {
        pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, 50) <= 0) {
            waited += 50;
            continue;
        }
        char b[64];
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0)
            break;
        line.append(b, static_cast<size_t>(n));
    }
    size_t nl = line.find('\n');
    if (nl == std::string::npos) {
        // A probe that only connects, or a client too slow or too long.
        if (!line.empty())
            answer(fd, false, "a request is one line, \"stop\" or \"start\"");
        else
            close(fd);
        return Req::none;
    }
    line.resize(nl);
    if (line == "stop" || line == "start") {
        *cfd = fd;
        return line == "stop" ? Req::stop : Req::start;
    }
    answer(fd, false, "unknown request \"" + line.substr(0, 32) + "\": not \"stop\" or \"start\"");
    return Req::none;
}

// Waits up to ms for a request on the control socket.
Req next_request(int ms, int *cfd)
{
    *cfd = -1;
    if (g_ctl.lfd < 0) {
        usleep(static_cast<useconds_t>(ms) * 1000);
        return Req::none;
    }
    pollfd pf = {g_ctl.lfd, POLLIN, 0};
    if (poll(&pf, 1, ms) <= 0)
        return Req::none;
    return take_request(cfd);
}

// Ends the program: a term signal, then a kill after the grace time.
int end_program(pid_t pid)
{
    int st = 0;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; i++) {
        if (waitpid(pid, &st, WNOHANG) == pid)
            return st;
        usleep(100 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return st;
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
// to stop meanwhile (a signal, or a stop request: then *stopped). Says once
// what it waits for.
bool wait_for_services(const std::string &name, const std::vector<std::string> &needs, bool *stopped)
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
            int cfd;
            Req r = next_request(50, &cfd);
            if (r == Req::start)
                add_waiter(cfd);
            if (r == Req::stop) {
                answer_waiters(false, name + " was stopped before it started");
                answer(cfd, true, name + " is stopped; it had not started yet");
                *stopped = true;
                return false;
            }
        }
        if (said)
            fprintf(stderr, "sysmgr: %s: %s answers\n", name.c_str(), path);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && plat_is_help_option(argv[1]))
        return plat_usage_help(kUsage);
    SysmgrArgs args;
    if (!sysmgr_parse_args(argc, argv, &args)) {
        if (args.relative) {
            // The usage alone would not say which word was taken for the
            // program, nor why it was not.
            char cwd[PLAT_PATH_MAX];
            fprintf(stderr, "sysmgr: %s is not an absolute path: the program is named from / (%s/%s, say)\n",
                    args.relative, getcwd(cwd, sizeof cwd) ? cwd : "$PWD", args.relative);
        }
        return plat_usage_error("sysmgr", args.bad, kUsage);
    }
    const int i = args.program;
    const long max_restarts = args.max_restarts;
    const bool roles = args.roles;
    const std::vector<std::string> &needs = args.needs;
    const std::string name = args.name;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    if (roles && !elect_role(name)) {
        fprintf(stderr, "sysmgr: cannot take part in the node roles under %s\n", plat_root());
        return 1;
    }
    if (!roles)
        hold_unelected(name);
    open_control(name);
    unsigned count = 1, asked = 0;
    int last = 0;
    bool stopped = false;
    for (;;) {
        // Stopped on request: down until a start, or the end of the supervisor.
        while (stopped) {
            if (g_stop) {
                close_control();
                return 0;
            }
            int cfd;
            Req r = next_request(100, &cfd);
            if (r == Req::stop)
                answer(cfd, true, name + " is already stopped");
            if (r == Req::start) {
                add_waiter(cfd);
                stopped = false;
            }
        }
        if (!wait_for_services(name, needs, &stopped)) {
            if (stopped)
                continue;
            close_control();
            return g_stop ? 0 : 1;
        }
        int p[2];
        if (pipe(p) != 0) {
            close_control();
            return 1;
        }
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
            answer_waiters(false, "cannot start " + name + ": " + strerror(rc));
            close_control();
            return 1;
        }
        sysmgr_procs_set(name.c_str(), pid);
        bool exiting = false, ready = false;
        std::string buf;
        int st = 0;
        for (;;) {
            if (g_stop) {
                // A term signal first: the program withdraws what it
                // published (its service links) before it goes.
                end_program(pid);
                sysmgr_procs_set(name.c_str(), 0);
                close(p[0]);
                close_control();
                return 0;
            }
            struct pollfd pf[2] = {{p[0], POLLIN, 0}, {g_ctl.lfd, POLLIN, 0}};
            if (poll(pf, g_ctl.lfd >= 0 ? 2 : 1, 100) > 0) {
                if (pf[0].revents & POLLIN) {
                    char b[256];
                    ssize_t n = read(p[0], b, sizeof(b));
                    if (n > 0) {
                        buf.append(b, static_cast<size_t>(n));
                        if (buf.find("exiting\n") != std::string::npos)
                            exiting = true;
                        if (!ready && buf.find("ready\n") != std::string::npos) {
                            ready = true;
                            answer_waiters(true, name + " is up (pid " + std::to_string(pid) + ")");
                        }
                        if (buf.size() > 4096)
                            buf.erase(0, buf.size() - 64);
                    }
                }
                int cfd = -1;
                Req r = g_ctl.lfd >= 0 && (pf[1].revents & POLLIN) ? take_request(&cfd) : Req::none;
                if (r == Req::start && ready)
                    answer(cfd, true, name + " is already running (pid " + std::to_string(pid) + ")");
                else if (r == Req::start)
                    add_waiter(cfd);
                if (r == Req::stop) {
                    end_program(pid);
                    sysmgr_procs_set(name.c_str(), 0);
                    close(p[0]);
                    answer_waiters(false, name + " was stopped before it was up");
                    answer(cfd, true, name + " is stopped");
                    fprintf(stderr, "sysmgr: %s stopped on request\n", name.c_str());
                    stopped = true;
                    break;
                }
            }
            pid_t w = waitpid(pid, &st, WNOHANG);
            if (w == pid)
                break;
        }
        // A run started on request counts as a respawn, but takes nothing
        // of the restart budget.
        if (stopped) {
            count++;
            asked++;
            continue;
        }
        sysmgr_procs_set(name.c_str(), 0);
        close(p[0]);
        last = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (!ready)
            answer_waiters(false, name + " ended before it was up (status " + std::to_string(last) + ")");
        if (exiting || (max_restarts >= 0 && static_cast<long>(count - asked) > max_restarts)) {
            close_control();
            return last;
        }
        count++;
        usleep(100 * 1000);
    }
}
