// Queue results, markers and the send agent of the telemetry channel table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "gnmi/dialin_conn.h"
#include "gnmi/mdt_chan_table.h"

using namespace tessal;
using namespace tessal::mdt;

namespace {

mdtChanParam entry(int64_t id, size_t cap)
{
    mdtChanParam e;
    e.chanID = id;
    e.rspChan = std::make_shared<MdtQueue>(cap);
    e.srcRspChan = std::make_shared<MdtQueue>(cap);
    return e;
}

MdtChanData rec(const char *d, int flags = 0) { return MdtChanData{1, d, flags, nullptr}; }

TEST(MdtChanTable, SendResults)
{
    mdtChanTable t;
    EXPECT_EQ(t.newChanID(), 1);
    ASSERT_EQ(t.insertMdtChan(1, entry(1, 2)), 0);
    EXPECT_EQ(t.insertMdtChan(1, entry(1, 2)), -1);

    struct Step {
        int64_t chan;
        int flags;
        int result;
        size_t main, src;  // queue lengths after the step
    } steps[] = {
        {9, 0, kNoChan, 0, 0},
        {1, 0, 0, 1, 0},
        {1, kFlagSource, 0, 1, 1},
        {1, 0, 0, 2, 1},
        {1, 0, kQueueFull, 2, 1},  // dropped and counted
    };
    for (const Step &s : steps) {
        EXPECT_EQ(t.sendChanData(s.chan, rec("x", s.flags), s.flags, "dialin"), s.result);
        auto e = t.findMdtChan(1);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->rspChan->size(), s.main);
        EXPECT_EQ(e->srcRspChan->size(), s.src);
    }
    auto stats = t.getChanStats();
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].mdt_go_stat_chan_num_full, 1u);
    EXPECT_EQ(stats[0].mdt_go_stat_chan_bufnum, 2u);

    t.setDelFlagMdtChan(1);
    EXPECT_EQ(t.sendChanData(1, rec("x"), 0, "dialin"), kChanClosing);
    EXPECT_EQ(t.deleteMdtChan(1), 0);
    EXPECT_EQ(t.deleteMdtChan(1), -1);
}

TEST(MdtChanTable, MarkersAndBacklogHint)
{
    mdtChanTable t;
    ASSERT_EQ(t.insertMdtChan(2, entry(2, 2000)), 0);
    for (int i = 0; i < 749; i++)
        ASSERT_EQ(t.sendChanData(2, rec("d"), 0, "dialin"), 0);
    EXPECT_EQ(t.sendChanData(2, rec("d"), 0, "dialin"), 0);  // L was 749
    EXPECT_EQ(t.sendChanData(2, rec("d"), 0, "dialin"), 1500);  // L was 750
    EXPECT_EQ(t.sendChanData(2, rec("s", kFlagSyncDone), kFlagSyncDone, "dialin"), 751 + 750);
    auto e = t.findMdtChan(2);
    EXPECT_EQ(e->srcRspChan->size(), 1u);  // the marker went on both queues
    EXPECT_EQ(t.sendChanData(2, rec("c", kFlagClose), kFlagClose, "dialin"), 752 + 750);
    e = t.findMdtChan(2);
    EXPECT_TRUE(e->deleting);
    EXPECT_EQ(e->stat, 4);
    EXPECT_EQ(e->srcRspChan->size(), 2u);
}

// Library sessions that add data to one channel at once never overfill its
// queue: each record is either queued or refused and counted.
TEST(MdtChanTable, ConcurrentDataKeepsTheCapacity)
{
    mdtChanTable t;
    ASSERT_EQ(t.insertMdtChan(3, entry(3, 64)), 0);
    auto q = t.findMdtChan(3)->rspChan;
    constexpr int kThreads = 4, kEach = 2000;
    std::atomic<int> queued{0}, full{0};
    std::atomic<bool> over{false};
    std::atomic<int> running{kThreads};
    std::thread drain([&] {
        MdtChanData r;
        while (running.load() > 0 || q->size_hint() > 0) {
            if (q->size() > q->capacity())
                over = true;
            q->try_recv(&r);
        }
    });
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; i++)
        ts.emplace_back([&] {
            for (int n = 0; n < kEach; n++) {
                int rc = t.sendChanBytes(3, "data", 4, 0, nullptr, "dialin");
                (rc == kQueueFull ? full : queued)++;
            }
            running--;
        });
    for (auto &th : ts)
        th.join();
    drain.join();
    EXPECT_FALSE(over.load());
    EXPECT_EQ(queued.load() + full.load(), kThreads * kEach);
    EXPECT_EQ(t.getChanStats()[0].mdt_go_stat_chan_num_full, static_cast<uint64_t>(full.load()));
}

