// The catalogue and the system log: checked formatting, generated
// accessors, rate limits, and lines written by another process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvo.h"
#include "tessa_test.h"

// Tests the formatter directly and the system log end to end. The log tests set up a temporary
// root, write lines from this process or from the probe program, then read the log file back and
// compare the message bodies. The ident and options set by vesk_openlog and the logger's open
// descriptor belong to the process and outlive a single test, so a test that changes the options
// puts the pid back, on which the body extraction relies. The generator test instead feeds bad
// declarations to the Python script and looks for its error text.
extern "C" zumet kelvo_c_caller(const kelvo_msg_rec *rec);

namespace {

using tessa_test::bin_path;
using tessa_test::run_capture;
using tessa_test::TempRoot;

// The lines of the system log, each without its time/node/ident prefix.
std::vector<std::string> log_bodies(const TempRoot &root)
{
    std::istringstream in(tessa_test::read_file(root.host("/var/log/syslog")));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // The first "]: " is the one that closes the pid, so a later one inside the message stays
        // in the body. A line without it is kept whole.
        size_t p = line.find("]: ");
        out.push_back(p == std::string::npos ? line : line.substr(p + 3));
    }
    return out;
}

TEST(Kelvo, CheckedFormatting)
{
    char out[128];
    struct Case {
        int n;  // conversions expected to print "unknown"
        std::string got, want;
    };
    // The text is copied out because all cases share one buffer. The pair holds the count of
    // unknown conversions first, then the text.
    auto f = [&out](auto... a) {
        int n = kelvo_snprintf(out, sizeof out, a...);
        return std::make_pair(n, std::string(out));
    };
    // In "%%d %n %m" both %n and %m count as unknown while the 1 goes unused. "100%" ends inside a
    // conversion, which counts as one. The huge width is capped at 4096, and the 128-byte buffer
    // then keeps 127 of the padding spaces.
    std::vector<std::pair<std::pair<int, std::string>, std::pair<int, std::string>>> cases = {
        {f("%s number %d", "a", 5), {0, "a number 5"}},
        {f("%d %s", 5), {1, "5 unknown"}},                // value missing
        {f("%s", 42), {1, "unknown"}},                    // number for a text
        {f("%d", "text"), {1, "unknown"}},                // text for a number
        {f("%x %lx", -1, (int64_t)-1), {0, "ffffffff ffffffffffffffff"}},
        {f("%hhu|%hd", 300, 70000), {0, "44|4464"}},
        {f("%5.2s|%-4d|%04x", "abc", 7, 0xab), {0, "   ab|7   |00ab"}},
        {f("%*d|%.*s", 4, 7, 2, "xyz"), {0, "   7|xy"}},
        {f("%%d %n %m", 1), {2, "%d unknown unknown"}},
        {f("%p %p", nullptr, (const char *)nullptr), {0, "(nil) (nil)"}},
        {f("%s|%c|%.3f", (const char *)nullptr, 'A', 1.5), {0, "(null)|A|1.500"}},
        {f("%f", 3), {1, "unknown"}},
        {f("100%"), {1, "100unknown"}},
        {f("%99999999999d", 1), {0, std::string(127, ' ')}},
    };
    for (auto &[got, want] : cases)
        EXPECT_EQ(got, want) << want.second;
    char small[6];
    // Six bytes hold five characters and the terminator. Cutting the text is not an unknown
    // conversion, so the result is still 0.
    EXPECT_EQ(kelvo_snprintf(small, sizeof small, "%s", "abcdefgh"), 0);
    EXPECT_STREQ(small, "abcde");
    EXPECT_EQ(kelvo_format(out, sizeof out, nullptr, nullptr, 0), 1);
    EXPECT_STREQ(out, "unknown");
}

