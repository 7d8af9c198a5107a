// The trace writer: once started, lines of many threads reach the trace
// service whole, none lost, each thread's lines in their order; a flush
// waits for them, however long a slow log takes, and a fatal gRPC line is
// written before the exit.
// Its own binary: starting the writer turns every later line asynchronous.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "tessallog/tessallog.h"

using namespace tessal;

TEST(TraceWriterDeathTest, FatalLineIsWrittenBeforeTheExit)
{
    // In a child of its own, before this process starts its writer.
    int st = -1;
    std::string out = capture_traces([&st] {
        pid_t pid = fork();
        if (pid == 0) {
            startTraceWriter();
            tessalGrpcLogger().Fatalf("last words %d", 7);
            _exit(3);
        }
        waitpid(pid, &st, 0);
    });
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    EXPECT_NE(out.find("grpc: last words 7\n"), std::string::npos) << out;
}

TEST(TraceWriter, ManyThreadsOrderedAndWhole)
{
    constexpr int kThreads = 8, kLines = 2000;
    std::string out = capture_traces([] {
        startTraceWriter();
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; t++)
            ts.emplace_back([t] {
                for (int i = 0; i < kLines; i++)
                    tessalLogEvt("t%d n%d", t, i);
            });
        for (auto &th : ts)
            th.join();
        flushTraces();
    });
    std::map<int, int> next;
    std::istringstream in(out);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        size_t p = line.find("evt: operator():");
        if (p == std::string::npos)
            continue;
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str() + line.find(' ', p + 5) + 1, "t%d n%d", &t, &i), 2) << line;
        EXPECT_EQ(i, next[t]) << line;
        next[t] = i + 1;
        n++;
    }
    EXPECT_EQ(n, kThreads * kLines);
}

// A log read slowly makes one batch take longer than the time a flush gives
// a writer that is stuck; a writer that is still moving line by line is not
// stuck, and the flush waits for every line.
TEST(TraceWriter, FlushWaitsForASlowLogThatKeepsMoving)
{
    startTraceWriter();
    flushTraces();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(p[1], STDOUT_FILENO);
    close(p[1]);
    // A full pipe holds the writer on its first line while the rest queue
    // behind it as one batch.
    int cap = fcntl(p[0], F_GETPIPE_SZ);
    ASSERT_GT(cap, 0);
    std::string fill(cap, '.');
    ASSERT_EQ(write(STDOUT_FILENO, fill.data(), fill.size()), cap);
    constexpr int kLines = 1000;
    const std::string pad(250, 'x');
    tessalLogEvt("slow 0 %s", pad.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 1; i < kLines; i++)
        tessalLogEvt("slow %d %s", i, pad.c_str());
    // About 100 KB/s: the batch of 300 KB takes some three seconds.
    std::string got;
    std::thread reader([&] {
        char buf[512];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) {
            got.append(buf, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    flushTraces();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    reader.join();
    close(p[0]);
    EXPECT_EQ(count_of(got, "evt: "), kLines);
}