// The agent forwards data in order, sends the sync marker once after it came
// out of both queues, and ends when the close marker came out of both.
TEST(MdtSendAgent, MarkerOrder)
{
    mdtChanTable t;
    std::vector<std::string> sent;
    int closes = 0;
    t.streamSendFunc = [&](void *, void *, const MdtChanData &r) -> std::optional<std::string> {
        sent.push_back(r.AdminFlag & kFlagSyncDone ? "SYNC" : r.Data);
        return std::nullopt;
    };
    t.closeFunc = [&](void *) { closes++; };
    auto e = entry(3, 16);
    ASSERT_EQ(t.insertMdtChan(3, e), 0);
    t.sendChanData(3, rec("a"), 0, "dialin");
    t.sendChanData(3, rec("b"), 0, "dialin");
    t.sendChanData(3, rec("", kFlagSyncDone), kFlagSyncDone, "dialin");
    t.sendChanData(3, rec("c"), 0, "dialin");
    t.sendChanData(3, rec("", kFlagClose), kFlagClose, "dialin");
    Cancel c;
    int r = mdtSendAgent(t, &c, nullptr, nullptr, "gnmi", 1, 3, e.rspChan, nullptr, e.srcRspChan, 16);
    EXPECT_EQ(r, kClosedByLib);
    EXPECT_EQ(closes, 1);
    // The source queue holds only the markers, so it may hand them out
    // first; the sync still reaches the stream only after "b".
    EXPECT_EQ(sent, (std::vector<std::string>{"a", "b", "SYNC", "c"}));
    EXPECT_FALSE(t.findMdtChan(3).has_value());
}

// Data queued behind a record goes out in one hand-over, each record but
// the last marked as followed by more; a failed write ends the agent and
// the rest of the batch is not written.
TEST(MdtSendAgent, QueuedDataGoesOutTogether)
{
    mdtChanTable t;
    std::vector<std::pair<std::string, bool>> sent;
    t.streamSendFunc = [&](void *, void *, const MdtChanData &r) -> std::optional<std::string> {
        sent.emplace_back(r.Data, r.More);
        if (r.Data == "bad")
            return std::string("broken pipe");
        return std::nullopt;
    };
    auto e = entry(6, 16);
    ASSERT_EQ(t.insertMdtChan(6, e), 0);
    for (const char *d : {"a", "b", "c", "d"})
        t.sendChanData(6, rec(d), 0, "dialin");
    t.sendChanData(6, rec("", kFlagClose), kFlagClose, "dialin");
    Cancel c;
    EXPECT_EQ(mdtSendAgent(t, &c, nullptr, nullptr, "gnmi", 1, 6, e.rspChan, nullptr, e.srcRspChan, 16),
              kClosedByLib);
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, bool>>{{"a", true}, {"b", true}, {"c", true}, {"d", false}}));

    sent.clear();
    auto f = entry(7, 16);
    ASSERT_EQ(t.insertMdtChan(7, f), 0);
    for (const char *d : {"a", "bad", "c"})
        t.sendChanData(7, rec(d), 0, "dialin");
    Cancel c2;
    EXPECT_EQ(mdtSendAgent(t, &c2, nullptr, nullptr, "gnmi", 1, 7, f.rspChan, nullptr, f.srcRspChan, 16),
              kSendError);
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, bool>>{{"a", true}, {"bad", true}}));

    // More than one batch queued: nothing behind the failed write goes out,
    // in its batch or the next.
    sent.clear();
    auto h = entry(9, 256);
    ASSERT_EQ(t.insertMdtChan(9, h), 0);
    for (int i = 0; i < 200; i++)
        t.sendChanData(9, rec(i == 2 ? "bad" : "x"), 0, "dialin");
    Cancel c3;
    EXPECT_EQ(mdtSendAgent(t, &c3, nullptr, nullptr, "gnmi", 1, 9, h.rspChan, nullptr, h.srcRspChan, 256),
              kSendError);
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, bool>>{{"x", true}, {"x", true}, {"bad", true}}));
}

