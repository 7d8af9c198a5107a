// Every test and fuzz program runs under a runtime root of its own, made
// before any of its code runs and removed when it exits normally: whatever
// the code under test writes (event-manager sockets, trace buffers, the
// system log) never reaches the tools' default root or another run's. A
// test's own TempRoot still stands in for it while it lives.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set for the processes the program starts: one that links this too (a
// death test's child run afresh, a helper) keeps the root it was given,
// which its first owner removes.
constexpr const char *kOwnRootEnv = "TESSA_OWN_ROOT";

char g_root[] = "/tmp/tessa-own-XXXXXX";
pid_t g_owner;

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// A child forked without a new image leaves its parent's root alone.
void remove_root()
{
    if (getpid() == g_owner)
        nftw(g_root, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Before the other constructors, which may already look at the root.
__attribute__((constructor(101))) void make_root()
{
    const char *given = getenv(kOwnRootEnv);
    if (given && *given)
        return;
    if (!mkdtemp(g_root)) {
        perror("runtime root of this run");
        abort();
    }
    g_owner = getpid();
    setenv("TESSA_ROOT", g_root, 1);
    setenv(kOwnRootEnv, g_root, 1);
    atexit(remove_root);
}

}  // namespace
