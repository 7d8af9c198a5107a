// The SSH trace decoder: every listed trace point written into a buffer and
// printed by vintral against a golden file, the decode callback's edges,
// and the buffers its options choose.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ssh_trace_decode.h"
#include "ssh_trace_points.h"
#include "tessa_test.h"
#include "vorrik.h"

namespace {

using tessa_test::TempRoot;

const char *const kTexts[] = {"", "s1", "s2", "s3", "s4", "s5", "s6"};

// The words a test writer gives a row: argument 0 the row's place; strings
// where the mask says; 21 (bits 0, 2, 4) for the availability row; 1 and 0
// in turn for the true-false row; a word without a platform text for the
// platform-text rows; else the argument's number plus one.
void row_args(const ssh_tp_row &r, size_t place, uint64_t *w)
{
    unsigned count = VORRIK_ID_COUNT(r.id), mask = VORRIK_ID_STRMASK(r.id);
    w[0] = place;
    for (unsigned j = 1; j < count; j++) {
        if (mask & (1u << j))
            w[j] = reinterpret_cast<uintptr_t>(kTexts[j]);
        else if (r.mark == 'A')
            w[j] = 21;
        else if (r.mark == 'T')
            w[j] = j % 2;
        else if (r.mark == 'P')
            w[j] = 0x100000000ull | (j + 1);  // no platform text: "unknown error"
        else
            w[j] = j + 1;
    }
}

std::string vintral(const std::vector<std::string> &args, int *rc = nullptr)
{
    std::vector<std::string> argv = {tessa_test::bin_path("vintral")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int r = tessa_test::run_capture(argv, &out);
    if (rc)
        *rc = r;
    return out;
}

TEST(Vintral, EveryListedPointMatchesTheGoldenFile)
{
    TempRoot root;
    ASSERT_EQ(397u, ssh_tp_count);
    vorrik_handle_t h;
    ASSERT_EQ(ZUMET_OK, vorrik_init2("test/all", 0, 0, 1024, 0, 0, &h));
    for (size_t i = 0; i < ssh_tp_count; i++) {
        const ssh_tp_row &r = ssh_tp_table[i];
        uint64_t w[VORRIK_MAX_ARGS] = {};
        row_args(r, i, w);
        ASSERT_EQ(ZUMET_OK, vorrik_trace(h, r.id, VORRIK_ID_COUNT(r.id), VORRIK_ID_STRMASK(r.id), w));
    }
    vorrik_close(h);
    int rc = -1;
    std::string out = vintral({"-b", "test/all"}, &rc);
    EXPECT_EQ(0, rc);
    std::string golden = tessa_test::read_file(tessa_test::src_path("security/ssh/test/golden/vintral_points.txt"));
    EXPECT_EQ(golden, out);
}

vorrik_record_t record(uint64_t id, std::vector<uint64_t> args, unsigned str_mask = 0)
{
    vorrik_record_t r{};
    r.id = id;
    r.nargs = static_cast<uint32_t>(args.size());
    r.str_mask = str_mask;
    for (size_t i = 0; i < args.size() && i < VORRIK_MAX_ARGS; i++)
        r.args[i] = args[i];
    return r;
}

TEST(Vintral, DecodeEdges)
{
    char out[512];
    struct Case {
        vorrik_record_t rec;
        int rc;
        std::string text;
    } cases[] = {
        {record(0x100023001ull, {7}), 0, "[SId:=7] Shared memory does not exist during server start"},
        // Another count is another, unlisted point of the group.
        {record(0x200023001ull, {7, 1}), 0, "[SId:=7] EV-type:=200023001, Unknown Shared Memory trace"},
        {record(0x100053001ull, {1}), -1, ""},  // area 5
        {record(0x100024001ull, {1}), -1, ""},  // area 2, group 4
        {record(0x100015001ull, {1}), 0, ""},   // group 1.5
        {record(0x100042fffull, {1}), 0, ""},   // unlisted point of 4.2
        {record(0x100011fffull, {3}), 0, "[SId:=3] EV-type:=100011fff, Unexpected vorrik child init message"},
        // The row says text, the record holds a number: no address is read.
        {record(SSH_TP(1, 1, 0x00D, 2, 0x02), {4, 0xdeadbeef}, 0), 0,
         "[SId:=4] Userid:=(no text), ssh user authenticated successfully"},
        {record(SSH_TP(1, 1, 0x00D, 2, 0x02), {4, reinterpret_cast<uintptr_t>("ann")}, 2), 0,
         "[SId:=4] Userid:=ann, ssh user authenticated successfully"},
        // Count 1, yet its text shows argument 1, which the reader gives as 0.
        {record(SSH_TP(1, 2, 0x018, 1, 0), {2}), 0, "[SId:=2] Error:=Success, in getpeername"},
    };
    for (const Case &c : cases) {
        memset(out, 'x', sizeof out);
        EXPECT_EQ(c.rc, ssh_trace_decode(&c.rec, out, sizeof out, "b", nullptr)) << std::hex << c.rec.id;
        EXPECT_EQ(c.text, out) << std::hex << c.rec.id;
    }
    // Cut at the buffer's size.
    vorrik_record_t r = record(0x100023001ull, {7});
    char small[10];
    ASSERT_EQ(0, ssh_trace_decode(&r, small, sizeof small, "b", nullptr));
    EXPECT_STREQ("[SId:=7] ", small);
    EXPECT_EQ(-1, ssh_trace_decode(&r, small, 0, "b", nullptr));
}

TEST(Vintral, OptionsChooseBuffers)
{
    const char *sel[VINTRAL_NAMES + 1];
    EXPECT_EQ(126, vintral_select('I', "270f", sel));
    for (int i = 0; i < 126; i++)
        EXPECT_EQ("ssh/child" + std::to_string(i) + "/init", sel[i]);
    EXPECT_EQ(nullptr, sel[126]);
    EXPECT_EQ(-1, vintral_select('I', "9999", sel));
    EXPECT_EQ(nullptr, sel[0]);
    EXPECT_EQ(-1, vintral_select('L', "7e", sel));
    EXPECT_EQ(1, vintral_select('L', "7d", sel));
    EXPECT_STREQ("ssh/child125/error", sel[0]);
    EXPECT_EQ(630, vintral_select('N', "270f", sel));
    EXPECT_EQ(648, vintral_select('O', nullptr, sel));
    std::set<std::string> uniq(sel, sel + 648);
    EXPECT_EQ(648u, uniq.size());
    EXPECT_STREQ("ssh/server/init", sel[0]);
    EXPECT_STREQ("ssh/child0/init", sel[6]);
    EXPECT_STREQ("ssh/backup-server/shmem", sel[647]);
    EXPECT_EQ(5, vintral_select('N', "a", sel));
    EXPECT_STREQ("ssh/child10/event", sel[4]);
    EXPECT_EQ(6, vintral_select('P', nullptr, sel));
    EXPECT_EQ(6, vintral_select('H', nullptr, sel));
}

TEST(Vintral, OneRecordPerBuffer)
{
    TempRoot root;
    std::vector<std::string> names;
    const char *sel[VINTRAL_NAMES + 1];
    ASSERT_EQ(648, vintral_select('O', nullptr, sel));
    for (int i = 0; i < 648; i++)
        names.push_back(sel[i]);
    // Each buffer gets one record whose session id is its place in -O.
    for (size_t i = 0; i < names.size(); i++) {
        vorrik_handle_t h;
        ASSERT_EQ(ZUMET_OK, vorrik_init2(names[i].c_str(), 0, 0, 4, 0, 0, &h));
        uint64_t w[1] = {i};
        ASSERT_EQ(ZUMET_OK, vorrik_trace(h, 0x100023001ull, 1, 0, w));
        vorrik_close(h);
    }
    auto places = [](const std::string &out) {
        std::vector<int> p;
        size_t at = 0;
        while ((at = out.find("[SId:=", at)) != std::string::npos) {
            p.push_back(atoi(out.c_str() + at + 6));
            at++;
        }
        return p;
    };
    auto range = [](int from, int n, int step = 1) {
        std::vector<int> v;
        for (int i = 0; i < n; i++)
            v.push_back(from + i * step);
        return v;
    };
    std::vector<int> child_inits;
    for (int s = 0; s < 126; s++)
        child_inits.push_back(6 + s * 5);
    int rc = -1;
    EXPECT_EQ(child_inits, places(vintral({"-I", "270f"}, &rc)));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(648u, places(vintral({"-O"})).size());
    EXPECT_EQ(630u, places(vintral({"-N", "270f"})).size());
    EXPECT_EQ(std::vector<int>{3}, places(vintral({"-E", "-P"})));
    EXPECT_EQ(range(642, 6), places(vintral({"-P"})));
    EXPECT_EQ(std::vector<int>{}, places(vintral({})));
    // 9999 is read as hexadecimal, a session outside the table: nothing
    // can be chosen, and the command line is refused.
    std::string out = vintral({"-I", "9999"}, &rc);
    EXPECT_EQ(2, rc);
    EXPECT_EQ(std::vector<int>{}, places(out));
    // The reader's letters, with and without values, mixed in.
    EXPECT_EQ(range(6 + 7 * 5, 5), places(vintral({"-l", "1", "-t", "-N", "7", "-E"})));
    EXPECT_EQ((std::vector<int>{3, 3}), places(vintral({"-t", "-E", "-b", "ssh/server/error"})));
}

}  // namespace