// The hint stops before the hinted bytes reach 32 KiB: a hinted write of a
// blocking writer would otherwise wait for a flush that never starts.
TEST(MdtSendAgent, HintedBytesStayBelowTheWriteBuffer)
{
    mdtChanTable t;
    std::vector<std::pair<size_t, bool>> sent;
    t.streamSendFunc = [&](void *, void *, const MdtChanData &r) -> std::optional<std::string> {
        sent.emplace_back(r.Data.size(), r.More);
        return std::nullopt;
    };
    auto e = entry(8, 64);
    ASSERT_EQ(t.insertMdtChan(8, e), 0);
    for (size_t n : {12000, 12000, 12000, 40000, 100, 100})
        t.sendChanData(8, MdtChanData{1, std::string(n, 'x'), 0, nullptr}, 0, "dialin");
    t.sendChanData(8, rec("", kFlagClose), kFlagClose, "dialin");
    Cancel c;
    EXPECT_EQ(mdtSendAgent(t, &c, nullptr, nullptr, "gnmi", 1, 8, e.rspChan, nullptr, e.srcRspChan, 64),
              kClosedByLib);
    EXPECT_EQ(sent, (std::vector<std::pair<size_t, bool>>{
                        {12000, true}, {12000, true}, {12000, false}, {40000, false}, {100, true}, {100, false}}));
}

TEST(MdtSendAgent, CancelAndSendError)
{
    mdtChanTable t;
    int closes = 0;
    t.closeFunc = [&](void *) { closes++; };
    t.streamSendFunc = [](void *, void *, const MdtChanData &) -> std::optional<std::string> {
        return std::string("broken pipe");
    };
    auto e = entry(4, 4);
    ASSERT_EQ(t.insertMdtChan(4, e), 0);
    Cancel c;
    std::thread th([&] { c.cancel(); });
    EXPECT_EQ(mdtSendAgent(t, &c, nullptr, nullptr, "gnmi", 1, 4, e.rspChan, nullptr, e.srcRspChan, 4), kCtxDone);
    th.join();
    auto f = entry(5, 4);
    ASSERT_EQ(t.insertMdtChan(5, f), 0);
    t.sendChanData(5, rec("a"), 0, "dialin");
    Cancel c2;
    EXPECT_EQ(mdtSendAgent(t, &c2, nullptr, nullptr, "gnmi", 1, 5, f.rspChan, nullptr, f.srcRspChan, 4),
              kSendError);
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(t.size(), 0u);
}

}  // namespace

#include "gnmi/mdt_dialout_args.h"
#include "mdt_dialout.pb.h"
#include "tunnel.pb.h"

