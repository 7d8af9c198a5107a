// Checkpoint writes (create and save) with a standby process attached, next
// to the same writes with none, at a table of many records. The standby
// reads each saved record back when told of it, as a standby keeping its
// copy does. Runs under a fresh folder of BENCH_DIR (default /dev/shm, so
// that the figures show the library's own costs rather than the disk's).
//
//   chkpt_bench [records]
//
// Lines printed:
//   standby=no records=N writes_per_s=...      (the last tenth of the writes)
//   standby=yes records=N writes_per_s=...
//   standby ratio writes=...                   (without over with; goal <= 1.5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ftw.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "chkpt.h"
#include "bench_usage.h"

namespace {

using Clock = std::chrono::steady_clock;

int on_record(const chkpt_notify_t *n)
{
    if (n->op == CHKPT_OP_SAVE) {
        char buf[256];
        uint32_t len = 0;
        chkpt_get(n->tbl_hdl, n->objid, buf, sizeof buf, &len);
    }
    return 0;
}

[[noreturn]] void standby(uint32_t app, int ready_fd)
{
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = app;
    d.notify = on_record;
    if (chkpt_init(&d) != 0)
        _exit(1);
    if (write(ready_fd, "r", 1) != 1)
        _exit(1);
    for (;;)
        pause();
}

// Writes `records` records and returns the rate of the last tenth.
double writes(uint32_t app, long records)
{
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = app;
    if (chkpt_init(&d) != 0)
        return 0;
    chkpt_tbldesc_t t;
    chkpt_tbldesc_init(&t);
    t.tbl_name = 1;
    t.version = 1;
    t.rec_size = 128;
    chkpt_tbl_hdl_t h;
    if (chkpt_register(&t, static_cast<uint32_t>(records + 1), nullptr, &h) != 0)
        return 0;
    long timed_from = records - records / 10;
    Clock::time_point t0 = Clock::now();
    char rec[100];
    memset(rec, 'r', sizeof rec);
    for (long i = 0; i < records; i++) {
        if (i == timed_from)
            t0 = Clock::now();
        chkpt_objid_t id;
        if (chkpt_create(h, static_cast<uint64_t>(i), &id) != 0 || chkpt_save(h, id, rec, sizeof rec) != 0)
            return 0;
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    chkpt_shutdown();
    return s > 0 ? (records - timed_from) / s : 0;
}

int rm_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

}  // namespace

int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: chkpt_bench [records]   (default 20000)\nCheckpoint writes with a standby process attached beside the same writes with none, under a fresh\nfolder of BENCH_DIR (default /dev/shm), and the ratio.\n"))
        return 0;
    long records = argc > 1 ? atol(argv[1]) : 20000;
    std::string base = getenv("BENCH_DIR") ? getenv("BENCH_DIR") : "/dev/shm";
    std::string tmpl_s = base + "/chkpt-bench-XXXXXX";
    std::string tmpl(tmpl_s);
    if (!mkdtemp(tmpl.data()))
        return 1;
    setenv("TESSA_ROOT", tmpl.c_str(), 1);
    double without = writes(7001, records);
    printf("standby=no records=%ld writes_per_s=%.0f\n", records, without);
    fflush(stdout);
    int p[2];
    if (pipe(p) != 0)
        return 1;
    pid_t sb = fork();
    if (sb == 0)
        standby(7002, p[1]);
    char c;
    if (read(p[0], &c, 1) != 1)
        return 1;
    double with = writes(7002, records);
    printf("standby=yes records=%ld writes_per_s=%.0f\n", records, with);
    printf("standby ratio writes=%.2f (without over with; goal <= 1.5)\n", with > 0 ? without / with : 0);
    kill(sb, SIGKILL);
    waitpid(sb, nullptr, 0);
    nftw(tmpl.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
    return without > 0 && with > 0 ? 0 : 1;
}
