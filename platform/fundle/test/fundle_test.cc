// The bulk download between a producer and real consumer connections: the
// group a hello gets, data and acks, the limit of unacked buffers and the
// resume, a child's merge, a leave and the obituary command. A forked
// process is a consumer of its own.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "fundle.h"
#include "fundle_sock.h"
#include "tessa_test.h"

namespace {
struct Event {
    uint32_t slot;
    uint32_t a, b, c, d;
};
std::mutex g_mu;
std::vector<Event> g_events;

int record(uint32_t slot, const void *p)
{
    Event e{slot, 0, 0, 0, 0};
    switch (slot) {
    case FUNDLE_CB_NEW_UG: {
        auto *x = static_cast<const t_producer_cb_params *>(p);
        e = {slot, x->ug_id, x->ug_type, x->parent_id, x->flags};
        break;
    }
    case FUNDLE_CB_FLUSH_DONE: {
        auto *x = static_cast<const t_producer_flush_params *>(p);
        e = {slot, x->ug_id, x->other_ug_id, x->post_inherit, 0};
        break;
    }
    case FUNDLE_CB_RESUME: {
        auto *x = static_cast<const t_producer_resume_params *>(p);
        e = {slot, x->count, x->ug_ids[0], 0, 0};
        break;
    }
    case FUNDLE_CB_LEAVE: {
        auto *x = static_cast<const t_producer_leave_params *>(p);
        e = {slot, x->node_id, x->node_death, 0, 0};
        break;
    }
    case FUNDLE_CB_DELETE_UG:
    case FUNDLE_CB_RESET_UG:
        e = {slot, static_cast<const t_producer_ug_params *>(p)->ug_id, 0, 0, 0};
        break;
    default:
        break;
    }
    std::lock_guard<std::mutex> l(g_mu);
    g_events.push_back(e);
    return 0;
}

template <uint32_t S>
int cb(const void *p)
{
    return record(S, p);
}

// Runs queued control messages until one of the slot arrives.
bool next_event(uint32_t slot, Event *out)
{
    return tessa_test::wait_for([&] {
        while (fundle_ctrl_msg_t *m = fundle_dequeue_msg_to_producer())
            process_fundles_ctrl_msg(m);
        std::lock_guard<std::mutex> l(g_mu);
        for (size_t i = 0; i < g_events.size(); i++)
            if (g_events[i].slot == slot) {
                *out = g_events[i];
                g_events.erase(g_events.begin() + (long)i);
                return true;
            }
        return false;
    });
}

class Fundle : public ::testing::Test {
protected:
    tessa_test::TempRoot root;
    void SetUp() override
    {
        g_events.clear();
        fundle_producer_cfg_t cfg{};
        cfg.service_index = 3;
        cfg.source = "/dev/ip/coprin6";
        cfg.cbs[FUNDLE_CB_NEW_UG] = cb<FUNDLE_CB_NEW_UG>;
        cfg.cbs[FUNDLE_CB_DELETE_UG] = cb<FUNDLE_CB_DELETE_UG>;
        cfg.cbs[FUNDLE_CB_FLUSH_DONE] = cb<FUNDLE_CB_FLUSH_DONE>;
        cfg.cbs[FUNDLE_CB_RESUME] = cb<FUNDLE_CB_RESUME>;
        cfg.cbs[FUNDLE_CB_LEAVE] = cb<FUNDLE_CB_LEAVE>;
        cfg.cbs[FUNDLE_CB_OBITUARY] = cb<FUNDLE_CB_OBITUARY>;
        cfg.cbs[FUNDLE_CB_RESET_UG] = cb<FUNDLE_CB_RESET_UG>;
        ASSERT_EQ(producer_bstate_init(&cfg), 0);
        ASSERT_EQ(init_fundle_transport_interfaces(), 0);
        ASSERT_EQ(producer_init_fundles(), 0);
    }
    void TearDown() override
    {
        // The writer is stopped by now: no call of the hold is under way.
        terminate_producer_fundle();
        fundle_producer_writer_test_point = nullptr;
    }

    static int send(uint32_t ug, const char *text, bool more = false)
    {
        uint8_t *buf;
        uint32_t hdr;
        if (producer_get_free_data_buf_desc(ug, 0xc000, &buf, &hdr) != 0)
            return -1;
        size_t n = strlen(text);
        memcpy(buf + hdr, text, n);
        fundle_producer_set_fundle_header(ug, 0xe0800000u, 2, buf);
        return more ? producer_data_send_more(ug, (uint32_t)n, buf) : producer_data_send(ug, (uint32_t)n, buf);
    }
};

const uint32_t k_ranges[1][2] = {{0xe0800000u, 0xe0800000u}};
}  // namespace

TEST_F(Fundle, ConsumerProcessGetsDataAndItsAcksFreeBuffers)
{
    pid_t pid = fork();
    if (pid == 0) {
        fundle_consumer_t *c = fundle_consumer_open(3, 0x100, 1, k_ranges);
        if (!c)
            _exit(2);
        std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
        for (int i = 1; i <= 6; i++) {
            fundle_data_t d;
            if (fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000) != 1 || d.seq != (uint32_t)i ||
                d.len != 5 || memcmp(d.payload, "route", 5) != 0 || d.tableid != 0xe0800000u || d.priority != 2)
                _exit(3);
            if (fundle_consumer_ack(c, d.ug_id, d.seq) != 0)
                _exit(4);
        }
        fundle_data_t bye;
        if (fundle_consumer_recv(c, buf.data(), buf.size(), &bye, 30000) != 1 || bye.seq != 7)
            _exit(5);
        fundle_consumer_close(c);
        _exit(0);
    }
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    uint32_t ug = e.a;
    EXPECT_EQ(e.b, 1u) << "a first consumer gets an ordinary group";
    for (int i = 0; i < 6; i++) {
        ASSERT_TRUE(tessa_test::wait_for([&] { return send(ug, "route") == 0; }));
    }
    ASSERT_TRUE(tessa_test::wait_for([&] { return fundle_producer_acked_seq(ug) == 6; }));
    ASSERT_EQ(send(ug, "bye"), 0);
    int st = 0;
    bool ended = tessa_test::wait_for([&] { return waitpid(pid, &st, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    ASSERT_TRUE(ended) << "the consumer process did not end";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    ASSERT_TRUE(next_event(FUNDLE_CB_LEAVE, &e));
    EXPECT_EQ(e.a, 0x100u);
    EXPECT_EQ(e.b, 1u) << "a closed consumer is a node death";
    ASSERT_TRUE(next_event(FUNDLE_CB_DELETE_UG, &e));
    EXPECT_EQ(e.a, ug);
}

// The sender fills its next buffer while the last ones are still being
// written: each buffer handed in goes out whole, as it was filled, and in
// the order handed in, though the sender never waited for one.
TEST_F(Fundle, BuffersHandedInBackToBackGoOutWholeAndInOrder)
{
    fundle_consumer_t *c = fundle_consumer_open(3, 0x100, 1, k_ranges);
    ASSERT_TRUE(c);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    uint32_t ug = e.a;
    const std::string big(0xc000, 'r');
    auto text = [&](uint32_t i) { return std::to_string(i) + (i % 2 ? big.substr(0, 0xc000 - 8) : "-short"); };
    for (uint32_t i = 1; i <= FUNDLE_MAX_UNACKED; i++)
        ASSERT_EQ(send(ug, text(i).c_str()), 0);
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    for (uint32_t i = 1; i <= FUNDLE_MAX_UNACKED; i++) {
        fundle_data_t d;
        ASSERT_EQ(fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000), 1);
        EXPECT_EQ(d.seq, i);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(d.payload), d.len), text(i)) << "buffer " << i;
    }
    fundle_consumer_close(c);
}

