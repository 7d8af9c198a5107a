// Round trip of msg_send() next to a raw Unix-socket ping-pong of the same
// sizes, in the same run. Both servers are child processes. Rounds
// alternate between the two; each line gives the best and the median of 41
// rounds (microseconds per round trip) and the ratios, for each placement:
// every process on the cores the bench was started on, all on one core, and
// the client on one core with the servers on another.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ftw.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "event_mgr.h"
#include "msg_chan.h"
#include "msg_server.h"
#include "bench_root.h"

namespace {

const char *kChan = "/dev/bench/msg";
constexpr uint32_t kEcho = 1;

int on_echo(event_context_t *ev, void *msg)
{
    msg_reply(ev->msg_conn, 0, msg, ev->msg_len);
    return 0;
}

[[noreturn]] void msg_server()
{
    event_mgr_t *evm = event_manager_create(kChan, 0, 0, 0);
    if (!evm || msg_handler_attach(evm, kEcho, on_echo, nullptr) != 0)
        _exit(1);
    event_pool_attr_t pa = {};
    pa.lo_water = 6;
    pa.increment = 1;
    pa.hi_water = 6;
    pa.maximum = 6;
    event_pool_t *pool = event_pool_create(evm, &pa, 2, 0x80000);
    event_pool_start(pool);
    _exit(0);
}

bool read_full(int fd, void *b, size_t n)
{
    char *p = static_cast<char *>(b);
    while (n) {
        ssize_t r = read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

bool write_full(int fd, const void *b, size_t n)
{
    const char *p = static_cast<const char *>(b);
    while (n) {
        ssize_t r = write(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

// Raw ping-pong server: a 4-byte length, then that many bytes, echoed.
[[noreturn]] void raw_server(int lfd)
{
    int fd = accept(lfd, nullptr, nullptr);
    std::vector<char> buf(MSG_MAX_BYTES);
    uint32_t n;
    while (read_full(fd, &n, 4) && n <= buf.size() && read_full(fd, buf.data(), n) && write_full(fd, buf.data(), n)) {
    }
    _exit(0);
}

double now_us()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double time_msg(msg_conn_t c, size_t size, int iters)
{
    std::vector<char> req(size, 'q'), rep(size);
    memcpy(req.data(), &kEcho, 4);
    for (int i = 0; i < iters / 10 + 1; i++)
        msg_send(c, req.data(), size, rep.data(), size);
    double t0 = now_us();
    for (int i = 0; i < iters; i++) {
        if (msg_send(c, req.data(), size, rep.data(), size) != (ssize_t)size) {
            fprintf(stderr, "msg_send: %s\n", strerror(errno));
            exit(1);
        }
    }
    return (now_us() - t0) / iters;
}

double time_raw(int fd, size_t size, int iters)
{
    // Length and data leave in one write, as a framed send does.
    std::vector<char> req(4 + size, 'q'), rep(size);
    uint32_t n = (uint32_t)size;
    memcpy(req.data(), &n, 4);
    auto one = [&] {
        if (!write_full(fd, req.data(), req.size()) || !read_full(fd, rep.data(), size)) {
            fprintf(stderr, "raw ping-pong failed\n");
            exit(1);
        }
    };
    for (int i = 0; i < iters / 10 + 1; i++)
        one();
    double t0 = now_us();
    for (int i = 0; i < iters; i++)
        one();
    return (now_us() - t0) / iters;
}

// Sets the affinity of every thread of process pid (0: this one).
void pin(pid_t pid, const cpu_set_t &set)
{
    std::string dir = "/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        pid_t tid = (pid_t)atoi(e->d_name);
        if (tid > 0)
            sched_setaffinity(tid, sizeof set, &set);
    }
    closedir(d);
}

cpu_set_t one_cpu(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return set;
}

int rm_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        bool help = !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h");
        fprintf(help ? stdout : stderr,
                "usage: bench_msg\n"
                "Times msg_send() round trips against a raw Unix-socket ping-pong of the same sizes, in three\n"
                "placements: \"started\" (every process on the cores this program was started on, taskset\n"
                "included), \"one-core\" (client and servers on one core) and \"two-cores\" (client on one\n"
                "core, servers on another).\n");
        return help ? 0 : 2;
    }
    // The cores this program may use: "started" keeps to them, so a
    // taskset around the bench holds for every placement.
    cpu_set_t started;
    CPU_ZERO(&started);
    sched_getaffinity(0, sizeof started, &started);
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; i++)
        if (CPU_ISSET(i, &started))
            cpus.push_back(i);
    if (cpus.empty())
        cpus.push_back(sched_getcpu());
    std::string tmpl_path = bench::run_dir() + "/tessa-bench-XXXXXX";
    char *tmpl = tmpl_path.data();
    if (!mkdtemp(tmpl))
        return 1;
    setenv("TESSA_ROOT", tmpl, 1);
    signal(SIGPIPE, SIG_IGN);

    std::string raw_path = std::string(tmpl) + "/raw.sock";
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", raw_path.c_str());
    if (bind(lfd, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(lfd, 4) != 0)
        return 1;
    pid_t raw_pid = fork();
    if (raw_pid == 0)
        raw_server(lfd);
    pid_t msg_pid = fork();
    if (msg_pid == 0)
        msg_server();

    int rfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(rfd, (struct sockaddr *)&sa, sizeof sa) != 0)
        return 1;
    msg_conn_t c = 0;
    for (int i = 0; i < 500 && msg_chan_connect(kChan, 0, 0, &c) != 0; i++)
        usleep(10000);
    if (!c) {
        fprintf(stderr, "no msg server\n");
        return 1;
    }

    // Rounds alternate between the two so that load on the machine hits
    // both alike.
    constexpr int kRounds = 41;
    struct {
        size_t size;
        int iters;
    } runs[] = {{64, 2000}, {MSG_MAX_BYTES, 20}};
    struct Placement {
        const char *name;
        cpu_set_t client, servers;
    };
    std::vector<Placement> placements = {{"started", started, started},
                                         {"one-core", one_cpu(cpus[0]), one_cpu(cpus[0])}};
    if (cpus.size() >= 2)
        placements.push_back({"two-cores", one_cpu(cpus[0]), one_cpu(cpus[1])});
    else
        printf("two-cores skipped: this program may run on one core only\n");
    for (const Placement &pl : placements) {
        pin(0, pl.client);
        pin(msg_pid, pl.servers);
        pin(raw_pid, pl.servers);
        for (auto &r : runs) {
            std::vector<double> m, w;
            for (int i = 0; i < kRounds; i++) {
                m.push_back(time_msg(c, r.size, r.iters));
                w.push_back(time_raw(rfd, r.size, r.iters));
            }
            std::sort(m.begin(), m.end());
            std::sort(w.begin(), w.end());
            double mm = m[kRounds / 2], wm = w[kRounds / 2];
            printf("%s size=%zu rounds=%d iterations=%d msg_send_us best=%.2f median=%.2f raw_unix_us best=%.2f "
                   "median=%.2f ratio best=%.2f median=%.2f\n",
                   pl.name, r.size, kRounds, r.iters, m[0], mm, w[0], wm, m[0] / w[0], mm / wm);
            fflush(stdout);
        }
    }

    msg_chan_disconnect(c);
    close(rfd);
    kill(msg_pid, SIGKILL);
    kill(raw_pid, SIGKILL);
    waitpid(msg_pid, nullptr, 0);
    waitpid(raw_pid, nullptr, 0);
    return nftw(tmpl, rm_entry, 16, FTW_DEPTH | FTW_PHYS);
}
