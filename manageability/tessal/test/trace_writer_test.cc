// The trace writer: once started, lines of many threads reach the trace
// service whole, none lost, each thread's lines in their order; a flush
// waits for them, and a fatal gRPC line is written before the exit.
// Its own binary: starting the writer turns every later line asynchronous.
#include <gtest/gtest.h>

#include <map>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>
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