// A sender that says more follows may leave the writer asleep for one
// buffer: it goes out, in its order, with the next send or at the sender's
// wake-up call, whichever comes first.
TEST_F(Fundle, BufferHandedInWithMoreToFollowGoesWithTheNextSendOrTheWake)
{
    fundle_consumer_t *c = fundle_consumer_open(3, 0x100, 1, k_ranges);
    ASSERT_TRUE(c);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    uint32_t ug = e.a;
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    uint32_t seq = 0;
    auto expect = [&](const char *text) {
        fundle_data_t d;
        ASSERT_EQ(fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000), 1) << text;
        EXPECT_EQ(d.seq, ++seq);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(d.payload), d.len), text);
        ASSERT_EQ(fundle_consumer_ack(c, d.ug_id, d.seq), 0);
    };
    // Each step's buffers are all read before the next step sends, so the
    // writer is asleep with nothing queued at each first send.
    struct step {
        std::vector<std::pair<const char *, bool>> sends;  // text, more to follow
        bool wake;
    };
    const step steps[] = {
        {{{"alone", true}}, true},
        {{{"first", true}, {"second", false}}, false},
        {{{"one", true}, {"two", true}, {"three", true}}, true},
        {{{"last", true}, {"after", true}}, true},
    };
    for (const step &s : steps) {
        for (const auto &[text, more] : s.sends)
            ASSERT_EQ(send(ug, text, more), 0);
        if (s.wake)
            producer_data_wake();
        for (const auto &[text, more] : s.sends)
            expect(text);
    }
    producer_data_wake();  // nothing owed: no buffer, no harm
    fundle_consumer_close(c);
}

namespace {
// The producer's writer, held before it takes its next queued buffer
// until the test lets it go.
struct WriterHold {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, released = false;
} g_hold;

void hold_writer(const char *)
{
    std::unique_lock<std::mutex> l(g_hold.mu);
    if (g_hold.released)
        return;
    g_hold.held = true;
    g_hold.cv.notify_all();
    g_hold.cv.wait(l, [] { return g_hold.released; });
}

// This process's open descriptors.
std::set<int> open_fds()
{
    std::set<int> fds;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                fds.insert(atoi(e->d_name));
        closedir(d);
    }
    return fds;
}
}  // namespace

// A consumer that closes while a buffer for it still waits to be written
// gets none of it, and neither does a socket given its number since: the
// writer is held with the buffer queued while the consumer closes and its
// numbers are taken again, then let go; a second group's buffer, queued
// behind, says when the first was written.
TEST_F(Fundle, BuffersWaitingForAClosedConsumerNeverReachTheSocketGivenItsNumber)
{
    const uint32_t other[1][2] = {{0xe0800001u, 0xe0800001u}};
    fundle_consumer_t *keep = fundle_consumer_open(3, 0x101, 1, other);
    ASSERT_TRUE(keep);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    const uint32_t kept_ug = e.a;
    // The closing consumer's numbers: its own end, and the producer's.
    const std::set<int> before = open_fds();
    fundle_consumer_t *gone = fundle_consumer_open(3, 0x100, 1, k_ranges);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    const uint32_t gone_ug = e.a;
    std::vector<int> numbers;
    for (int fd : open_fds())
        if (!before.count(fd))
            numbers.push_back(fd);
    ASSERT_EQ(numbers.size(), 2u) << "the consumer's and the producer's ends";

    fundle_producer_writer_test_point = hold_writer;
    ASSERT_EQ(send(gone_ug, "route"), 0);
    {
        std::unique_lock<std::mutex> l(g_hold.mu);
        ASSERT_TRUE(g_hold.cv.wait_for(l, std::chrono::seconds(30), [] { return g_hold.held; }));
    }
    fundle_consumer_close(gone);
    ASSERT_TRUE(next_event(FUNDLE_CB_LEAVE, &e));
    EXPECT_EQ(e.a, 0x100u);
    // Both numbers again, each a socket whose peer would show what reached it.
    std::vector<std::array<int, 2>> pairs;
    for (int fd : numbers) {
        std::array<int, 2> sv;
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv.data()), 0);
        // Moved up first: the pair itself may have taken one of the numbers.
        const int end = fcntl(sv[0], F_DUPFD_CLOEXEC, 256), peer = fcntl(sv[1], F_DUPFD_CLOEXEC, 256);
        close(sv[0]);
        close(sv[1]);
        ASSERT_GE(end, 0);
        ASSERT_GE(peer, 0);
        ASSERT_EQ(dup2(end, fd), fd);
        close(end);
        pairs.push_back({fd, peer});
    }
    ASSERT_EQ(send(kept_ug, "after"), 0);
    {
        std::lock_guard<std::mutex> l(g_hold.mu);
        g_hold.released = true;
    }
    g_hold.cv.notify_all();
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    ASSERT_EQ(fundle_consumer_recv(keep, buf.data(), buf.size(), &d, 30000), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d.payload), d.len), "after");
    for (const auto &p : pairs) {
        char x;
        EXPECT_EQ(recv(p[1], &x, 1, MSG_DONTWAIT), -1) << "a buffer reached the socket now numbered " << p[0];
        close(p[0]);
        close(p[1]);
    }
    fundle_consumer_close(keep);
}

TEST_F(Fundle, BufferPastTheUnackedLimitIsRefusedUntilAnAckResumesTheGroup)
{
    fundle_consumer_t *c = fundle_consumer_open(3, 0x100, 1, k_ranges);
    ASSERT_TRUE(c);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    uint32_t ug = e.a;
    for (uint32_t i = 0; i < FUNDLE_MAX_UNACKED; i++)
        ASSERT_EQ(send(ug, "x"), 0);
    EXPECT_EQ(send(ug, "x"), -1);
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    ASSERT_EQ(fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000), 1);
    ASSERT_EQ(fundle_consumer_ack(c, ug, d.seq), 0);
    ASSERT_TRUE(next_event(FUNDLE_CB_RESUME, &e));
    EXPECT_EQ(e.a, 1u);
    EXPECT_EQ(e.b, ug);
    EXPECT_EQ(send(ug, "x"), 0);
    fundle_consumer_close(c);
}

