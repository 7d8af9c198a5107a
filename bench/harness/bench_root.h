// Runtime roots and network namespace names of one bench run: two runs on
// one machine never share a folder or a namespace. Roots go under
// TESSA_BENCH_DIR (bench/run.sh sets its results folder), else TMPDIR, else
// /tmp; a namespace is named after the run's own root.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>

namespace bench {

// The folder this run makes its roots in.
inline std::string run_dir()
{
    for (const char *v : {"TESSA_BENCH_DIR", "TMPDIR"})
        if (const char *d = getenv(v); d && *d)
            return d;
    return "/tmp";
}

// A fresh folder "<run_dir>/<prefix>-XXXXXX"; "" when it cannot be made.
inline std::string make_root(const char *prefix)
{
    std::string t = run_dir() + "/" + prefix + "-XXXXXX";
    return mkdtemp(t.data()) ? t : std::string();
}

// A namespace name of this run: the tag, the random end of a root this run
// made (make_root; without one, six random letters) and the process id.
// The kernel's namespaces are shared by every run on the machine, whatever
// its root or process namespace.
inline std::string netns_name(const char *tag, const std::string &root = "")
{
    std::string end = root.size() >= 6 ? root.substr(root.size() - 6) : "";
    if (end.empty()) {
        std::random_device rd;
        for (int i = 0; i < 6; i++)
            end += (char)('a' + rd() % 26);
    }
    return std::string(tag) + "-" + end + "-" + std::to_string(getpid());
}

}  // namespace bench
