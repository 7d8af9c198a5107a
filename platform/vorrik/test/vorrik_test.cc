// Trace buffers across processes: a writer program fills named buffers and
// this process (and the command-line reader) reads them back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tessa_test.h"
#include "vorrik.h"

namespace {

using tessa_test::bin_path;
using tessa_test::Proc;
using tessa_test::run_capture;
using tessa_test::TempRoot;

constexpr uint64_t kPoint = (2ull << 40) | (3ull << 32) | 0x21001;

struct Rec {
    uint64_t id;
    std::vector<uint64_t> nums;
    std::vector<std::string> texts;
    uint64_t seq;
    uint32_t pid, tid;
};

std::vector<Rec> read_all(const std::string &name, zumet *rc = nullptr, uint64_t *skipped = nullptr,
                          std::string *err = nullptr)
{
    std::vector<Rec> out;
    char ebuf[256] = "";
    uint64_t sk = 0;
    zumet r = vorrik_read_buffer(
        name.c_str(),
        [](const vorrik_record_t *rec, void *ctx) {
            Rec x{rec->id, {}, {}, rec->seq, rec->pid, rec->tid};
            for (unsigned i = 0; i < rec->nargs; i++) {
                if (rec->str_mask & (1u << i))
                    x.texts.emplace_back(reinterpret_cast<const char *>(static_cast<uintptr_t>(rec->args[i])));
                else
                    x.nums.push_back(rec->args[i]);
            }
            static_cast<std::vector<Rec> *>(ctx)->push_back(x);
            return 0;
        },
        &out, &sk, ebuf, sizeof ebuf);
    if (rc)
        *rc = r;
    if (skipped)
        *skipped = sk;
    if (err)
        *err = ebuf;
    return out;
}

int run_writer(const std::string &name, int count, int records, int threads)
{
    std::string out;
    return run_capture({bin_path("vorrik_test_writer"), "write", name, std::to_string(count), std::to_string(records),
                        std::to_string(threads)},
                       &out);
}

// Checks that records from one writer thread carry what it wrote, in order.
void expect_thread_records(const std::vector<Rec> &recs, int first_index, int last_index)
{
    int i = first_index;
    for (const Rec &r : recs) {
        if (i % 2 == 0) {
            ASSERT_EQ(r.id, kPoint);
            ASSERT_EQ(r.nums.size(), 2u);
            EXPECT_EQ(r.nums[0], 0u);
            EXPECT_EQ(r.nums[1], (uint64_t)i);
            ASSERT_EQ(r.texts.size(), 1u);
            EXPECT_EQ(r.texts[0], "s0-" + std::to_string(i));
        } else {
            ASSERT_EQ(r.id, VORRIK_LINE_DESC);
            ASSERT_EQ(r.texts.size(), 1u);
            EXPECT_EQ(r.texts[0], "line 0 " + std::to_string(i));
        }
        i++;
    }
    EXPECT_EQ(i, last_index + 1);
}

TEST(Vorrik, SecondProcessReadsRecordsInOrderAndRingWraps)
{
    TempRoot root;
    // Room for all: every record, oldest first.
    ASSERT_EQ(run_writer("test/full", 64, 40, 1), 0);
    zumet rc;
    auto recs = read_all("test/full", &rc);
    ASSERT_EQ(rc, ZUMET_OK);
    ASSERT_EQ(recs.size(), 40u);
    expect_thread_records(recs, 0, 39);
    EXPECT_EQ(recs.front().seq, 0u);

    // A ring of 16 after 40 records holds the last 16, still in order.
    ASSERT_EQ(run_writer("test/wrap", 16, 40, 1), 0);
    recs = read_all("test/wrap", &rc);
    ASSERT_EQ(rc, ZUMET_OK);
    ASSERT_EQ(recs.size(), 16u);
    expect_thread_records(recs, 24, 39);
    EXPECT_EQ(recs.front().seq, 24u);

    // Reopening with the same geometry keeps the records and goes on after them.
    ASSERT_EQ(run_writer("test/wrap", 16, 2, 1), 0);
    recs = read_all("test/wrap", &rc);
    ASSERT_EQ(recs.size(), 16u);
    EXPECT_EQ(recs.back().seq, 41u);
    EXPECT_EQ(recs.back().texts[0], "line 0 1");
}

// Each record names the process and thread that wrote it, also after a fork.
TEST(Vorrik, RecordsCarryTheirWritersProcessAndThread)
{
    TempRoot root;
    vorrik_handle_t h = nullptr;
    ASSERT_EQ(vorrik_init2("test/ids", 0, 0, 64, 0, 7, &h), ZUMET_OK);
    ASSERT_EQ(_lstrace(h, VORRIK_LINE_DESC, "parent"), ZUMET_OK);
    uint32_t other_tid = 0;
    std::thread([&] {
        other_tid = (uint32_t)gettid();
        _lstrace(h, VORRIK_LINE_DESC, "thread");
    }).join();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(_lstrace(h, VORRIK_LINE_DESC, "child") == ZUMET_OK ? 0 : 1);
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    ASSERT_EQ(_lstrace(h, VORRIK_LINE_DESC, "parent again"), ZUMET_OK);

    auto recs = read_all("test/ids");
    ASSERT_EQ(recs.size(), 4u);
    uint32_t me = (uint32_t)getpid(), my_tid = (uint32_t)gettid();
    struct Want {
        const char *text;
        uint32_t pid, tid;
    } want[] = {{"parent", me, my_tid},
                {"thread", me, other_tid},
                {"child", (uint32_t)child, (uint32_t)child},
                {"parent again", me, my_tid}};
    for (size_t i = 0; i < recs.size(); i++) {
        EXPECT_EQ(recs[i].texts.at(0), want[i].text);
        EXPECT_EQ(recs[i].pid, want[i].pid) << want[i].text;
        EXPECT_EQ(recs[i].tid, want[i].tid) << want[i].text;
    }
    vorrik_close(h);
}

TEST(Vorrik, LiveAndDeadWriterAndThreads)
{
    TempRoot root;
    std::string out_file = root.path() + "/writer.out";
    Proc writer({bin_path("vorrik_test_writer"), "write", "test/live", "4096", "500", "4", "hold"}, {}, out_file);
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(out_file) == "written\n"; }));

    auto check = [&] {
        zumet rc;
        uint64_t skipped = 9;
        auto recs = read_all("test/live", &rc, &skipped);
        ASSERT_EQ(rc, ZUMET_OK);
        EXPECT_EQ(skipped, 0u);
        ASSERT_EQ(recs.size(), 2000u);
        // Per thread, indexes arrive in the order that thread wrote them.
        std::map<int, int> next;
        for (const Rec &r : recs) {
            int t, i;
            if (r.id == kPoint) {
                t = (int)r.nums[0];
                i = (int)r.nums[1];
                EXPECT_EQ(r.texts[0], "s" + std::to_string(t) + "-" + std::to_string(i));
            } else {
                ASSERT_EQ(sscanf(r.texts[0].c_str(), "line %d %d", &t, &i), 2);
            }
            EXPECT_EQ(i, next[t]) << "thread " << t;
            next[t] = i + 1;
        }
        EXPECT_EQ(next.size(), 4u);
    };
    check();  // the writer is alive
    writer.stop(SIGKILL);
    check();  // its last records outlive it
}