// A consumer's refusals of a buffer's routes, sent before its ack, are
// kept by the group for the buffers up to a sequence and since a time; a
// refusal of a buffer never sent, or of another group, is dropped.
TEST_F(Fundle, RefusalsBeforeAnAckAreKeptForTheirTableAndBuffer)
{
    fundle_consumer_t *c = fundle_consumer_open(3, 0x100, 1, k_ranges);
    ASSERT_TRUE(c);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    uint32_t ug = e.a;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t before = (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
    ASSERT_EQ(send(ug, "x"), 0);
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    ASSERT_EQ(fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000), 1);
    const uint8_t p[16] = {198, 51, 100, 0};
    const std::string long_why(400, 'w');
    ASSERT_EQ(fundle_consumer_refused(c, ug, d.seq, 0xe0000000u, 24, p, "an MPLS label push"), 0);
    ASSERT_EQ(fundle_consumer_refused(c, ug, d.seq, 0xe0000001u, 24, p, long_why.c_str()), 0);
    ASSERT_EQ(fundle_consumer_refused(c, ug, d.seq + 5, 0xe0000000u, 24, p, "not sent yet"), 0);
    ASSERT_EQ(fundle_consumer_refused(c, ug + 7, d.seq, 0xe0000000u, 24, p, "not its group"), 0);
    // Not routes: an SRv6 locator and SID, told apart by their object.
    const uint8_t sid[16] = {0xfc, 0xcc, 0xcc, 0x00, 0xe0};
    ASSERT_EQ(fundle_consumer_refused_object(c, ug, d.seq, 0xe0800000u, FUNDLE_REFUSED_SRV6_LOCATOR, 48, sid, "loc"), 0);
    ASSERT_EQ(fundle_consumer_refused_object(c, ug, d.seq, 0xe0800000u, FUNDLE_REFUSED_SRV6_SID, 48, sid, "sid"), 0);
    EXPECT_EQ(fundle_consumer_refused_object(c, ug, d.seq, 0xe0800000u, 3, 48, sid, "unknown object"), -1);
    ASSERT_EQ(fundle_consumer_ack(c, ug, d.seq), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return fundle_producer_acked_seq(ug) == d.seq; }));
    fundle_refusal_t got[4];
    int more = 0;
    ASSERT_EQ(fundle_producer_refusals(ug, 0xe0000000u, before, d.seq, got, 4, &more), 1u);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(got[0].prefix_len, 24);
    EXPECT_EQ(got[0].prefix[2], 100);
    EXPECT_STREQ(got[0].why, "an MPLS label push");
    EXPECT_EQ(got[0].object, FUNDLE_REFUSED_ROUTE);
    ASSERT_EQ(fundle_producer_refusals(ug, 0xe0800000u, before, d.seq, got, 4, &more), 2u);
    EXPECT_EQ(got[0].object, FUNDLE_REFUSED_SRV6_LOCATOR);
    EXPECT_STREQ(got[0].why, "loc");
    EXPECT_EQ(got[1].object, FUNDLE_REFUSED_SRV6_SID);
    EXPECT_EQ(got[1].prefix_len, 48);
    EXPECT_EQ(memcmp(got[1].prefix, sid, 16), 0);
    ASSERT_EQ(fundle_producer_refusals(ug, 0xe0000001u, before, d.seq, got, 4, &more), 1u);
    EXPECT_EQ(strlen(got[0].why), FUNDLE_REFUSAL_TEXT_MAX) << "cut to the bound";
    EXPECT_EQ(fundle_producer_refusals(ug, 0xe0000000u, before, d.seq - 1, got, 4, &more), 0u) << "a later buffer's";
    EXPECT_EQ(fundle_producer_refusals(ug, 0xe0000000u, UINT64_MAX, d.seq, got, 4, &more), 0u) << "from before";
    ASSERT_EQ(fundle_producer_refusals(ug, 0xe0000000u, before, d.seq, got, 0, &more), 0u);
    EXPECT_EQ(more, 1) << "more than asked for";
    fundle_consumer_close(c);
}

// A route refused, then installed by a later buffer or after a next-hop
// change: the consumer takes the refusal back, and no cookie answered
// later names it; a refusal after the take-back stands.
TEST_F(Fundle, ARefusalTakenBackIsNoLongerKept)
{
    fundle_consumer_t *c = fundle_consumer_open(3, 0x100, 1, k_ranges);
    ASSERT_TRUE(c);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    uint32_t ug = e.a;
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    const uint8_t p[16] = {198, 51, 100, 0}, q[16] = {203, 0, 113, 0};
    ASSERT_EQ(send(ug, "x"), 0);
    ASSERT_EQ(fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000), 1);
    const uint32_t first = d.seq;
    ASSERT_EQ(fundle_consumer_refused(c, ug, first, 0xe0000000u, 24, p, "no next hop"), 0);
    ASSERT_EQ(fundle_consumer_refused(c, ug, first, 0xe0000000u, 24, q, "no next hop"), 0);
    ASSERT_EQ(fundle_consumer_ack(c, ug, first), 0);
    ASSERT_EQ(send(ug, "y"), 0);
    ASSERT_EQ(fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000), 1);
    ASSERT_EQ(fundle_consumer_installed_object(c, ug, d.seq, 0xe0000000u, FUNDLE_REFUSED_ROUTE, 24, p), 0);
    ASSERT_EQ(fundle_consumer_installed_object(c, ug, d.seq, 0xe0000001u, FUNDLE_REFUSED_ROUTE, 24, q), 0)
        << "another table's";
    ASSERT_EQ(fundle_consumer_refused(c, ug, d.seq, 0xe0000000u, 24, p, "refused again"), 0);
    EXPECT_EQ(fundle_consumer_installed_object(c, ug, d.seq, 0xe0000000u, 3, 24, p), -1);
    ASSERT_EQ(fundle_consumer_ack(c, ug, d.seq), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return fundle_producer_acked_seq(ug) == d.seq; }));
    fundle_refusal_t got[4];
    int more = 0;
    ASSERT_EQ(fundle_producer_refusals(ug, 0xe0000000u, 0, d.seq, got, 4, &more), 2u);
    EXPECT_EQ(got[0].prefix[0], 203) << "the one not taken back";
    EXPECT_EQ(got[1].prefix[0], 198);
    EXPECT_STREQ(got[1].why, "refused again");
    EXPECT_EQ(got[1].seq, d.seq);
    fundle_consumer_close(c);
}

namespace {
// Route i of 10.0.0.0/8, a /32.
std::array<uint8_t, 16> host_route(uint32_t i)
{
    return {10, (uint8_t)(i >> 16), (uint8_t)(i >> 8), (uint8_t)i};
}
}  // namespace

// A gathering consumer's refusals wait for its ack, then count, every one,
// in their order; one after the ack waits for the next send or a flush.
TEST_F(Fundle, GatheredRefusalsGoWithTheAckInOrder)
{
    fundle_consumer_t *c = fundle_consumer_open(3, 0x100, 1, k_ranges);
    ASSERT_TRUE(c);
    fundle_consumer_gather(c, 1);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    const uint32_t ug = e.a, t = 0xe0000000u;
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    ASSERT_EQ(send(ug, "x"), 0);
    ASSERT_EQ(fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000), 1);
    // More than one packet holds, a long reason among them.
    const uint32_t n = 2 * FUNDLE_REFUSALS_PER_PACKET + 5;
    const std::string long_why(FUNDLE_REFUSAL_TEXT_MAX, 'w');
    for (uint32_t i = 0; i < n; i++) {
        const char *why = i % 7 ? "a label push" : long_why.c_str();
        ASSERT_EQ(fundle_consumer_refused(c, ug, d.seq, t, 32, host_route(i).data(), why), 0);
    }
    ASSERT_EQ(fundle_consumer_installed_object(c, ug, d.seq, t, FUNDLE_REFUSED_ROUTE, 32, host_route(3).data()), 0);
    ASSERT_EQ(fundle_consumer_ack(c, ug, d.seq), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return fundle_producer_acked_seq(ug) == d.seq; }));
    std::vector<fundle_refusal_t> got(n + 1);
    int more = 1;
    ASSERT_EQ(fundle_producer_refusals(ug, t, 0, d.seq, got.data(), got.size(), &more), n - 1);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(got[3].prefix[3], 4) << "route 3 taken back";
    EXPECT_EQ(got[n - 2].prefix[2], (uint8_t)((n - 1) >> 8));
    EXPECT_EQ(got[n - 2].prefix[3], (uint8_t)(n - 1));
    EXPECT_EQ(strlen(got[6].why), FUNDLE_REFUSAL_TEXT_MAX);
    ASSERT_EQ(fundle_consumer_refused(c, ug, d.seq, t, 32, host_route(n).data(), "late"), 0);
    EXPECT_EQ(fundle_producer_refusals(ug, t, 0, d.seq, got.data(), got.size(), &more), n - 1) << "still queued";
    ASSERT_EQ(fundle_consumer_flush(c), 0);
    EXPECT_TRUE(tessa_test::wait_for(
        [&] { return fundle_producer_refusals(ug, t, 0, d.seq, got.data(), got.size(), &more) == n; }));
    fundle_consumer_close(c);
}

