// Bulk SCP transfers: 256 MiB to and from the router through scoppa, next
// to OpenSSH's own SCP server end (scp -t / scp -f) started through the
// same remote-shell stand-in, in the same run. The client is OpenSSH's scp
// in its legacy protocol mode. Prints the best of three times of each and
// the ratio (goal: at most 1.2 times the baseline). TESSA_BIN (or the bin folder beside this program's) holds
// the programs.
//
//   scp_bench [megabytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_usage.h"
#include "bench_root.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

int run(const std::vector<std::string> &args)
{
    std::vector<char *> v;
    for (const std::string &a : args)
        v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, v[0], nullptr, nullptr, v.data(), environ) != 0)
        return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Seconds of one scp -O run through the stand-in, or a negative value.
double timed_scp(const std::string &wrap, const std::string &from, const std::string &to)
{
    auto t0 = Clock::now();
    int rc = run({"/usr/bin/scp", "-O", "-q", "-S", wrap, from, to});
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return rc == 0 ? s : -1;
}

std::string bin_dir(const char *argv0)
{
    if (const char *b = getenv("TESSA_BIN"))
        return b;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string p = n > 0 ? std::string(self, static_cast<size_t>(n)) : argv0;
    return p.substr(0, p.rfind('/')) + "/../bin";
}

// Whether two files hold the same bytes.
bool same_file(const std::string &a, const std::string &b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y)
        return false;
    std::vector<char> p(1 << 20), q(1 << 20);
    for (;;) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0)
            return false;
        if (!x || !y)
            return !x && !y;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: scp_bench [megabytes]   (default 256)\nBulk SCP transfers to and from the router through scoppa, beside OpenSSH's own SCP server end\nthrough the same remote-shell stand-in, and the ratio.\n"))
        return 0;
    long mb = argc > 1 ? strtol(argv[1], nullptr, 10) : 256;
    if (mb <= 0 || mb > 65536) {
        fprintf(stderr, "usage: scp_bench [megabytes]\n");
        return 2;
    }
    std::string bin = bin_dir(argv[0]);
    std::string tmpl_path = bench::run_dir() + "/scp_bench.XXXXXX";
    char *tmpl = tmpl_path.data();
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    std::string root = tmpl, disk = root + "/misc/disk0", local = root + "/local";
    for (const std::string &d : {root + "/misc", disk, local})
        mkdir(d.c_str(), 0755);
    std::string src = local + "/src";
    {
        std::ofstream f(src, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); i++)
            block[i] = static_cast<char>((i * 131 + 7) & 0xff);
        for (long i = 0; i < mb; i++)
            f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    setenv("TESSA_ROOT", root.c_str(), 1);
    setenv("SCOPPA", (bin + "/scoppa").c_str(), 1);
    setenv("SCOPPA_GROUPS", "root-lr", 1);
    std::string wrap = bin + "/../test-bin/scp_wrap";

    struct Row {
        const char *what;
        double scoppa, baseline;
    } rows[2] = {{"to router", 1e9, 1e9}, {"from router", 1e9, 1e9}};
    // Three rounds, the two servers in turn; the best time of each counts,
    // so a cold cache or a busy moment of the machine favours neither.
    auto best = [](double *keep, double t) {
        if (t < 0)
            *keep = -1;
        else if (*keep >= 0 && t < *keep)
            *keep = t;
    };
    for (int round = 0; round < 3; round++) {
        unsetenv("SCOPPA_BASELINE");
        best(&rows[0].scoppa, timed_scp(wrap, src, "h:/disk0:/up"));
        best(&rows[1].scoppa, timed_scp(wrap, "h:/disk0:/up", local + "/down"));
        setenv("SCOPPA_BASELINE", "/usr/bin/scp", 1);
        best(&rows[0].baseline, timed_scp(wrap, src, "h:" + disk + "/up_base"));
        best(&rows[1].baseline, timed_scp(wrap, "h:" + disk + "/up_base", local + "/down_base"));
        // A transfer counts only with every byte where it went.
        const std::pair<double *, std::string> copies[] = {{&rows[0].scoppa, disk + "/up"},
                                                            {&rows[1].scoppa, local + "/down"},
                                                            {&rows[0].baseline, disk + "/up_base"},
                                                            {&rows[1].baseline, local + "/down_base"}};
        for (const auto &[keep, path] : copies)
            if (*keep >= 0 && !same_file(src, path)) {
                fprintf(stderr, "scp_bench: %s is not the file sent\n", path.c_str());
                *keep = -1;
            }
        for (const auto &[keep, path] : copies)
            unlink(path.c_str());
    }
    int rc = 0;
    printf("%-12s %10s %10s %7s  (%ld MiB, goal <= 1.20)\n", "transfer", "scoppa s", "baseline s", "ratio", mb);
    for (const Row &r : rows) {
        if (r.scoppa < 0 || r.baseline < 0) {
            printf("%-12s failed\n", r.what);
            rc = 1;
            continue;
        }
        printf("%-12s %10.3f %10.3f %7.2f\n", r.what, r.scoppa, r.baseline, r.scoppa / r.baseline);
    }
    run({"/bin/rm", "-rf", root});
    return rc;
}