TEST(Vorrik, ProcessesShareOneNameAndSurviveARelayout)
{
    TempRoot root;
    std::string out_file = root.path() + "/a.out";
    Proc a({bin_path("vorrik_test_writer"), "write", "test/shared", "256", "10", "1", "hold"}, {}, out_file);
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(out_file) == "written\n"; }));
    // A second process with the same geometry appends to the same ring.
    ASSERT_EQ(run_writer("test/shared", 256, 10, 1), 0);
    auto recs = read_all("test/shared");
    ASSERT_EQ(recs.size(), 20u);
    expect_thread_records({recs.begin(), recs.begin() + 10}, 0, 9);
    expect_thread_records({recs.begin() + 10, recs.end()}, 0, 9);
    EXPECT_EQ(recs.back().seq, 19u);
    // Another geometry starts a fresh file; the first writer's mapping stays valid.
    ASSERT_EQ(run_writer("test/shared", 16, 4, 1), 0);
    recs = read_all("test/shared");
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs.front().seq, 0u);
    int status = a.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Vorrik, CommandLineReaderAndDecoder)
{
    TempRoot root;
    ASSERT_EQ(run_writer("test/e", 64, 4, 1), 0);
    ASSERT_EQ(run_writer("test/i5", 64, 2, 1), 0);
    std::string out;
    auto run = [&out](const std::vector<std::string> &argv) {
        out.clear();
        return run_capture(argv, &out);
    };
    // The decoder's -E chooses the buffer; the reader's -l keeps the last two.
    ASSERT_EQ(run({bin_path("vorrik_test_writer"), "decode", "-l", "2", "-E"}), 0);
    EXPECT_EQ(out, "point 0 2 s0-2\nline 0 3\n");
    // A decoder option with a value, and the reader's own -b beside it.
    ASSERT_EQ(run({bin_path("vorrik_test_writer"), "decode", "-I", "5", "-b", "test/e"}), 0);
    EXPECT_EQ(out, "point 0 0 s0-0\nline 0 1\npoint 0 0 s0-0\nline 0 1\npoint 0 2 s0-2\nline 0 3\n");
    // Without a decoder, trace points print raw and lines as text.
    ASSERT_EQ(run({bin_path("vorrik_dump"), "-b", "test/i5"}), 0);
    EXPECT_EQ(out, "id 0x20300021001 0x0 0x0 \"s0-0\"\nline 0 1\n");
    // A chosen buffer nobody wrote passes quietly.
    ASSERT_EQ(run({bin_path("vorrik_test_writer"), "decode", "-I", "7"}), 0);
    EXPECT_EQ(out, "");
    // No selection: nothing to read, success.
    ASSERT_EQ(run({bin_path("vorrik_test_writer"), "decode"}), 0);
    EXPECT_EQ(out, "");
    // Reader errors.
    EXPECT_EQ(run({bin_path("vorrik_dump"), "-b", "test/none"}), 1);
    EXPECT_EQ(run({bin_path("vorrik_dump"), "-l", "x", "-b", "test/e"}), 2);
    EXPECT_EQ(run({bin_path("vorrik_dump"), "-Z"}), 2);
}