// More refusals than a group keeps: those let go make the table's answers
// not whole ("more") until each is taken back or refused again after, and
// refused again only for an answer that names the later refusal. Another
// table's answers stay whole.
TEST_F(Fundle, RefusalsLetGoOfTheKeptStandUntilTakenBackOrRefusedAgain)
{
    fundle_consumer_t *c = fundle_consumer_open(3, 0x100, 1, k_ranges);
    ASSERT_TRUE(c);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    const uint32_t ug = e.a;
    const uint32_t t = 0xe0000000u, other = 0xe0000001u;
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    auto next_buffer = [&] {
        EXPECT_EQ(send(ug, "x"), 0);
        EXPECT_EQ(fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000), 1);
        return d.seq;
    };
    auto acked = [&] {
        ASSERT_EQ(fundle_consumer_ack(c, ug, d.seq), 0);
        ASSERT_TRUE(tessa_test::wait_for([&] { return fundle_producer_acked_seq(ug) == d.seq; }));
    };
    auto installed = [&](uint32_t i) {
        ASSERT_EQ(fundle_consumer_installed_object(c, ug, d.seq, t, FUNDLE_REFUSED_ROUTE, 32, host_route(i).data()), 0);
    };
    std::vector<fundle_refusal_t> got(FUNDLE_REFUSALS_KEPT + 8);
    int more = 0;
    auto ask = [&](uint32_t table, uint32_t seq) {
        return fundle_producer_refusals(ug, table, 0, seq, got.data(), got.size(), &more);
    };
    const uint32_t first = next_buffer();
    // Routes 0 to 3 are let go of the kept, by the fifth refusal after them.
    for (uint32_t i = 0; i < FUNDLE_REFUSALS_KEPT + 3; i++)
        ASSERT_EQ(fundle_consumer_refused(c, ug, first, t, 32, host_route(i).data(), "a label push"), 0);
    ASSERT_EQ(fundle_consumer_refused(c, ug, first, other, 32, host_route(0).data(), "a label push"), 0);
    acked();
    EXPECT_EQ(ask(t, first), FUNDLE_REFUSALS_KEPT - 1);
    EXPECT_EQ(more, 1) << "four let go, none taken back";
    EXPECT_EQ(ask(other, first), 1u);
    EXPECT_EQ(more, 0) << "another table's";

    // Two let go and two kept taken back, one let go refused again: one
    // let go still stands, named only by a refusal of another kind (after
    // its buffer was acknowledged), which a cookie names by another rule.
    const uint32_t second = next_buffer();
    for (uint32_t i : {0u, 1u, 4u, 5u})
        installed(i);
    ASSERT_EQ(fundle_consumer_refused(c, ug, second, t, 32, host_route(2).data(), "refused again"), 0);
    acked();
    ASSERT_EQ(fundle_consumer_refused(c, ug, second, t, 32, host_route(3).data(), "taken out later"), 0);
    EXPECT_EQ(ask(t, second), FUNDLE_REFUSALS_KEPT - 1);
    EXPECT_EQ(got.at(FUNDLE_REFUSALS_KEPT - 2).late, 1);
    EXPECT_EQ(more, 1) << "route 3's refusal with its buffer stands, not named";

    const uint32_t third = next_buffer();
    installed(3);
    acked();
    EXPECT_EQ(ask(t, third), FUNDLE_REFUSALS_KEPT - 2);
    EXPECT_EQ(more, 0) << "whole again: route 2 is named by its later refusal";
    EXPECT_EQ(got.at(FUNDLE_REFUSALS_KEPT - 3).prefix[3], 2);
    EXPECT_STREQ(got.at(FUNDLE_REFUSALS_KEPT - 3).why, "refused again");
    EXPECT_EQ(ask(t, first), FUNDLE_REFUSALS_KEPT - 3);
    EXPECT_EQ(more, 1) << "an answer of the first buffer does not name route 2's later refusal";
    fundle_consumer_close(c);
}

// Past what a group remembers of the refusals it let go, the table's
// answers are not whole for as long as the group lives, whatever is taken
// back.
TEST_F(Fundle, RefusalsPastEveryBoundKeepTheTablesAnswersIncomplete)
{
    fundle_consumer_t *c = fundle_consumer_open(3, 0x100, 1, k_ranges);
    ASSERT_TRUE(c);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    const uint32_t ug = e.a;
    const uint32_t t = 0xe0000000u;
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    ASSERT_EQ(send(ug, "x"), 0);
    ASSERT_EQ(fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000), 1);
    const uint32_t n = FUNDLE_REFUSALS_KEPT + FUNDLE_REFUSALS_TRACKED + 1;
    for (uint32_t i = 0; i < n; i++)
        ASSERT_EQ(fundle_consumer_refused(c, ug, d.seq, t, 32, host_route(i).data(), "a label push"), 0);
    for (uint32_t i = 0; i < n; i++)
        ASSERT_EQ(fundle_consumer_installed_object(c, ug, d.seq, t, FUNDLE_REFUSED_ROUTE, 32, host_route(i).data()), 0);
    ASSERT_EQ(fundle_consumer_ack(c, ug, d.seq), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return fundle_producer_acked_seq(ug) == d.seq; }));
    fundle_refusal_t got[4];
    int more = 0;
    EXPECT_EQ(fundle_producer_refusals(ug, t, 0, d.seq, got, 4, &more), 0u);
    EXPECT_EQ(more, 1) << "one let go is known no more";
    fundle_consumer_close(c);
}

namespace {
// The producer's reader, held while one lives: what a consumer sent is not
// taken by it meanwhile.
std::mutex g_hold_mu;
std::condition_variable g_hold_cv;
bool g_held = false;
void hold_reader()
{
    std::unique_lock<std::mutex> l(g_hold_mu);
    g_hold_cv.wait(l, [] { return !g_held; });
}
struct reader_held {
    reader_held()
    {
        g_held = true;
        fundle_producer_read_hold_set(hold_reader);
    }
    ~reader_held()
    {
        {
            std::lock_guard<std::mutex> l(g_hold_mu);
            g_held = false;
        }
        g_hold_cv.notify_all();
        fundle_producer_read_hold_set(nullptr);
    }
    reader_held(const reader_held &) = delete;
    reader_held &operator=(const reader_held &) = delete;
};
}  // namespace

