// Item get and set through the broker, next to a bare Unix-socket round
// trip of the same size in the same run. Starts a private dravod under a
// fresh runtime root; TESSA_BIN (or this program's folder) holds dravod.
//
//   dravo_bench [operations]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dravo.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double per_sec(Clock::time_point t0, long n)
{
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return s > 0 ? n / s : 0;
}

// A request of the size a get sends, echoed by a thread.
double raw_round_trip(long n)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    std::thread echo([fd = sv[1], n] {
        char buf[128];
        for (long i = 0; i < n; i++) {
            ssize_t r = read(fd, buf, 64);
            if (r <= 0 || write(fd, buf, static_cast<size_t>(r)) != r)
                return;
        }
    });
    char msg[64] = "GET /cfg/gl/bench/item";
    auto t0 = Clock::now();
    for (long i = 0; i < n; i++) {
        if (write(sv[0], msg, sizeof msg) != sizeof msg || read(sv[0], msg, sizeof msg) <= 0)
            break;
    }
    double r = per_sec(t0, n);
    echo.join();
    close(sv[0]);
    close(sv[1]);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    long n = argc > 1 ? atol(argv[1]) : 20000;
    char root[] = "/tmp/dravo-bench-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("TESSA_ROOT", root, 1);
    std::string bin = getenv("TESSA_BIN") ? getenv("TESSA_BIN") : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/'));
    std::string dravod = bin + "/dravod";
    char *args[] = {const_cast<char *>(dravod.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args, environ) != 0) {
        fprintf(stderr, "cannot start %s\n", dravod.c_str());
        return 1;
    }
    dravo_conn_t c = nullptr;
    for (int i = 0; i < 200 && _dravo_bind(&c, "/cfg/gl/bench/", 0) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int rc = 0;
    if (!c) {
        fprintf(stderr, "broker did not start\n");
        rc = 1;
    } else {
        uint32_t v = 1;
        // Configuration is written to disk (fsync) on every change: fewer rounds.
        long ncfg = n / 20 + 1;
        auto t0 = Clock::now();
        for (long i = 0; i < ncfg; i++) {
            v = static_cast<uint32_t>(i);
            if (dravo_item_set(c, "item", DRAVO_ITEM_DATATYPE_UINT32, &v, 4, 0) != 0) {
                rc = 1;
                break;
            }
        }
        printf("dravo item_set (config, persisted): %.0f ops/s\n", per_sec(t0, ncfg));
        dravo_conn_t o;
        _dravo_bind(&o, "/oper/bench/gl/", 1);
        t0 = Clock::now();
        for (long i = 0; i < n; i++)
            dravo_item_set(o, "item", DRAVO_ITEM_DATATYPE_UINT32, &v, 4, 0);
        printf("dravo item_set (operational): %.0f ops/s\n", per_sec(t0, n));
        t0 = Clock::now();
        for (long i = 0; i < n; i++) {
            int32_t t = DRAVO_ITEM_DATATYPE_UINT32;
            void *val = nullptr;
            uint32_t len;
            if (dravo_item_get(c, "item", &t, &val, &len, 0) != 0) {
                rc = 1;
                break;
            }
            free(val);
        }
        printf("dravo item_get: %.0f ops/s\n", per_sec(t0, n));
        printf("raw unix-socket round trip: %.0f ops/s\n", raw_round_trip(n));
        _dravo_unbind(o);
        _dravo_unbind(c);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::string rm = std::string(root);
    char *rmargs[] = {const_cast<char *>("/bin/rm"), const_cast<char *>("-rf"), const_cast<char *>(rm.c_str()), nullptr};
    pid_t rp;
    if (posix_spawn(&rp, rmargs[0], nullptr, nullptr, rmargs, environ) == 0)
        waitpid(rp, nullptr, 0);
    return rc;
}