// Writes one buffer in this process and returns its file's bytes.
std::string make_image(const TempRoot &root, const char *name, int records)
{
    vorrik_handle_t h;
    EXPECT_EQ(vorrik_init2(name, 0, 0, 8, 0, 0, &h), ZUMET_OK);
    for (int i = 0; i < records; i++)
        EXPECT_EQ(vorrik_tp(h, kPoint, 0, i, "text"), ZUMET_OK);
    EXPECT_EQ(vorrik_close(h), ZUMET_OK);
    return tessa_test::read_file(root.host(std::string("/dev/shmem/vorrik/") + name));
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), (std::streamsize)bytes.size());
}

TEST(Vorrik, DamagedBuffersGiveClearErrors)
{
    TempRoot root;
    std::string good = make_image(root, "test/good", 3);
    ASSERT_EQ(good.size(), 128u + 8 * 448u);
    std::string path = root.host("/dev/shmem/vorrik/test/bad");

    std::string bad_magic = good;
    bad_magic[0] ^= 0x55;
    std::string bad_count = good;
    bad_count[20] = 0, bad_count[21] = 0, bad_count[22] = 0, bad_count[23] = 0x7f;
    std::string bad_seq = good;
    bad_seq[39] = (char)0x80;
    struct Case {
        std::string bytes;
        const char *error;
    } cases[] = {
        {bad_seq, "corrupt trace-buffer header: 9223372036854775811 records written"},
        {"", "truncated trace buffer: 0 bytes, the header alone needs 128"},
        {good.substr(0, 100), "truncated trace buffer: 100 bytes, the header alone needs 128"},
        {good.substr(0, 1000), "truncated trace buffer: 1000 bytes where 8 records need 3712"},
        {good + "x", "oversized trace buffer: 3713 bytes where 8 records need 3712"},
        {bad_magic, "not a trace buffer (bad magic 0x00014b4952524f03)"},
        {bad_count, "corrupt trace-buffer header: 2130706432 records"},
    };
    for (const Case &c : cases) {
        write_file(path, c.bytes);
        zumet rc;
        std::string err;
        auto recs = read_all("test/bad", &rc, nullptr, &err);
        EXPECT_EQ(rc, zumet_from_errno(EBADMSG)) << c.error;
        EXPECT_EQ(err, c.error);
        EXPECT_TRUE(recs.empty());
    }

    // A damaged record is skipped and counted; the others still read.
    std::string damaged = good;
    damaged[128 + 448 + 32] = 9;  // second record: nine arguments
    std::string bad_text = good;
    bad_text[128 + 2 * 448 + 40 + 16 + 1] = 0x7f;  // third record: string offset past the text
    for (const std::string &img : {damaged, bad_text}) {
        write_file(path, img);
        zumet rc;
        uint64_t skipped = 0;
        auto recs = read_all("test/bad", &rc, &skipped);
        EXPECT_EQ(rc, ZUMET_OK);
        EXPECT_EQ(skipped, 1u);
        EXPECT_EQ(recs.size(), 2u);
    }
    std::string out;
    EXPECT_EQ(run_capture({bin_path("vorrik_dump"), "-b", "test/bad"}, &out), 1);

    zumet rc;
    read_all("test/missing", &rc);
    EXPECT_EQ(rc, zumet_from_errno(ENOENT));
}