// A refusal or take-back the consumer sent after its buffer's ack (a gRIBI
// next hop changed) counts for a read of the refusals made after it was
// sent, though the producer's reader has not come to it yet: the consumer
// then acknowledges the next hop's change to another producer, whose
// answer leads to that read.
TEST_F(Fundle, ARefusalSentIsReadBeforeTheReaderTakesIt)
{
    fundle_consumer_t *c = fundle_consumer_open(3, 0x100, 1, k_ranges);
    ASSERT_TRUE(c);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    uint32_t ug = e.a;
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    const uint8_t p[16] = {198, 51, 100, 0};
    ASSERT_EQ(send(ug, "x"), 0);
    ASSERT_EQ(fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000), 1);
    ASSERT_EQ(fundle_consumer_ack(c, ug, d.seq), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return fundle_producer_acked_seq(ug) == d.seq; }));
    fundle_refusal_t got[4];
    int more = 0;
    {
        reader_held held;
        ASSERT_EQ(fundle_consumer_refused(c, ug, d.seq, 0xe0000000u, 24, p, "removed from the kernel"), 0);
        EXPECT_EQ(fundle_producer_refusals(ug, 0xe0000000u, 0, d.seq, got, 4, &more), 1u) << "the refusal sent";
        EXPECT_EQ(got[0].late, 1);
        ASSERT_EQ(fundle_consumer_installed_object(c, ug, d.seq, 0xe0000000u, FUNDLE_REFUSED_ROUTE, 24, p), 0);
        EXPECT_EQ(fundle_producer_refusals(ug, 0xe0000000u, 0, d.seq, got, 4, &more), 0u) << "taken back";
    }
    fundle_consumer_close(c);
}

TEST_F(Fundle, SecondConsumerOfTheSameTablesGetsAChildThatMergesOnceCaughtUp)
{
    fundle_consumer_t *a = fundle_consumer_open(3, 0x100, 1, k_ranges);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    uint32_t parent = e.a;
    fundle_consumer_t *b = fundle_consumer_open(3, 0x200, 1, k_ranges);
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    uint32_t child = e.a;
    EXPECT_EQ(e.b, 0u);
    EXPECT_EQ(e.c, parent);
    EXPECT_EQ(e.d, 0x1u);
    ASSERT_TRUE(next_event(FUNDLE_CB_FLUSH_DONE, &e));
    EXPECT_EQ(e.a, child);
    EXPECT_EQ(e.c, 1u) << "post inherit";
    ASSERT_EQ(send(child, "catch-up"), 0);
    EXPECT_EQ(send_caught_parent_msg(child, parent + 100), -1);
    ASSERT_EQ(send_caught_parent_msg(child, parent), 0);
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    ASSERT_EQ(fundle_consumer_recv(b, buf.data(), buf.size(), &d, 30000), 1);
    EXPECT_EQ(d.ug_id, child);
    ASSERT_EQ(fundle_consumer_ack(b, d.ug_id, d.seq), 0);
    ASSERT_TRUE(next_event(FUNDLE_CB_FLUSH_DONE, &e));
    EXPECT_EQ(e.a, parent);
    EXPECT_EQ(e.b, child);
    EXPECT_EQ(e.c, 0u);
    ASSERT_TRUE(next_event(FUNDLE_CB_DELETE_UG, &e));
    EXPECT_EQ(e.a, child);
    // Both now read the parent.
    ASSERT_EQ(send(parent, "both"), 0);
    for (fundle_consumer_t *c : {a, b}) {
        ASSERT_EQ(fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000), 1);
        EXPECT_EQ(d.ug_id, parent);
    }
    fundle_consumer_close(a);
    fundle_consumer_close(b);
}

// A route the child's consumer refused while catching up is still named
// after the child merged: a cookie of the parent that waited over the merge
// finds it there.
TEST_F(Fundle, ChildsRefusalsGoOnInItsParentWhenItMerges)
{
    fundle_consumer_t *a = fundle_consumer_open(3, 0x100, 1, k_ranges);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    const uint32_t parent = e.a;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t cookie_born = (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
    fundle_consumer_t *b = fundle_consumer_open(3, 0x200, 1, k_ranges);
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    const uint32_t child = e.a;
    ASSERT_TRUE(next_event(FUNDLE_CB_FLUSH_DONE, &e));
    for (const char *t : {"one", "two", "three"})
        ASSERT_EQ(send(child, t), 0);
    ASSERT_EQ(send_caught_parent_msg(child, parent), 0);
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    const uint8_t p[16] = {198, 51, 100, 0};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(fundle_consumer_recv(b, buf.data(), buf.size(), &d, 30000), 1);
        if (i == 2) {
            ASSERT_EQ(fundle_consumer_refused(b, child, d.seq, 0xe0000000u, 24, p, "an MPLS label push"), 0);
        }
        ASSERT_EQ(fundle_consumer_ack(b, child, d.seq), 0);
    }
    ASSERT_TRUE(next_event(FUNDLE_CB_DELETE_UG, &e));
    EXPECT_EQ(e.a, child);
    // The parent has sent nothing yet: a cookie stamped with its first
    // buffer still sees the refusal of the child's third.
    fundle_refusal_t got[2];
    int more = 1;
    ASSERT_EQ(fundle_producer_refusals(parent, 0xe0000000u, cookie_born, 0, got, 2, &more), 1u);
    EXPECT_EQ(more, 0);
    EXPECT_STREQ(got[0].why, "an MPLS label push");
    EXPECT_EQ(fundle_producer_refusals(child, 0xe0000000u, cookie_born, 3, got, 2, &more), 0u) << "the child is gone";
    fundle_consumer_close(a);
    fundle_consumer_close(b);
}

namespace {
uint64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// A consumer of node `node` that joins the group of `parent`'s tables as a
// child, reads the child's one buffer and acknowledges it, so the child
// merges: the consumer is the parent's now, though it has read none of its
// buffers yet.
fundle_consumer_t *join_and_merge(uint32_t node, uint32_t parent, uint32_t *child, uint32_t *child_seq)
{
    fundle_consumer_t *b = fundle_consumer_open(3, node, 1, k_ranges);
    Event e;
    if (!b || !next_event(FUNDLE_CB_NEW_UG, &e) || e.c != parent) {
        ADD_FAILURE() << "no child " << e.c;
        return nullptr;
    }
    if (!next_event(FUNDLE_CB_FLUSH_DONE, &e)) {
        ADD_FAILURE() << "no flush";
        return nullptr;
    }
    *child = e.a;
    uint8_t *buf;
    uint32_t hdr;
    if (producer_get_free_data_buf_desc(*child, 8, &buf, &hdr) != 0)
        return nullptr;
    fundle_producer_set_fundle_header(*child, 0xe0800000u, 2, buf);
    if (producer_data_send(*child, 8, buf) != 0 ||
        send_caught_parent_msg(*child, parent) != 0) {
        ADD_FAILURE() << "no send";
        return nullptr;
    }
    std::vector<uint8_t> in(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    if (fundle_consumer_recv(b, in.data(), in.size(), &d, 30000) != 1 || fundle_consumer_ack(b, *child, d.seq) != 0) {
        ADD_FAILURE() << "no buffer";
        return nullptr;
    }
    *child_seq = d.seq;
    if (!next_event(FUNDLE_CB_DELETE_UG, &e) || e.a != *child) {
        ADD_FAILURE() << "no merge " << e.a;
        return nullptr;
    }
    return b;
}
}  // namespace

// A consumer that merged still names the child until it reads a buffer of
// the parent: what forwarding refuses or takes back meanwhile (a gRIBI next
// hop that went, then came back) is the parent's, late.
TEST_F(Fundle, RefusalsNamingTheChildAfterItMergedCountInTheParent)
{
    fundle_consumer_t *a = fundle_consumer_open(3, 0x100, 1, k_ranges);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    const uint32_t parent = e.a, t = 0xe0000000u;
    const uint64_t born = now_ns();
    uint32_t child = 0, child_seq = 0;
    fundle_consumer_t *b = join_and_merge(0x200, parent, &child, &child_seq);
    ASSERT_TRUE(b);
    const uint8_t p[16] = {198, 51, 100, 0}, q[16] = {203, 0, 113, 0};
    ASSERT_EQ(fundle_consumer_refused(b, child, child_seq, t, 24, p, "next hop 4 went"), 0);
    ASSERT_EQ(fundle_consumer_refused(b, child, child_seq + 1, t, 24, q, "a buffer never sent"), 0);
    fundle_refusal_t got[4];
    int more = 1;
    ASSERT_EQ(fundle_producer_refusals(parent, t, born, 0, got, 4, &more), 1u);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(got[0].prefix[0], 198);
    EXPECT_EQ(got[0].late, 1) << "its buffer was acknowledged before the merge";
    ASSERT_EQ(fundle_consumer_installed_object(b, child, child_seq, t, FUNDLE_REFUSED_ROUTE, 24, p), 0);
    EXPECT_EQ(fundle_producer_refusals(parent, t, born, 0, got, 4, &more), 0u) << "taken back";

    // Once it acknowledged a buffer of the parent, the child's id is no
    // longer its group's.
    ASSERT_EQ(send(parent, "both"), 0);
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    ASSERT_EQ(fundle_consumer_recv(b, buf.data(), buf.size(), &d, 30000), 1);
    ASSERT_EQ(fundle_consumer_ack(b, parent, d.seq), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return fundle_producer_refusals(parent, 0xe0000777u, 0, 0, got, 4, &more) == 0 &&
               fundle_producer_acked_seq(parent) == 0;  // a has acknowledged nothing
    }));
    ASSERT_EQ(fundle_consumer_refused(b, child, child_seq, t, 24, p, "a stale group"), 0);
    EXPECT_EQ(fundle_producer_refusals(parent, t, born, d.seq, got, 4, &more), 0u);
    fundle_consumer_close(a);
    fundle_consumer_close(b);
}

