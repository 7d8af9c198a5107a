// Primary election of a device, driven through its task with recording
// streams: who is primary, and which arbitration replies each controller gets.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "p4rt_fixture.h"

using namespace p4rt;
using p4rt_test::FakeStream;

namespace {

p4::v1::Uint128 U(uint64_t high, uint64_t low)
{
    p4::v1::Uint128 u;
    u.set_high(high);
    u.set_low(low);
    return u;
}

// Packet-in i of a test's run, told apart by its payload.
p4::v1::PacketIn numbered(int i)
{
    p4::v1::PacketIn p;
    p.set_payload("p" + std::to_string(i));
    return p;
}

// The payloads of the packet-ins a stream was sent, in order.
template <class S>
std::vector<std::string> payloads(S &stream)
{
    std::vector<std::string> got;
    for (auto &m : stream.Sent())
        if (m.has_packet())
            got.push_back(m.packet().payload());
    return got;
}

// The stream's session made d's primary, with a pipeline that describes
// packet-ins, so that d queues them for it.
::testing::AssertionResult primaryWithPipeline(DeviceRef &d, const std::shared_ptr<P4RTStream> &stream,
                                               SessionRef *sess)
{
    *sess = std::make_shared<P4RTServerSession>(stream);
    if (!d->SessionInsert(*sess, U(0, 10)).second)
        return ::testing::AssertionFailure() << "not primary";
    p4::v1::ForwardingPipelineConfig cfg;
    *cfg.mutable_p4info() = p4rt_test::AclP4Info();
    if (!d->SetForwardingPipelineConfig(cfg, U(0, 10)).ok())
        return ::testing::AssertionFailure() << "pipeline refused";
    return ::testing::AssertionSuccess();
}

struct Ctl {
    std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
    SessionRef sess = std::make_shared<P4RTServerSession>(stream);
};

// The last arbitration reply a controller got: its status code and text.
std::pair<int, std::string> last(Ctl &c)
{
    auto v = c.stream->Sent();
    if (v.empty() || !v.back().has_arbitration())
        return {-1, ""};
    return {v.back().arbitration().status().code(), v.back().arbitration().status().message()};
}

class Election : public ::testing::Test {
protected:
    void SetUp() override
    {
        mgr.Init();
        dev = P4RTServerDevice::NewP4RTServerDevice(1, 0, 0, &mgr);
    }
    void TearDown() override
    {
        dev->Shutdown();
        for (auto &c : ctls)
            c.sess->SetFlag(P4RT_SESSION_F_RX_EXITED);
        EXPECT_TRUE(dev->WaitExited(std::chrono::seconds(20)));
    }
    std::pair<uint32_t, bool> arb(size_t i, OptEId e) { return dev->SessionInsert(ctls[i].sess, e); }
    P4RTP4InfoMgr mgr;
    DeviceRef dev;
    std::vector<Ctl> ctls = std::vector<Ctl>(4);
};

constexpr int OK = 0, ALREADY_EXISTS = 6, NOT_FOUND = 5;

TEST_F(Election, ArbitrationsFiveNineSeven)
{
    struct Step {
        size_t ctl;
        uint64_t id;
        bool primary;
        std::vector<std::pair<int, size_t>> replies;  // expected (last code, count) of ctl 0..2
    } steps[] = {
        {0, 5, true, {{OK, 1}, {-1, 0}, {-1, 0}}},
        {1, 9, true, {{ALREADY_EXISTS, 2}, {OK, 1}, {-1, 0}}},
        {2, 7, false, {{ALREADY_EXISTS, 2}, {OK, 1}, {ALREADY_EXISTS, 1}}},
    };
    for (auto &s : steps) {
        auto [rc, primary] = arb(s.ctl, U(0, s.id));
        ASSERT_EQ(rc, 0u) << s.id;
        EXPECT_EQ(primary, s.primary) << s.id;
        for (size_t c = 0; c < 3; c++) {
            EXPECT_EQ(last(ctls[c]).first, s.replies[c].first) << "after " << s.id << " ctl " << c;
            EXPECT_EQ(ctls[c].stream->Count(), s.replies[c].second) << "after " << s.id << " ctl " << c;
        }
    }
    EXPECT_EQ(last(ctls[2]).second, "Is not primary");
    EXPECT_EQ(last(ctls[1]).second, "Is primary");

    // The primary (9) leaves: 7 is first but below the highest id, so no primary.
    ASSERT_EQ(dev->SessionRemove(ctls[1].sess), 0u);
    EXPECT_EQ(dev->getPrimarySession(), nullptr);
    EXPECT_EQ(last(ctls[0]).first, NOT_FOUND);
    EXPECT_EQ(last(ctls[2]).first, NOT_FOUND);

    // 8 does not win; 9 again does.
    EXPECT_FALSE(arb(3, U(0, 8)).second);
    EXPECT_EQ(dev->SessionRemove(ctls[3].sess), 0u);
    auto [rc, primary] = arb(1, U(0, 9));
    EXPECT_EQ(rc, 0u);
    EXPECT_TRUE(primary);
    EXPECT_EQ(dev->NewPrimary.load(), 3u);
}

TEST_F(Election, EdgeCases)
{
    // A repeated id is refused and leaves the session out of the list.
    EXPECT_EQ(arb(0, U(0, 5)).first, 0u);
    EXPECT_EQ(arb(1, U(0, 5)).first, static_cast<uint32_t>(P4RT_ERROR_ITEM_EXISTS));
    EXPECT_FALSE(ctls[1].sess->GetFlag(P4RT_SESSION_F_IN_LIST));
    // Without an id: after everyone, never primary.
    auto [rc, primary] = arb(2, std::nullopt);
    EXPECT_EQ(rc, 0u);
    EXPECT_FALSE(primary);
    EXPECT_TRUE(ctls[2].sess->GetFlag(P4RT_SESSION_F_NO_ELECTION_ID));
    EXPECT_EQ(last(ctls[2]).first, ALREADY_EXISTS);
    // 128-bit order: high 1 low 0 beats high 0 low max.
    EXPECT_TRUE(arb(3, U(0, UINT64_MAX)).second);
    EXPECT_TRUE(arb(1, U(1, 0)).second);
    EXPECT_GT(EIdCompare(U(1, 0), U(0, UINT64_MAX)), 0);
    // Re-arbitrating with a higher id moves the session up.
    EXPECT_TRUE(arb(0, U(2, 0)).second);
    EXPECT_EQ(dev->getPrimarySession(), ctls[0].sess);
}

TEST_F(Election, NoIdAloneIsNotPrimary)
{
    auto [rc, primary] = arb(0, std::nullopt);
    EXPECT_EQ(rc, 0u);
    EXPECT_FALSE(primary);
    EXPECT_EQ(last(ctls[0]).first, NOT_FOUND);
    EXPECT_EQ(ctls[0].sess->TxMsgResp.load(), 1u);
}

// A refused pipeline leaves the one in force and counts as a config error;
// a table naming an action the P4Info does not define is refused.
TEST_F(Election, RefusedPipelineKeepsThePrevious)
{
    ASSERT_TRUE(arb(0, U(0, 5)).second);
    p4::v1::ForwardingPipelineConfig good;
    *good.mutable_p4info() = p4rt_test::AclP4Info();
    good.mutable_cookie()->set_cookie(7);
    ASSERT_TRUE(dev->SetForwardingPipelineConfig(good, U(0, 5)).ok());
    p4::v1::ForwardingPipelineConfig bad = good;
    bad.mutable_p4info()->mutable_tables(0)->add_action_refs()->set_id(16777999);
    bad.mutable_cookie()->set_cookie(8);
    grpc::Status st = dev->SetForwardingPipelineConfig(bad, U(0, 5));
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(st.error_message(), "ActionRef Id Not Found");
    EXPECT_EQ(dev->ConfigErrCnt.load(), 1u);
    EXPECT_EQ(dev->ConfigCnt.load(), 1u);
    p4::v1::GetForwardingPipelineConfigResponse resp;
    ASSERT_TRUE(dev->GetForwardingPipelineConfig(0, &resp).ok());
    EXPECT_EQ(resp.config().cookie().cookie(), 7u);
    EXPECT_EQ(resp.config().p4info().tables(0).action_refs_size(), good.p4info().tables(0).action_refs_size());
}

TEST_F(Election, FailedReplyLeavesSessionOut)
{
    ctls[0].stream->fail = true;
    EXPECT_EQ(arb(0, U(0, 5)).first, static_cast<uint32_t>(P4RT_ERROR_TX_SEND));
    EXPECT_TRUE(ctls[0].sess->GetFlag(P4RT_SESSION_F_TX_ERROR));
    EXPECT_FALSE(ctls[0].sess->GetFlag(P4RT_SESSION_F_IN_LIST));
}

// Holds packet-ins until opened; the packet-in numbered failAt (from 0) and
// all after it fail.
class GatedStream : public FakeStream {
public:
    bool Send(const p4::v1::StreamMessageResponse &m, std::string *err) override
    {
        if (m.has_packet()) {
            std::unique_lock<std::mutex> lk(gate_mu);
            gate_cv.wait(lk, [&] { return open; });
            if (pkts++ >= failAt) {
                *err = "gated failure";
                return false;
            }
        }
        return FakeStream::Send(m, err);
    }
    void Open(int fail_at)
    {
        std::lock_guard<std::mutex> g(gate_mu);
        failAt = fail_at;
        open = true;
        gate_cv.notify_all();
    }
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool open = false;
    int pkts = 0, failAt = 0;
};

template <class F>
bool waitFor(F f)
{
    for (int i = 0; i < 2000 && !f(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return f();
}

// Packets queued behind a busy send go out as one run: in queue order up to
// the failed send, which takes the primary out; with no primary left, the
// rest of the run is drained, not sent.
TEST_F(Election, PacketRunStopsAtFailedSend)
{
    auto stream = std::make_shared<GatedStream>();
    SessionRef sess;
    ASSERT_TRUE(primaryWithPipeline(dev, stream, &sess));
    ASSERT_EQ(dev->PacketTxInsert(numbered(0), {17, 4}), 0u);
    ASSERT_TRUE(waitFor([&] { return dev->QSize.load() == 0; }));  // p0 is held in its send
    for (int i = 1; i <= 10; i++)
        ASSERT_EQ(dev->PacketTxInsert(numbered(i), {17, 4}), 0u);
    stream->Open(4);
    ASSERT_TRUE(waitFor([&] { return dev->QDrained.load() == 7 && dev->QSize.load() == 0; }));
    EXPECT_EQ(payloads(*stream), (std::vector<std::string>{"p0", "p1", "p2", "p3"}));
    EXPECT_EQ(sess->TxPrimaryPkts.load(), 5u);
    EXPECT_EQ(sess->TxPrimaryErrorPkts.load(), 1u);
    EXPECT_EQ(dev->TxPrimaryPkts.load(), 4u);
    EXPECT_EQ(dev->QRemoved.load(), 4u);
    EXPECT_EQ(dev->TxPrimaryErrorPkts.load(), 1u);
    EXPECT_TRUE(sess->GetFlag(P4RT_SESSION_F_TX_ERROR));
    EXPECT_FALSE(sess->GetFlag(P4RT_SESSION_F_IN_LIST));
    EXPECT_EQ(dev->getPrimarySession(), nullptr);
    sess->SetFlag(P4RT_SESSION_F_RX_EXITED);
}

// Takes runs of packet-ins without waiting and writes them on a thread of
// its own once opened, in order; the packet-in numbered failAt (from 0) and
// every one after it fail.
class PipeStream : public FakeStream {
public:
    ~PipeStream() override
    {
        Open(1 << 30);
        {
            std::lock_guard<std::mutex> g(pmu);
            quit = true;
            pcv.notify_all();
        }
        worker.join();
    }
    uint64_t Post(std::vector<MsgPtr> ms, std::function<void()> done) override
    {
        std::lock_guard<std::mutex> g(pmu);
        runs.push_back({std::move(ms), std::move(done)});
        pcv.notify_all();
        return runs.size();
    }
    size_t Reap(uint64_t id, std::string *err, std::vector<MsgPtr> *back) override
    {
        std::unique_lock<std::mutex> lk(pmu);
        Run &r = runs[id - 1];
        pcv.wait(lk, [&] { return r.done; });
        if (r.written < r.ms.size())
            *err = "piped failure";
        if (back)
            *back = std::move(r.ms);
        return r.written;
    }
    void Open(int fail_at)
    {
        std::lock_guard<std::mutex> g(pmu);
        failAt = fail_at;
        open = true;
        pcv.notify_all();
    }
    size_t Posted()
    {
        std::lock_guard<std::mutex> g(pmu);
        return runs.size();
    }

private:
    struct Run {
        std::vector<MsgPtr> ms;
        std::function<void()> cb;
        size_t written = 0;
        bool done = false;
    };
    void work()
    {
        std::unique_lock<std::mutex> lk(pmu);
        for (size_t next = 0;; next++) {
            pcv.wait(lk, [&] { return quit || (open && next < runs.size()); });
            if (next >= runs.size())
                return;
            Run &r = runs[next];
            for (const MsgPtr &m : r.ms) {
                if (pkts >= failAt)
                    break;
                pkts++;
                std::string e;
                FakeStream::Send(*m, &e);
                r.written++;
            }
            if (r.written < r.ms.size())
                failAt = 0;  // nothing is written after a failure
            r.done = true;
            pcv.notify_all();
            auto cb = std::move(r.cb);
            lk.unlock();
            if (cb)
                cb();
            lk.lock();
        }
    }
    std::mutex pmu;
    std::condition_variable pcv;
    std::deque<Run> runs;
    bool open = false, quit = false;
    int pkts = 0, failAt = 0;
    std::thread worker{[this] { work(); }};
};

// Packets leave the queue's count as the task takes them, runs in flight or
// not; a failed send takes the primary out, and what was not sent of its
// run and of every run behind it is drained in order, counted as if sent
// one at a time.
TEST_F(Election, QueuedRunsHandOverAtFailedSend)
{
    struct Case {
        int failAt;
        size_t sent;
    } cases[] = {{0, 0}, {4, 4}, {11, 11}};
    for (const Case &c : cases) {
        P4RTP4InfoMgr m;
        m.Init();
        DeviceRef d = P4RTServerDevice::NewP4RTServerDevice(9, 0, 3, &m);
        auto stream = std::make_shared<PipeStream>();
        SessionRef sess;
        ASSERT_TRUE(primaryWithPipeline(d, stream, &sess));
        for (int i = 0; i <= 10; i++) {
            ASSERT_EQ(d->PacketTxInsert(numbered(i), {17, 4}), 0u);
            // One at a time, so that several runs are in flight.
            ASSERT_TRUE(waitFor([&] { return stream->Posted() >= std::min<size_t>(i + 1, 3); }));
        }
        // The three runs in flight took p0-p2; p3-p10 wait in the queue.
        ASSERT_TRUE(waitFor([&] { return d->QSize.load() == 8; })) << d->QSize.load();
        stream->Open(c.failAt);
        size_t drained = 11 - c.sent;
        ASSERT_TRUE(waitFor([&] { return d->QDrained.load() == drained && d->QSize.load() == 0 &&
                                         d->QRemoved.load() == c.sent; }))
            << c.failAt;
        std::vector<std::string> want;
        for (size_t i = 0; i < c.sent; i++)
            want.push_back("p" + std::to_string(i));
        EXPECT_EQ(payloads(*stream), want) << c.failAt;
        bool failed = c.sent < 11;
        EXPECT_EQ(sess->TxPrimaryPkts.load(), c.sent + failed) << c.failAt;
        EXPECT_EQ(sess->TxPrimaryErrorPkts.load(), failed ? 1u : 0u) << c.failAt;
        EXPECT_EQ(d->TxPrimaryPkts.load(), c.sent) << c.failAt;
        EXPECT_EQ(d->TxPrimaryErrorPkts.load(), failed ? 1u : 0u) << c.failAt;
        EXPECT_EQ(sess->GetFlag(P4RT_SESSION_F_IN_LIST), !failed) << c.failAt;
        EXPECT_EQ(d->getPrimarySession() == sess, !failed) << c.failAt;
        d->Shutdown();
        sess->SetFlag(P4RT_SESSION_F_RX_EXITED);
        EXPECT_TRUE(d->WaitExited(std::chrono::seconds(20)));
    }
}

// A stalled primary holds the runs in flight out of the queue: the queue
// still takes its full capacity behind them and refuses the next punt;
// once the stream writes again, every packet taken goes out in order.
TEST_F(Election, QueueRefillsBehindRunsInFlight)
{
    auto stream = std::make_shared<PipeStream>();
    SessionRef sess;
    ASSERT_TRUE(primaryWithPipeline(dev, stream, &sess));
    const int inFlight = static_cast<int>(P4RTServerDevice::kRunsInFlight);
    for (int i = 0; i < inFlight; i++) {
        ASSERT_EQ(dev->PacketTxInsert(numbered(i), {17, 4}), 0u);
        ASSERT_TRUE(waitFor([&] { return stream->Posted() == static_cast<size_t>(i + 1); }));
    }
    EXPECT_EQ(dev->QSize.load(), 0);
    const int total = inFlight + P4RTServerDevice::kPktQCap;
    for (int i = inFlight; i < total; i++)
        ASSERT_EQ(dev->PacketTxInsert(numbered(i), {17, 4}), 0u) << i;
    EXPECT_EQ(dev->PacketTxInsert(numbered(total), {17, 4}), static_cast<uint32_t>(P4RT_ERROR_Q_FULL));
    EXPECT_EQ(dev->QSize.load(), P4RTServerDevice::kPktQCap);
    EXPECT_EQ(dev->QFull.load(), 1u);
    stream->Open(1 << 30);
    ASSERT_TRUE(waitFor([&] { return dev->QRemoved.load() == static_cast<uint64_t>(total); }));
    EXPECT_EQ(dev->QSize.load(), 0);
    std::vector<std::string> want;
    for (int i = 0; i < total; i++)
        want.push_back("p" + std::to_string(i));
    EXPECT_EQ(payloads(*stream), want);
    sess->SetFlag(P4RT_SESSION_F_RX_EXITED);
}

TEST(ElectionShutdown, ClosesSessionsAndRefusesInserts)
{
    P4RTP4InfoMgr mgr;
    mgr.Init();
    DeviceRef dev = P4RTServerDevice::NewP4RTServerDevice(2, 0, 1, &mgr);
    Ctl a;
    ASSERT_EQ(dev->SessionInsert(a.sess, U(0, 1)).first, 0u);
    dev->Shutdown();
    EXPECT_EQ(dev->SessionInsert(a.sess, U(0, 2)).first, static_cast<uint32_t>(P4RT_ERROR_DEVICE_SHUTDOWN));
    // The drain ends once the session's stream is ended by the server.
    EXPECT_TRUE(dev->WaitExited(std::chrono::seconds(20)));
    EXPECT_TRUE(a.stream->cancelled);
    auto v = a.stream->Sent();
    ASSERT_EQ(v.size(), 2u);
    ASSERT_TRUE(v[1].has_error());
    EXPECT_EQ(v[1].error().canonical_code(), 1);
    EXPECT_EQ(v[1].error().code(), 14);
    EXPECT_EQ(v[1].error().message(), "Server Closing Session");
}

}  // namespace