TEST(Kelvo, AnotherProcessLogsItsCatalogue)
{
    TempRoot root;
    std::string probe = bin_path("kelvo_catalog_probe");
    std::string out;
    // Each run is a process of its own with its own rate-limit state. The three calls here share
    // one window, but the mismatch run below uses the same message and is still written.
    ASSERT_EQ(run_capture({probe, "probe1", "limited", "3"}, &out), 0);
    ASSERT_EQ(run_capture({probe, "probe2", "free", "3"}, &out), 0);
    // The number 42 does not fit the %s and no second value is passed, so both conversions print
    // "unknown" and the probe still exits with 0.
    ASSERT_EQ(run_capture({probe, "probe3", "mismatch", "1"}, &out), 0);
    ASSERT_EQ(run_capture({probe, "probe4", "other", "2"}, &out), 0);
    ASSERT_EQ(run_capture({probe, "probe5", "plain", "1"}, &out), 0);
    // The probes run one after another, so the lines can be compared in order.
    std::vector<std::string> want = {
        // Only the first of three within the limit's window.
        "%PROBE-TEST-3-LIMITED : limited message repeat number 0",
        "%PROBE-TEST-6-FREE : free message 0",
        "%PROBE-TEST-6-FREE : free message 1",
        "%PROBE-TEST-6-FREE : free message 2",
        "%PROBE-TEST-3-LIMITED : limited message unknown number unknown",
        "%OTHER_FAC-SECURITY-2-GENERAL : from the second facility",
        "%OTHER_FAC-SECURITY-2-GENERAL : from the second facility",
        "info: plain 100% text",
    };
    EXPECT_EQ(log_bodies(root), want);
    std::string log = tessa_test::read_file(root.host("/var/log/syslog"));
    // The node and ident lie in the prefix that log_bodies strips, so the raw file is searched.
    EXPECT_NE(log.find(" 0/RP0/CPU0 probe1["), std::string::npos) << log;

    // The accessors are exported under the catalogue's names.
    ASSERT_EQ(run_capture({"/usr/bin/nm", "-D", "--defined-only", probe}, &out), 0);
    // The space before and the newline after make the match cover a whole symbol name; otherwise
    // kelvo_msg_rec_probe_limited would also be found as the start of its own accessor.
    for (const char *sym : {"kelvo_msg_rec_probe_limited_getfn", "kelvo_msg_limit_probe_limited_getfn",
                            "kelvo_msg_rec_probe_free_getfn", "kelvo_msg_rec_other_general_getfn",
                            "kelvo_msg_limit_other_general_getfn", "kelvo_msg_rec_probe_limited"})
        EXPECT_NE(out.find(std::string(" ") + sym + "\n"), std::string::npos) << sym;
    // The free message has no rate limit, so no limit symbol may exist for it.
    EXPECT_EQ(out.find("kelvo_msg_limit_probe_free"), std::string::npos);
}

TEST(Kelvo, GeneratorRefusesBadDeclarations)
{
    TempRoot root;
    std::string gen = tessa_test::src_path("platform/kelvo/gen/kelvo_catalog.py");
    // Each row pairs a faulty declaration with a fragment of the message it must produce. In the
    // "declared twice" row the ids differ, so the repeated name alone has to be caught.
    struct Case {
        const char *decl;
        const char *error;
    } cases[] = {
        {"msg 1 A 3 60 \"x\"\n", "msg before any facility line"},
        {"facility F S\nmsg 1 A 3 60 \"%n\"\n", "conversion %n is not allowed"},
        {"facility F S\nmsg 1 A 9 60 \"x\"\n", "out of range"},
        {"facility F S\nmsg 1 a 3 60 \"x\"\n", "bad message name"},
        {"facility F S\nmsg 1 A 3 60 \"x\"\nmsg 2 A 3 - \"y\"\n", "declared twice"},
        {"facility F S\nmsg 1 A 3 \"x\"\n", "expected: msg"},
        {"facility F S prefix Bad\n", "bad accessor prefix"},
        {"facility F S\nmsg 1 A 3 60 \"unterminated\n", "cannot split line"},
    };
    std::string decl = root.path() + "/bad.msg";
    for (const Case &c : cases) {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the generator reads it.
        std::ofstream(decl) << c.decl;
        std::string out;
        // The paths are passed as shell arguments $0 to $3 and not pasted into the command, so
        // they need no quoting of their own. 2>&1 puts the error text into the output that is
        // searched below.
        int rc = run_capture({"/bin/sh", "-c", "exec /usr/bin/python3 \"$0\" \"$1\" \"$2\" \"$3\" 2>&1", gen, decl,
                              root.path() + "/o.c", root.path() + "/o.h"},
                             &out);
        EXPECT_NE(rc, 0) << c.decl;
        EXPECT_NE(out.find(c.error), std::string::npos) << out;
    }
}