// Two consumers in one group refuse the same route: the route is named
// until both took it back, kept whole or let go.
TEST_F(Fundle, OneConsumersTakeBackLeavesAnothersRefusalStanding)
{
    fundle_consumer_t *a = fundle_consumer_open(3, 0x100, 1, k_ranges);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    const uint32_t ug = e.a, t = 0xe0000000u;
    uint32_t child = 0, child_seq = 0;
    fundle_consumer_t *b = join_and_merge(0x200, ug, &child, &child_seq);
    ASSERT_TRUE(b);
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    auto next_buffer = [&] {
        EXPECT_EQ(send(ug, "x"), 0);
        for (fundle_consumer_t *c : {a, b})
            EXPECT_EQ(fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000), 1);
        return d.seq;
    };
    auto acked = [&] {
        for (fundle_consumer_t *c : {a, b})
            ASSERT_EQ(fundle_consumer_ack(c, ug, d.seq), 0);
        ASSERT_TRUE(tessa_test::wait_for([&] { return fundle_producer_acked_seq(ug) == d.seq; }));
    };
    std::vector<fundle_refusal_t> got(FUNDLE_REFUSALS_KEPT + 8);
    int more = 0;
    auto ask = [&](uint32_t seq) { return fundle_producer_refusals(ug, t, 0, seq, got.data(), got.size(), &more); };
    const auto r = host_route(1 << 20);
    const uint32_t first = next_buffer();
    for (fundle_consumer_t *c : {a, b})
        ASSERT_EQ(fundle_consumer_refused(c, ug, first, t, 32, r.data(), "no next hop"), 0);
    acked();
    ASSERT_EQ(ask(first), 2u) << "one per consumer";
    const uint32_t second = next_buffer();
    ASSERT_EQ(fundle_consumer_installed_object(a, ug, second, t, FUNDLE_REFUSED_ROUTE, 32, r.data()), 0);
    acked();
    ASSERT_EQ(ask(second), 1u) << "b's refusal stands";
    EXPECT_EQ(got[0].prefix[1], 16);
    const uint32_t third = next_buffer();
    ASSERT_EQ(fundle_consumer_installed_object(b, ug, third, t, FUNDLE_REFUSED_ROUTE, 32, r.data()), 0);
    acked();
    EXPECT_EQ(ask(third), 0u);

    // Both refuse it again, and a's further refusals let both go of the kept.
    const uint32_t fourth = next_buffer();
    for (fundle_consumer_t *c : {a, b})
        ASSERT_EQ(fundle_consumer_refused(c, ug, fourth, t, 32, r.data(), "no next hop"), 0);
    for (uint32_t i = 0; i < FUNDLE_REFUSALS_KEPT; i++)
        ASSERT_EQ(fundle_consumer_refused(a, ug, fourth, t, 32, host_route(i).data(), "a label push"), 0);
    acked();
    EXPECT_EQ(ask(fourth), FUNDLE_REFUSALS_KEPT);
    EXPECT_EQ(more, 1);
    const uint32_t fifth = next_buffer();
    ASSERT_EQ(fundle_consumer_installed_object(a, ug, fifth, t, FUNDLE_REFUSED_ROUTE, 32, r.data()), 0);
    acked();
    EXPECT_EQ(ask(fifth), FUNDLE_REFUSALS_KEPT);
    EXPECT_EQ(more, 1) << "b's refusal, let go, stands";
    const uint32_t sixth = next_buffer();
    ASSERT_EQ(fundle_consumer_installed_object(b, ug, sixth, t, FUNDLE_REFUSED_ROUTE, 32, r.data()), 0);
    acked();
    EXPECT_EQ(ask(sixth), FUNDLE_REFUSALS_KEPT);
    EXPECT_EQ(more, 0);
    fundle_consumer_close(a);
    fundle_consumer_close(b);
}

// A consumer that goes takes its refusals out of its group; an answer
// that could have named them may miss them until its node has a consumer
// again that was given the table whole.
TEST_F(Fundle, RefusalsOfAConsumerThatWentStandUntilItsNodeIsGivenTheTableAgain)
{
    const uint32_t t = 0xe0000777u, other = 0xe0000778u, na = 0x7100, nb = 0x7200;
    const uint64_t born = now_ns();
    fundle_consumer_t *a = fundle_consumer_open(3, na, 1, k_ranges);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    const uint32_t ug = e.a;
    uint32_t child = 0, child_seq = 0;
    fundle_consumer_t *b = join_and_merge(nb, ug, &child, &child_seq);
    ASSERT_TRUE(b);
    ASSERT_EQ(send(ug, "x"), 0);
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    const uint8_t p[16] = {198, 51, 100, 0};
    for (fundle_consumer_t *c : {a, b}) {
        ASSERT_EQ(fundle_consumer_recv(c, buf.data(), buf.size(), &d, 30000), 1);
        ASSERT_EQ(fundle_consumer_refused(c, ug, d.seq, t, 24, p, "no next hop"), 0);
        ASSERT_EQ(fundle_consumer_ack(c, ug, d.seq), 0);
    }
    ASSERT_TRUE(tessa_test::wait_for([&] { return fundle_producer_acked_seq(ug) == d.seq; }));
    EXPECT_EQ(fundle_producer_refusals_gone(t, born, nullptr, 0), 0) << "none went";
    fundle_consumer_close(b);
    ASSERT_TRUE(next_event(FUNDLE_CB_LEAVE, &e));
    fundle_refusal_t got[4];
    int more = 1;
    EXPECT_EQ(fundle_producer_refusals(ug, t, born, d.seq, got, 4, &more), 1u) << "a's only";
    EXPECT_EQ(more, 0);
    EXPECT_EQ(fundle_producer_refusals_gone(t, born, &ug, 1), 1) << "b's went with it";
    EXPECT_EQ(fundle_producer_refusals_gone(other, born, &ug, 1), 0);
    EXPECT_EQ(fundle_producer_refusals_gone(t, now_ns(), &ug, 1), 0) << "an answer of later refusals";

    // The group goes with a: its refusal is buried too.
    fundle_consumer_close(a);
    ASSERT_TRUE(next_event(FUNDLE_CB_DELETE_UG, &e));
    fundle_consumer_t *a2 = fundle_consumer_open(3, na, 1, k_ranges);
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    const uint32_t ug2 = e.a;
    EXPECT_EQ(fundle_producer_refusals_gone(t, born, nullptr, 0), 1) << "not given the table yet";
    // Whole for a2's node only: b's node has no consumer.
    EXPECT_EQ(fundle_producer_refusals_gone(t, born, &ug2, 1), 1);
    fundle_consumer_t *b2 = fundle_consumer_open(3, nb, 1, k_ranges);
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    const uint32_t ug3 = e.a;
    const uint32_t both[2] = {ug2, ug3};
    EXPECT_EQ(fundle_producer_refusals_gone(t, born, both, 2), 0);
    EXPECT_EQ(fundle_producer_refusals_gone(t, born, nullptr, 0), 0) << "forgotten once covered";
    fundle_consumer_close(a2);
    fundle_consumer_close(b2);
}

