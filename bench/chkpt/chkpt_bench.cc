// Checkpoint writes (create and save) with a standby process attached, next
// to the same writes with none, at a table of many records. The standby
// reads each saved record back when told of it, as a standby keeping its
// copy does. Runs under a fresh folder of BENCH_DIR (default /dev/shm, so
// that the figures show the library's own costs rather than the disk's).
//
// The two writers are processes of two applications, one with the standby
// and one without, writing blocks of records in turn (never at once), so
// that what else runs on the machine weighs on both alike; each times its
// own blocks, and the rates are those of the last half of the writes.
// Given two CPUs or more (its affinity), both writers run on the first and
// the standby on the others, as a standby of its own node would: where the
// three shared every CPU, a busy machine put the standby's reading on the
// writer's CPU, timed as the writer's own cost, in some rounds and not in
// others.
//
//   chkpt_bench [records]
//
// Lines printed:
//   standby=no records=N writes_per_s=...
//   standby=yes records=N writes_per_s=...
//   standby ratio writes=...                   (without over with; goal <= 1.5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "chkpt.h"
#include "bench_usage.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kBlock = 500;  // records a writer writes in one turn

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

// A writer process: registers its table, then at each byte on cmd writes
// the next block of records and answers the seconds it took (a negative
// number when a write failed).
[[noreturn]] void writer(uint32_t app, long records, int cmd, int res)
{
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = app;
    chkpt_tbldesc_t t;
    chkpt_tbldesc_init(&t);
    t.tbl_name = 1;
    t.version = 1;
    t.rec_size = 128;
    chkpt_tbl_hdl_t h = 0;
    bool ok = chkpt_init(&d) == 0 && chkpt_register(&t, static_cast<uint32_t>(records + 1), nullptr, &h) == 0;
    char rec[100];
    memset(rec, 'r', sizeof rec);
    long next = 0;
    char c;
    while (read(cmd, &c, 1) == 1) {
        Clock::time_point t0 = Clock::now();
        for (long i = 0; ok && i < kBlock; i++, next++) {
            chkpt_objid_t id;
            ok = chkpt_create(h, static_cast<uint64_t>(next), &id) == 0 && chkpt_save(h, id, rec, sizeof rec) == 0;
        }
        double s = ok ? std::chrono::duration<double>(Clock::now() - t0).count() : -1;
        if (write(res, &s, sizeof s) != static_cast<ssize_t>(sizeof s))
            break;
    }
    chkpt_shutdown();
    _exit(0);
}

struct Writer {
    pid_t pid = -1;
    int cmd = -1, res = -1;
    double timed = 0;  // seconds of the timed blocks
};

// other: a writer started before, whose pipes the new one must not hold.
bool start_writer(Writer *w, uint32_t app, long records, const Writer *other = nullptr)
{
    int c[2], r[2];
    if (pipe(c) != 0 || pipe(r) != 0)
        return false;
    w->pid = fork();
    if (w->pid < 0)
        return false;
    if (w->pid == 0) {
        close(c[1]);
        close(r[0]);
        if (other) {
            close(other->cmd);
            close(other->res);
        }
        writer(app, records, c[0], r[1]);
    }
    close(c[0]);
    close(r[1]);
    w->cmd = c[1];
    w->res = r[0];
    return true;
}

// One block written by w; false when it failed.
bool turn(Writer *w, bool timed)
{
    double s;
    if (write(w->cmd, "w", 1) != 1 || read(w->res, &s, sizeof s) != static_cast<ssize_t>(sizeof s) || s < 0)
        return false;
    if (timed)
        w->timed += s;
    return true;
}

// A writer ends at the end of its commands; the standby is killed.
void stop(Writer *w)
{
    if (w->cmd >= 0)
        close(w->cmd);
    if (w->pid > 0)
        waitpid(w->pid, nullptr, 0);
}

int rm_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// The CPUs of this process's affinity split into the writers' (the first)
// and the standby's (the others); false with fewer than two.
bool split_cpus(cpu_set_t *writers, cpu_set_t *standby)
{
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2)
        return false;
    CPU_ZERO(writers);
    *standby = all;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, writers);
            CPU_CLR(c, standby);
            break;
        }
    return true;
}

void pin(const cpu_set_t *cpus)
{
    if (sched_setaffinity(0, sizeof *cpus, cpus) != 0)
        perror("chkpt_bench: sched_setaffinity");
}

}  // namespace

int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: chkpt_bench [records]   (default 20000)\nCheckpoint writes with a standby process attached beside the same writes with none, under a fresh\nfolder of BENCH_DIR (default /dev/shm), in blocks taken in turn, and the ratio.\n"))
        return 0;
    long records = argc > 1 ? atol(argv[1]) : 20000;
    long blocks = records / kBlock;
    if (blocks < 2) {
        fprintf(stderr, "chkpt_bench: at least %ld records\n", 2 * kBlock);
        return 2;
    }
    records = blocks * kBlock;
    std::string base = getenv("BENCH_DIR") ? getenv("BENCH_DIR") : "/dev/shm";
    std::string tmpl = base + "/chkpt-bench-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return 1;
    setenv("TESSA_ROOT", tmpl.c_str(), 1);
    int p[2];
    if (pipe(p) != 0)
        return 1;
    cpu_set_t writer_cpus, standby_cpus;
    const bool split = split_cpus(&writer_cpus, &standby_cpus);
    pid_t sb = fork();
    if (sb == 0) {
        if (split)
            pin(&standby_cpus);
        standby(7002, p[1]);
    }
    if (split)
        pin(&writer_cpus);  // the writers forked below inherit it
    char c;
    Writer without, with;
    bool ok = sb > 0 && read(p[0], &c, 1) == 1 && start_writer(&without, 7001, records) &&
              start_writer(&with, 7002, records, &without);
    // Each goes first in every other turn, so neither always follows the other.
    for (long b = 0; ok && b < blocks; b++) {
        bool timed = b >= blocks / 2;
        Writer *first = b % 2 ? &with : &without, *second = b % 2 ? &without : &with;
        ok = turn(first, timed) && turn(second, timed);
    }
    double n = static_cast<double>((blocks - blocks / 2) * kBlock);
    double wo = ok && without.timed > 0 ? n / without.timed : 0, wi = ok && with.timed > 0 ? n / with.timed : 0;
    printf("standby=no records=%ld writes_per_s=%.0f\n", records, wo);
    printf("standby=yes records=%ld writes_per_s=%.0f\n", records, wi);
    printf("standby ratio writes=%.2f (without over with; goal <= 1.5)%s\n", wi > 0 ? wo / wi : 0,
           split ? "" : " [one CPU: the standby shares the writers' CPU]");
    stop(&without);
    stop(&with);
    if (sb > 0) {
        kill(sb, SIGKILL);
        waitpid(sb, nullptr, 0);
    }
    nftw(tmpl.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
    return wo > 0 && wi > 0 ? 0 : 1;
}