TEST(Kelvo, RateLimitWindowAndLineSafety)
{
    TempRoot root;
    vesk_openlog("unit", LOG_PID, LOG_DAEMON);
    // A one-second window; zero state words mean that no line has been written yet, so the first
    // call passes.
    kelvo_msg_limit lim{1, {0, 0, 0}};
    // The empty subfacility is left out of the tag, giving %UNIT-4-ONE.
    kelvo_msg_rec rec{nullptr, "value %s", &lim, "UNIT", "", "ONE", 0, 4, 0, 0, 1, 0};
    EXPECT_EQ(kelvo_errmsg(&rec, 4, "a"), ZUMET_OK);
    EXPECT_EQ(kelvo_errmsg(&rec, 4, "b"), 1u);
    EXPECT_EQ(kelvo_errmsg(&rec, 4, "c"), 1u);
    // 1100 ms outlasts the one-second window, so "d" is written and reports the two calls held
    // back, "b" and "c".
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(kelvo_errmsg(&rec, 4, "d"), ZUMET_OK);
    // Outside text cannot start a line of its own.
    kelvo_msg_rec free_rec{nullptr, "user '%s'", nullptr, "UNIT", "SUB", "TWO", 0, 6, 0, 0, 2, 0};
    // Severity 99 is outside 0 to 7, so the record's own 6 is used. The newline and carriage
    // return each become a space.
    EXPECT_EQ(kelvo_errmsg(&free_rec, 99, "x\nFAKE: line\r"), ZUMET_OK);
    vesk_syslog(3, "%s", "plain\nforged");
    EXPECT_EQ(kelvo_errmsg(nullptr, 3), zumet_from_errno(EINVAL));
    // The conversions must follow the argument list in kelvo_c_caller: text, int, long, unsigned
    // and double. The final %% takes no value.
    kelvo_msg_rec c_rec{nullptr, "%s %d %ld %x %.1f %%", nullptr, "UNIT", "C", "CALLER", 0, 3, 0, 0, 5, 0};
    EXPECT_EQ(kelvo_c_caller(&c_rec), ZUMET_OK);

    std::vector<std::string> want = {
        "%UNIT-4-ONE : value a",
        "%UNIT-4-ONE : value d (2 repeats held back)",
        "%UNIT-SUB-6-TWO : user 'x FAKE: line '",
        "err: plain forged",
        "%UNIT-C-3-CALLER : text 7 -2 ab 2.5 %",
    };
    EXPECT_EQ(log_bodies(root), want);
    EXPECT_NE(tessa_test::read_file(root.host("/var/log/syslog")).find(" unit[" + std::to_string(getpid()) + "]: "),
              std::string::npos);
    // A null ident keeps "unit", while options of 0 drop the pid. The line then has no "]: ", so
    // the raw text is searched.
    vesk_openlog(nullptr, 0, LOG_DAEMON);
    vesk_syslog(6, "no pid");
    std::string log = tessa_test::read_file(root.host("/var/log/syslog"));
    EXPECT_NE(log.find(" unit: info: no pid\n"), std::string::npos) << log;
    // Puts the pid back, since the later tests cut their lines at "]: ".
    vesk_openlog(nullptr, LOG_PID, LOG_DAEMON);
}