TEST_F(Fundle, ChildWhoseParentWentLetsItsConsumerGoToJoinAgain)
{
    // A consumer that joins while the only consumer of the same tables is
    // going (a restart) gets a child of a group that is then deleted.
    fundle_consumer_t *a = fundle_consumer_open(3, 0x100, 1, k_ranges);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    uint32_t parent = e.a;
    fundle_consumer_t *b = fundle_consumer_open(3, 0x200, 1, k_ranges);
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    uint32_t child = e.a;
    ASSERT_EQ(e.b, 0u);
    fundle_consumer_close(a);
    ASSERT_TRUE(next_event(FUNDLE_CB_LEAVE, &e));
    EXPECT_EQ(e.a, 0x100u);
    EXPECT_EQ(e.b, 1u) << "its end closed and its node has no other connection";
    ASSERT_TRUE(next_event(FUNDLE_CB_DELETE_UG, &e));
    EXPECT_EQ(e.a, parent);
    ASSERT_TRUE(next_event(FUNDLE_CB_LEAVE, &e));
    EXPECT_EQ(e.a, 0x200u) << "the child's consumer is let go with a leave";
    EXPECT_EQ(e.b, 0u);
    ASSERT_TRUE(next_event(FUNDLE_CB_DELETE_UG, &e));
    EXPECT_EQ(e.a, child);
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    fundle_data_t d;
    EXPECT_EQ(fundle_consumer_recv(b, buf.data(), buf.size(), &d, 30000), -1) << "left without a group";
    fundle_consumer_close(b);
    fundle_consumer_t *again = fundle_consumer_open(3, 0x200, 1, k_ranges);
    ASSERT_TRUE(again);
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    EXPECT_EQ(e.b, 1u) << "an ordinary group this time";
    ASSERT_EQ(send(e.a, "whole"), 0);
    ASSERT_EQ(fundle_consumer_recv(again, buf.data(), buf.size(), &d, 30000), 1);
    EXPECT_EQ(d.ug_id, e.a);
    fundle_consumer_close(again);
}

TEST_F(Fundle, MalformedPacketClosesOnlyThatConsumerAndControlsAreQueued)
{
    fundle_consumer_t *a = fundle_consumer_open(3, 0x100, 1, k_ranges);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    uint32_t ug = e.a;
    // A second hello is not a message of a joined consumer.
    fundle_consumer_t *again = fundle_consumer_open(3, 0x300, 1, k_ranges);
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    uint8_t junk[12] = {0, 1, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0};
    ASSERT_EQ(::send(fundle_consumer_fd(again), junk, sizeof junk, MSG_NOSIGNAL), (ssize_t)sizeof junk);
    ASSERT_TRUE(next_event(FUNDLE_CB_LEAVE, &e));
    EXPECT_EQ(e.a, 0x300u);
    EXPECT_EQ(e.b, 0u) << "let go by the producer, its node is alive";
    ASSERT_EQ(fundle_consumer_control(a, FUNDLE_CTRL_RESET), 0);
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    EXPECT_EQ(e.a, ug) << "the asking consumer's own group, announced again";
    EXPECT_EQ(e.b, 1u) << "an ordinary group";
    EXPECT_EQ(e.d, 0u) << "nothing frozen";
    ASSERT_EQ(fundle_consumer_control(a, FUNDLE_CTRL_OBITUARY), 0);
    ASSERT_TRUE(next_event(FUNDLE_CB_OBITUARY, &e));
    fundle_consumer_close(again);
    fundle_consumer_close(a);
}

TEST_F(Fundle, ClosedConnectionOfANodeStillConnectedIsNoNodeDeath)
{
    const uint32_t other[1][2] = {{0xe0800001u, 0xe0800001u}};
    fundle_consumer_t *a = fundle_consumer_open(3, 0x100, 1, k_ranges);
    Event e;
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    fundle_consumer_t *b = fundle_consumer_open(3, 0x100, 1, other);
    ASSERT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    fundle_consumer_close(a);
    ASSERT_TRUE(next_event(FUNDLE_CB_LEAVE, &e));
    EXPECT_EQ(e.a, 0x100u);
    EXPECT_EQ(e.b, 0u);
    fundle_consumer_close(b);
    ASSERT_TRUE(next_event(FUNDLE_CB_LEAVE, &e));
    EXPECT_EQ(e.b, 1u) << "the node's last connection";
}

TEST_F(Fundle, ProducerThatCannotMakeItsEventLoopSaysSoAndStartsLater)
{
    terminate_producer_fundle();
    // One descriptor left: the listener takes it and the event loop's
    // epoll and eventfd descriptors cannot be had.
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = (rlim_t)lowest + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    int rc = producer_init_fundles();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(fundle_consumer_open(3, 0x100, 1, k_ranges), nullptr) << "no listener is left behind";
    ASSERT_EQ(producer_init_fundles(), 0);
    fundle_consumer_t *c = fundle_consumer_open(3, 0x100, 1, k_ranges);
    ASSERT_TRUE(c);
    Event e;
    EXPECT_TRUE(next_event(FUNDLE_CB_NEW_UG, &e));
    fundle_consumer_close(c);
}

