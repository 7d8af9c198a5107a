// The trace writer: once started, lines of many threads reach the trace
// service whole, none lost, each thread's lines in their order; a flush
// waits for them, however long a slow log takes, a line's time is when it
// was logged, and a fatal gRPC line is written before the exit.
// Its own binary: starting the writer turns every later line asynchronous.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "kit/tessallog.h"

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

namespace {
// Microseconds since the epoch of a log line's leading time stamp, or -1.
int64_t stamp_us(const std::string &line)
{
    struct tm tm = {};
    long us = 0;
    if (sscanf(line.c_str(), "%d/%d/%d %d:%d:%d.%ld", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
               &tm.tm_sec, &us) != 7)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm)) * 1000000 + us;
}
int64_t now_us()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}
}  // namespace

// The writer puts a line out a moment after it was logged (it gathers the
// lines of requests in flight): the line's time is when it was logged.
TEST(TraceWriter, LineIsStampedWhenLogged)
{
    int64_t t0 = 0, t1 = 0;
    std::string got = capture_traces([&] {
        startTraceWriter();
        flushTraces();
        t0 = now_us();
        tessalLogEvt("stamped line");
        t1 = now_us();
        // Not a wait for the writer (the flush is): long enough that it
        // has gathered and written by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        flushTraces();
    });
    size_t at = got.find("stamped line");
    ASSERT_NE(at, std::string::npos) << got;
    size_t start = got.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    const std::string line = got.substr(start, at - start);
    const int64_t t = stamp_us(line);
    EXPECT_GE(t, t0) << line;
    EXPECT_LE(t, t1) << line;
}