TEST(Kelvo, ThreadsShareOneLimitAndOneFile)
{
    TempRoot root;
    // Sixty seconds is meant to outlast the whole run, so just one of the 200 limited calls may be
    // written, whichever thread gets there first.
    kelvo_msg_limit lim{60, {0, 0, 0}};
    kelvo_msg_rec limited{nullptr, "limited %d", &lim, "UNIT", "T", "LIM", 0, 3, 0, 0, 3, 0};
    kelvo_msg_rec free_rec{nullptr, "free %d %s", nullptr, "UNIT", "T", "FREE", 0, 6, 0, 0, 4, 0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 50; i++) {
                kelvo_errmsg(&limited, 3, i);
                kelvo_errmsg(&free_rec, 6, t, "a long enough text to make torn lines visible if any");
            }
        });
    for (auto &t : ts)
        t.join();
    auto bodies = log_bodies(root);
    // Four threads with 50 free lines each make 200, plus the single limited line.
    ASSERT_EQ(bodies.size(), 201u);
    int limited_lines = 0;
    for (auto &b : bodies) {
        // rfind with position 0 tests for a prefix. Any other line must end with the 53-character
        // tail, counting its leading space, so a line mixed with another or cut short fails.
        if (b.rfind("%UNIT-T-3-LIM : limited ", 0) == 0)
            limited_lines++;
        else
            EXPECT_EQ(b.find(" a long enough text to make torn lines visible if any"), b.size() - 53) << b;
    }
    EXPECT_EQ(limited_lines, 1);
    // The 200 limited calls less the one written.
    EXPECT_EQ(lim.state[1], 199u);
}

// The file stays open between lines; a line still lands in the file the
// path names after that file was removed, renamed away (rotated) or
// replaced, after the descriptor it held was closed and its number reused,
// and after the root changed.
TEST(Kelvo, LineLandsInTheFileThePathNames)
{
    TempRoot root;
    const std::string log = root.host("/var/log/syslog");
    // Takes a host path instead of a root, because the renamed file and the first root's log are
    // read as well.
    auto bodies_of = [](const std::string &path) {
        std::vector<std::string> out;
        std::istringstream in(tessa_test::read_file(path));
        for (std::string line; std::getline(in, line);)
            out.push_back(line.substr(line.find("]: ") + 3));
        return out;
    };
    using lines = std::vector<std::string>;
    vesk_syslog(6, "first");
    // The logger still holds the unlinked file open; a line written to that descriptor would
    // succeed and yet be lost to readers of the path.
    ASSERT_EQ(unlink(log.c_str()), 0);
    vesk_syslog(6, "after removal");
    EXPECT_EQ(bodies_of(log), (lines{"info: after removal"}));
    // The held descriptor now belongs to the renamed file, so the next line must go to a newly
    // created one and leave the ".1" file unchanged.
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    vesk_syslog(6, "after rotation");
    EXPECT_EQ(bodies_of(log + ".1"), (lines{"info: after removal"}));
    EXPECT_EQ(bodies_of(log), (lines{"info: after rotation"}));
    // Here the path still exists but names a different file, which the logger can tell only by
    // comparing device and inode.
    std::ofstream(log + ".new") << "";
    ASSERT_EQ(rename((log + ".new").c_str(), log.c_str()), 0);
    vesk_syslog(6, "after replacement");
    EXPECT_EQ(bodies_of(log), (lines{"info: after replacement"}));

    // The descriptor on the log, closed by someone else; the next file
    // opened gets its number.
    int held = -1;
    // Looks through this process's descriptors, past the standard three, for the link that names
    // the log. readlink adds no terminator, so the string is built from the returned length.
    for (int fd = 3; fd < 1024 && held < 0; fd++) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && std::string(target, (size_t)n) == log)
            held = fd;
    }
    ASSERT_GE(held, 0);
    ASSERT_EQ(close(held), 0);
    const std::string other = root.path() + "/other";
    const int reused = open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // open returns the lowest free number. If a lower one was free the reuse case has not been set
    // up, and the test stops here.
    ASSERT_EQ(reused, held);
    // The logger must notice that its number now refers to another file, and neither write to that
    // file nor close it.
    vesk_syslog(6, "after reuse");
    close(reused);
    EXPECT_EQ(tessa_test::read_file(other), "");
    // The log itself was not replaced this time, so the line is appended after the earlier one.
    EXPECT_EQ(bodies_of(log), (lines{"info: after replacement", "info: after reuse"}));

    // The first root's log still exists, so only the changed path can send the line elsewhere; the
    // first log must stay at two lines.
    TempRoot second;
    vesk_syslog(6, "in the second root");
    EXPECT_EQ(bodies_of(second.host("/var/log/syslog")), (lines{"info: in the second root"}));
    EXPECT_EQ(bodies_of(log).size(), 2u);
}

}  // namespace