TEST(Vorrik, NamesHandlesAndDelete)
{
    TempRoot root;
    vorrik_handle_t h = nullptr;
    for (const char *bad : {"", "/abs", "a//b", "../x", "a/../b", "a/.", "trail/", "sp ace", "semi;colon"})
        EXPECT_EQ(vorrik_init2(bad, 0, 0, 8, 0, 0, &h), zumet_from_errno(EINVAL)) << bad;
    EXPECT_EQ(vorrik_init2(std::string(256, 'a').c_str(), 0, 0, 8, 0, 0, &h), zumet_from_errno(EINVAL));
    EXPECT_EQ(vorrik_init2("ok", 0, 0, 8, 0, 0, nullptr), zumet_from_errno(EINVAL));
    EXPECT_EQ(vorrik_trace(nullptr, 1, 0, 0, nullptr), zumet_from_errno(EBADF));

    ASSERT_EQ(vorrik_init4("ocoptical/info", 0, 0, 65536, 0, 0, &h, 7), ZUMET_OK);
    vorrik_handle_t again = nullptr;
    ASSERT_EQ(vorrik_init4("ocoptical/info", 0, 0, 65536, 0, 0, &again, 7), ZUMET_OK);
    EXPECT_EQ(again, h);
    uint64_t eight[8] = {};
    EXPECT_EQ(vorrik_trace(h, 1, 8, 0, eight), zumet_from_errno(EINVAL));
    // A line longer than a record's text area is cut, not refused.
    std::string longline(600, 'x');
    ASSERT_EQ(_lstrace(h, VORRIK_LINE_DESC, longline.c_str()), ZUMET_OK);
    auto recs = read_all("ocoptical/info");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].texts[0], std::string(VORRIK_TEXT_MAX, 'x'));

    EXPECT_EQ(vorrik_delete("ocoptical/info"), ZUMET_OK);
    EXPECT_EQ(_lstrace(h, VORRIK_LINE_DESC, "after delete"), zumet_from_errno(EBADF));
    EXPECT_EQ(vorrik_delete("ocoptical/info"), zumet_from_errno(ENOENT));
    zumet rc;
    read_all("ocoptical/info", &rc);
    EXPECT_EQ(rc, zumet_from_errno(ENOENT));
    // Re-created under the same handle, as after a clear.
    ASSERT_EQ(vorrik_init4("ocoptical/info", 0, 0, 65536, 0, 0, &again, 7), ZUMET_OK);
    EXPECT_EQ(again, h);
    EXPECT_EQ(_lstrace(h, VORRIK_LINE_DESC, "fresh"), ZUMET_OK);
    recs = read_all("ocoptical/info");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].texts[0], "fresh");
    EXPECT_EQ(recs[0].seq, 0u);
    struct stat st;
    ASSERT_EQ(stat(root.host("/dev/shmem/vorrik/ocoptical/info").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A child in a mount namespace of its own puts a small tmpfs over the root,
// so the test fills a disk of its own. 77: no rights to do so.
int in_small_disk(const std::string &dir, const char *size, int (*body)())
{
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
            _exit(77);
        _exit(body());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Fills the disk under the root with one file; 0 when it is full.
int fill_disk(const std::string &file)
{
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return -1;
    std::vector<char> block(65536, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    int e = errno;
    close(fd);
    return e == ENOSPC ? 0 : -1;
}

TEST(Vorrik, AFullDiskRefusesANewBufferAndNeverFaultsAnOpenOne)
{
    TempRoot root;
    static std::string top;
    top = root.path();
    int rc = in_small_disk(top, "2m", [] {
        vorrik_handle_t h = nullptr;
        if (vorrik_init2("disk/early", 0, 0, 1024, 0, 0, &h) != ZUMET_OK)
            return 10;
        if (fill_disk(top + "/filler") != 0)
            return 11;
        // Every slot of the ring, written after the disk filled.
        for (int i = 0; i < 2048; i++)
            if (_lstrace(h, VORRIK_LINE_DESC, "on a full disk") != ZUMET_OK)
                return 12;
        vorrik_handle_t late = nullptr;
        if (vorrik_init2("disk/late", 0, 0, 1024, 0, 0, &late) != zumet_from_errno(ENOSPC))
            return 13;
        // Space back: the same name opens.
        unlink((top + "/filler").c_str());
        if (vorrik_init2("disk/late", 0, 0, 1024, 0, 0, &late) != ZUMET_OK ||
            _lstrace(late, VORRIK_LINE_DESC, "space again") != ZUMET_OK)
            return 14;
        return 0;
    });
    if (rc == 77)
        GTEST_SKIP() << "no rights to mount a tmpfs of the test's own";
    EXPECT_EQ(rc, 0) << "(128 + 7 is a SIGBUS)";
}

}  // namespace
