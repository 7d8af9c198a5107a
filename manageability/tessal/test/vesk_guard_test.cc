// The library's guard: an armed guard restarts the process through the
// process manager after its wait; a stopped one does nothing. Each case runs
// in a child process whose process-manager pipe the test reads.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tessa_test.h"
#include "tessald_infra.h"

namespace {

struct Outcome {
    std::string told;  // what the child said to the process manager
    int status;        // its exit status, -1 when it did not end
};

struct Child {
    pid_t pid;
    int fd;  // read end of its process-manager pipe
};

Child start_guard_child(int starts, bool stop)
{
    int p[2];
    if (pipe(p) != 0)
        return {-1, -1};
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        setenv("TESSA_SYSMGR_FD", std::to_string(p[1]).c_str(), 1);
        for (int i = 0; i < starts; i++)
            start_guard(2);
        if (stop)
            stop_guard();
        // Longer than the guard's wait: an armed guard ends the child first.
        sleep(9);
        _exit(3);
    }
    close(p[1]);
    return {pid, p[0]};
}

Outcome finish_guard_child(Child ch)
{
    Outcome o{"", -1};
    if (ch.pid < 0)
        return o;
    int fd = ch.fd;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 1000) > 0) {
            char buf[64];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            o.told.append(buf, static_cast<size_t>(n));
        }
        if (std::chrono::steady_clock::now() > deadline)
            break;
    }
    close(fd);
    int st = 0;
    if (waitpid(ch.pid, &st, 0) == ch.pid && WIFEXITED(st))
        o.status = WEXITSTATUS(st);
    return o;
}

}  // namespace

TEST(VeskGuard, RestartsUnlessStopped)
{
    tessa_test::TempRoot root;
    struct {
        int starts;
        bool stop;
        const char *told;
        int status;
    } cases[] = {
        {1, false, "restart\n", 0},  // expiry asks the process manager for a restart
        {2, false, "restart\n", 0},  // a second start replaces the first: one restart
        {1, true, "", 3},            // stopped in time: the process goes on
    };
    // The children wait side by side.
    Child children[3];
    for (size_t i = 0; i < 3; i++)
        children[i] = start_guard_child(cases[i].starts, cases[i].stop);
    for (size_t i = 0; i < 3; i++) {
        const auto &c = cases[i];
        Outcome o = finish_guard_child(children[i]);
        EXPECT_EQ(o.told, c.told) << c.starts << " " << c.stop;
        EXPECT_EQ(o.status, c.status) << c.starts << " " << c.stop;
    }
}