TEST_F(Fundle, ConsumersDroppedBySendsNeverCostAnotherSocketItsData)
{
    // The sender stands in for the RIB's send thread: it drops consumers
    // whose send fails while the producer's loop still holds their closing
    // events. Meanwhile a bystander keeps taking the freed numbers for
    // sockets of its own: a packet the producer read from one is lost.
    constexpr int k_batch = 16, k_rounds = 150;
    std::atomic<bool> stop{false};
    std::atomic<int> created{0}, round_closed{0}, round_sent{0}, lost{0}, pairs{0};
    std::thread sender([&] {
        std::set<uint32_t> live;
        int sent = 0;
        while (!stop) {
            while (fundle_ctrl_msg_t *m = fundle_dequeue_msg_to_producer())
                process_fundles_ctrl_msg(m);
            {
                std::lock_guard<std::mutex> l(g_mu);
                for (const Event &e : g_events)
                    if (e.slot == FUNDLE_CB_NEW_UG) {
                        live.insert(e.a);
                        created++;
                    } else if (e.slot == FUNDLE_CB_DELETE_UG)
                        live.erase(e.a);
                g_events.clear();
            }
            if (round_closed > sent) {
                for (uint32_t ug : live)
                    send(ug, "x");
                round_sent = ++sent;
            }
        }
    });
    std::thread bystander([&] {
        while (!stop) {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0)
                continue;
            for (int fd : sv)
                if (::send(fd, "b", 1, MSG_NOSIGNAL) != 1)
                    lost++;
            char c;
            for (int fd : sv)
                if (recv(fd, &c, 1, 0) != 1 || c != 'b')
                    lost++;
            close(sv[0]);
            close(sv[1]);
            pairs++;
        }
    });
    for (int r = 0; r < k_rounds && !HasFailure(); r++) {
        fundle_consumer_t *c[k_batch];
        for (int i = 0; i < k_batch; i++) {
            const uint32_t ranges[1][2] = {{0xe0800000u + (uint32_t)i, 0xe0800000u + (uint32_t)i}};
            c[i] = fundle_consumer_open(3, 0x100 + (uint32_t)i, 1, ranges);
            ASSERT_TRUE(c[i]);
        }
        ASSERT_TRUE(tessa_test::wait_for([&] { return created == (r + 1) * k_batch; }));
        for (fundle_consumer_t *x : c)
            fundle_consumer_close(x);
        round_closed = r + 1;
        ASSERT_TRUE(tessa_test::wait_for([&] { return round_sent == r + 1; }));
    }
    stop = true;
    sender.join();
    bystander.join();
    EXPECT_GT(pairs.load(), 0);
    EXPECT_EQ(lost.load(), 0) << "the producer read packets of sockets that were not its consumers'";
}

TEST(FundleWire, ConsumerMessagesAreCheckedWhole)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> p;
        int rc;
    };
    const Case cases[] = {
        {"ack", {0, 2, 0, 0, 0, 0, 0, 16, 0, 0, 0, 9, 0, 0, 0, 1}, 0},
        {"ack with a byte more", {0, 2, 0, 0, 0, 0, 0, 17, 0, 0, 0, 9, 0, 0, 0, 1, 0}, -1},
        {"length other than the packet's", {0, 2, 0, 0, 0, 0, 0, 99, 0, 0, 0, 9, 0, 0, 0, 1}, -1},
        {"hello without ranges", {0, 1, 0, 0, 0, 0, 0, 16, 0, 0, 1, 0, 0, 0, 0, 0}, -1},
        {"hello with nine ranges", {0, 1, 0, 0, 0, 0, 0, 16, 0, 0, 1, 0, 0, 0, 0, 9}, -1},
        {"hello short of its range", {0, 1, 0, 0, 0, 0, 0, 20, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1}, -1},
        {"unknown type", {0, 7, 0, 0, 0, 0, 0, 8}, -1},
        {"header cut", {0, 2, 0}, -1},
    };
    for (const Case &c : cases) {
        fundle_consumer_msg_t m;
        EXPECT_EQ(fundle_decode_consumer_msg(c.p.data(), c.p.size(), &m), c.rc) << c.what;
    }
    // A refusal names a route, an SRv6 locator or an SRv6 SID: byte 21.
    std::vector<uint8_t> r = {0, 4, 0, 0, 0, 0, 0, 41, 0, 0, 0, 9, 0, 0, 0, 1, 0xe0, 0x80, 0, 0, 48, 2, 0, 1};
    r.resize(40, 0);
    r.push_back('x');
    fundle_consumer_msg_t m;
    ASSERT_EQ(fundle_decode_consumer_msg(r.data(), r.size(), &m), 0);
    EXPECT_EQ(m.object, FUNDLE_REFUSED_SRV6_SID);
    EXPECT_EQ(m.prefix_len, 48);
    EXPECT_STREQ(m.why, "x");
    r[21] = 3;
    EXPECT_EQ(fundle_decode_consumer_msg(r.data(), r.size(), &m), -1) << "unknown object";

    // Refusals: a count, then refused bodies; any fault refuses the whole.
    r[21] = 2;
    const std::vector<uint8_t> body(r.begin() + 8, r.end());
    auto refusals = [&](uint16_t count, size_t bodies) {
        std::vector<uint8_t> p = {0, 5, 0, 0, 0, 0, 0, 0, (uint8_t)(count >> 8), (uint8_t)count, 0, 0};
        for (size_t i = 0; i < bodies; i++)
            p.insert(p.end(), body.begin(), body.end());
        p[6] = (uint8_t)(p.size() >> 8);
        p[7] = (uint8_t)p.size();
        return p;
    };
    std::vector<fundle_consumer_msg_t> many(FUNDLE_REFUSALS_PER_PACKET);
    std::vector<uint8_t> two = refusals(2, 2);
    ASSERT_EQ(fundle_decode_refusals(two.data(), two.size(), many.data()), 2);
    EXPECT_EQ(many[1].type, FUNDLE_MSG_REFUSED);
    EXPECT_EQ(many[1].object, FUNDLE_REFUSED_SRV6_SID);
    EXPECT_STREQ(many[1].why, "x");
    EXPECT_EQ(fundle_decode_consumer_msg(two.data(), two.size(), &m), 0);
    EXPECT_EQ(m.type, FUNDLE_MSG_REFUSALS);
    const struct {
        const char *what;
        std::vector<uint8_t> p;
    } bad[] = {
        {"a count above its bodies", refusals(3, 2)},
        {"a body more than its count", refusals(1, 2)},
        {"no refusal", refusals(0, 0)},
        {"a count past the bound", refusals(FUNDLE_REFUSALS_PER_PACKET + 1, 1)},
    };
    for (const auto &b : bad)
        EXPECT_EQ(fundle_decode_refusals(b.p.data(), b.p.size(), many.data()), -1) << b.what;
    two[12 + body.size() + 13] = 3;  // the second body's object byte
    EXPECT_EQ(fundle_decode_refusals(two.data(), two.size(), many.data()), -1) << "the second's object unknown";
}

// A socket whose peer is a process of the given user and group: a child
// takes them and sends its end of a fresh pair back over another.
static int socket_with_peer(uid_t uid, gid_t gid)
{
    int ch[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ch) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int sv[2];
        if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0 ||
            socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
            _exit(1);
        char b = 'x';
        iovec iov{&b, 1};
        alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
        msghdr mh{};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = ctl;
        mh.msg_controllen = sizeof ctl;
        cmsghdr *cm = CMSG_FIRSTHDR(&mh);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(cm), &sv[1], sizeof(int));
        _exit(sendmsg(ch[1], &mh, 0) == 1 ? 0 : 1);
    }
    close(ch[1]);
    char b;
    iovec iov{&b, 1};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = ctl;
    mh.msg_controllen = sizeof ctl;
    int fd = -1;
    if (recvmsg(ch[0], &mh, 0) == 1 && CMSG_FIRSTHDR(&mh))
        memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&mh)), sizeof(int));
    close(ch[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return fd;
}

TEST(FundleSock, PeersAreTheUsersAndGroupTheSocketsModeLetsIn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make peers of other users";
    struct Case {
        const char *what;
        uid_t uid;
        gid_t gid;
        bool allowed;
    } const cases[] = {
        {"root", 0, 0, true},
        {"another user of our group", 4242, getegid(), true},
        {"another user of another group", 4242, 4243, false},
    };
    for (const Case &c : cases) {
        int fd = socket_with_peer(c.uid, c.gid);
        ASSERT_GE(fd, 0) << c.what;
        EXPECT_EQ(fundle_sock_peer_allowed(fd), c.allowed) << c.what;
        close(fd);
    }
}