namespace {

TEST(MdtDialoutSchema, Encoding)
{
    struct Case {
        int64_t req;
        std::string data;
        std::string wire;
    } cases[] = {
        {7, std::string("\xaa\xbb", 2), std::string("\x08\x07\x12\x02\xaa\xbb", 6)},
        {7, "", std::string("\x08\x07", 2)},
    };
    for (const Case &c : cases) {
        mdt_dialout::MdtDialoutArgs m;
        m.set_reqid(c.req);
        m.set_data(c.data);
        EXPECT_EQ(m.SerializeAsString(), c.wire);
        mdt_dialout::MdtDialoutArgs back;
        ASSERT_TRUE(back.ParseFromString(c.wire));
        EXPECT_EQ(mdt_dialout::GetReqId(&back), c.req);
        EXPECT_EQ(mdt_dialout::GetData(&back), c.data);
        EXPECT_EQ(mdt_dialout::GetErrors(&back), "");
    }
    EXPECT_EQ(mdt_dialout::GetReqId(nullptr), 0);
    EXPECT_EQ(mdt_dialout::GetData(nullptr), "");
    EXPECT_EQ(mdt_dialout::GetErrors(nullptr), "");
}

// Field numbers and types of the published tunnel schema, seen on the wire.
TEST(TunnelSchema, Encoding)
{
    grpctunnel::Data d;
    d.set_tag(3);
    d.set_data("ab");
    d.set_close(true);
    EXPECT_EQ(d.SerializeAsString(), std::string("\x08\x03\x12\x02" "ab" "\x18\x01", 8));

    grpctunnel::RegisterOp op;
    auto *t = op.mutable_target();
    t->set_op(grpctunnel::Target::ADD);
    t->set_target("r1");
    t->set_target_type(grpctunnel::TargetType_Name(grpctunnel::GNMI_GNOI));
    EXPECT_EQ(op.SerializeAsString(), std::string("\x0a\x11\x08\x01\x1a\x02r1\x22\x09GNMI_GNOI", 19));
    EXPECT_EQ(grpctunnel::GNMI_GNOI, 9339);

    grpctunnel::RegisterOp s;
    s.mutable_session()->set_tag(5);
    s.mutable_session()->set_accept(true);
    EXPECT_EQ(s.SerializeAsString(), std::string("\x12\x04\x08\x05\x10\x01", 6));
}

TEST(DialinConn, LookupsAndPeerlessCalls)
{
    std::string e;
    EXPECT_EQ(StreamConn(nullptr, &e), -1);
    EXPECT_EQ(e, "peer information does not exist in context");
    EXPECT_EQ(tessalDeleteDialinConn(nullptr), "Failed to get peer from context");
    ASSERT_EQ(AddDialinConn("10.0.0.1:5", 9), 0);
    EXPECT_EQ(AddDialinConn("10.0.0.1:5", 10), -1);
    EXPECT_EQ(AddressConn("10.0.0.1:5", &e), 9);
    EXPECT_EQ(DeleteDialinConn("10.0.0.1:5"), 0);
    EXPECT_EQ(AddressConn("10.0.0.1:5", &e), -1);
    EXPECT_EQ(e, "connection of 10.0.0.1:5 does not exist");
}

}  // namespace

// Telemetry traces reach the library's trace with the caller's function
// name and line in front.
TEST(MdtTrace, FunctionAndLineBeforeTheText)
{
    testing::internal::CaptureStdout();
    int line = __LINE__ + 1;
    mdtLogInfo("chan %d of %s", 5, "gnmi");
    mdtLogError("%s", "gone");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("mdt: TestBody:" + std::to_string(line) + " chan 5 of gnmi\n"), std::string::npos) << out;
    EXPECT_NE(out.find("mdt error: TestBody:" + std::to_string(line + 1) + " gone\n"), std::string::npos) << out;
}

// The table's and the connection table's own lines are telemetry traces
// too: they reach the library's trace, not the daemon's.
TEST(MdtTrace, TableLinesGoToTheLibrary)
{
    mdtChanTable t;
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.sendChanData(9, rec("x"), 0, "dialin"), kNoChan);
    EXPECT_EQ(t.deleteMdtChan(9), -1);
    EXPECT_EQ(DeleteDialinConn("10.0.0.9:7"), -1);
    std::string out = testing::internal::GetCapturedStdout();
    struct Want {
        const char *trace, *text;
    } wants[] = {
        {"mdt error: ", " dialin: Can't find chanID 9"},
        {"mdt error: ", " Failed to find mdtChanID 0x9"},
        {"mdt: ", " Not found dialin conn for 10.0.0.9:7"},
    };
    for (const Want &w : wants) {
        size_t at = out.find(w.text);
        ASSERT_NE(at, std::string::npos) << w.text << "\n" << out;
        size_t line = out.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        EXPECT_EQ(out.compare(line, strlen(w.trace), w.trace), 0) << out.substr(line, at - line);
    }
}
