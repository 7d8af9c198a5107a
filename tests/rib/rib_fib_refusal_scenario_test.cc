// What a feedback cookie's answer says forwarding refused, read through the
// client library from a real server: a consumer of this test refuses the
// routes it is told to and takes back those it installs or loses later, as
// forwarding does. A cookie given with nothing pending names every refusal
// still standing and says it names them all; one too long for a fetch goes
// on in the next; past what the producer keeps, the answer says there are
// more until the routes let go are taken back.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "coprin_batch_generic.h"
#include "coprin_fetch.h"
#include "fib_upd_msg_encode.h"
#include "fundle.h"
#include "rib_scenario_fixture.h"

namespace {
using namespace rib_scenario;

// As long as a refusal's text may be: few answers of them fit one fetch.
const std::string k_why = "a label push: " + std::string(FUNDLE_REFUSAL_TEXT_MAX - 14, 'w');

// A forwarding consumer that refuses the routes of `refuse` and installs
// the others; a route it told as refused and later installs or sees
// withdrawn is taken back before the buffer's ack.
struct refuser {
    uint32_t afi;
    fundle_consumer_t *c = nullptr;
    std::vector<uint8_t> buf = std::vector<uint8_t>(FUNDLE_MAX_PACKET);
    std::set<uint32_t> refuse, told;  // by prefix index
    uint32_t eods = 0;
    bool failed = false;

    refuser(uint32_t family, uint32_t table) : afi(family)
    {
        const uint32_t r[1][2] = {{table, table}};
        tessa_test::wait_for([&] { return (c = fundle_consumer_open(afi == 1 ? 2 : 3, 0x100, 1, r)) != nullptr; });
    }
    ~refuser() { fundle_consumer_close(c); }
    refuser(const refuser &) = delete;
    refuser &operator=(const refuser &) = delete;

    uint32_t index_of(const uint8_t *p) const { return afi == 1 ? (uint32_t)p[1] << 8 | p[2] : (uint32_t)p[4] << 8 | p[5]; }

    // Reads and acknowledges what is there within a short wait.
    bool pump()
    {
        fundle_data_t d;
        int rc = fundle_consumer_recv(c, buf.data(), buf.size(), &d, 100);
        if (rc <= 0)
            return rc == 0;
        plat_cursor cur;
        cursor_init(&cur, d.payload, d.len);
        fib_upd_head_t h;
        if (d.len && fib_upd_msg_decode_check(d.payload, d.len) == 0) {
            fib_upd_msg_decode_head(&cur, &h);
            eods += (h.gflags & FIB_UPD_GFLAG_EOD) != 0;
            uint32_t table = 0, flags;
            fib_upd_rec_t rec;
            static fib_upd_route_t r;
            while (fib_upd_msg_decode_next(&cur, &rec) == 0) {
                if (rec.type == FIB_UPD_REC_TABLE)
                    fib_upd_msg_decode_table(&rec, &table, &flags);
                if (rec.type != FIB_UPD_REC_ROUTE || fib_upd_msg_decode_route(&rec, &r) != 0)
                    continue;
                const uint32_t i = index_of(r.prefix);
                const bool gone = r.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW;
                int st = 0;
                if (!gone && refuse.count(i)) {
                    st = fundle_consumer_refused(c, d.ug_id, d.seq, table, r.prefix_len, r.prefix, k_why.c_str());
                    told.insert(i);
                } else if (told.erase(i)) {
                    st = fundle_consumer_installed_object(c, d.ug_id, d.seq, table, FUNDLE_REFUSED_ROUTE, r.prefix_len,
                                                          r.prefix);
                }
                failed = failed || st != 0;
            }
        }
        return fundle_consumer_ack(c, d.ug_id, d.seq) == 0;
    }
};

// One cookie's answer as the library hands it over, gathered over the
// fetches it took.
struct answer {
    std::vector<uint32_t> named;  // prefix indexes, in order
    bool more = false;
    bool bad_text = false;
    uint32_t wholes = 0;   // records saying the answer names every refusal standing
    uint32_t fetches = 0;  // that carried part of it
    bool done = false;
};

struct answers {
    uint32_t afi;
    std::map<uint32_t, answer> by_cookie;
    std::set<uint32_t> this_fetch;

    static answers *of(void *u) { return static_cast<answers *>(u); }
    static void on_refused(uint32_t, uint16_t, uint32_t cookie, uint8_t, const uint8_t *prefix, const char *why,
                           uint32_t why_len, void *u)
    {
        answer &a = of(u)->by_cookie[cookie];
        of(u)->this_fetch.insert(cookie);
        if (!prefix) {
            a.more = true;
            return;
        }
        a.named.push_back(of(u)->afi == 1 ? (uint32_t)prefix[1] << 8 | prefix[2] : (uint32_t)prefix[4] << 8 | prefix[5]);
        a.bad_text = a.bad_text || std::string(why, why_len) != k_why;
    }
    static void on_whole(uint32_t, uint16_t, uint32_t cookie, void *u)
    {
        of(u)->by_cookie[cookie].wholes++;
        of(u)->this_fetch.insert(cookie);
    }
    static void on_cookie(uint32_t, uint16_t, uint32_t cookie, void *u)
    {
        of(u)->by_cookie[cookie].done = true;
        of(u)->this_fetch.insert(cookie);
    }
    // One read of the server's updates, as a reader whose buffer holds one.
    void fetch(coprin_conn_p c)
    {
        this_fetch.clear();
        coprin_fetch_update(c, this, COPRIN_FETCH_READ_LIMIT, 1u, COPRIN_FETCH_FIB_REFUSED, (void *)on_refused,
                            COPRIN_FETCH_FIB_WHOLE, (void *)on_whole, COPRIN_FETCH_FIB_FEEDBACK, (void *)on_cookie,
                            COPRIN_FETCH_END);
        for (uint32_t k : this_fetch)
            by_cookie[k].fetches++;
    }
};

class RibFibRefusal : public RibScenario {
protected:
    uint8_t plen() const { return GetParam().afi == 1 ? 24 : 48; }
    void SetUp() override
    {
        RibScenario::SetUp();
        if (HasFatalFailure())
            return;
        std::string svc =
            root_->host(std::string("/dev/fundle/") + (GetParam().afi == 1 ? "fundles_coprin4" : "fundles_coprin6"));
        ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
        p_ = bind();
        proto_ = reg(p_, 3, "", 1);
        ASSERT_NE(proto_, 0xFFFF);
        f_ = std::make_unique<refuser>(GetParam().afi, GetParam().table);
        ASSERT_TRUE(tessa_test::wait_for([&] { return f_->pump() && f_->eods; }));
        k_.afi = GetParam().afi;
    }
    void TearDown() override
    {
        f_.reset();
        RibScenario::TearDown();
    }
    // Routes first to last over next hop nh (withdrawn with del), a
    // hundred to a batch; the last batch carries the cookie when one is
    // given.
    void send_routes(uint32_t first, uint32_t last, bool del, uint32_t cookie = 0, uint32_t nh = 0)
    {
        addr zero{}, h = nexthop(GetParam().afi, nh);
        for (uint32_t i = first; i <= last;) {
            a_.init(buf_, GetParam().table, proto_);
            for (uint32_t n = 0; n < 100 && i <= last; n++, i++) {
                addr pfx = prefix_of(GetParam().afi, i);
                ASSERT_EQ(a_.add_route(buf_, pfx.b, plen(), 0, 0), 1);
                if (del) {
                    ASSERT_EQ(a_.delete_path(buf_, h.b, 0, 0), 1);
                } else {
                    ASSERT_EQ(coprin_batch_buffer_add_path2(p_, buf_, 0, 0, h.b, 0, GetParam().afi, zero.b, 0, 0, 1,
                                                            0x100001, nullptr),
                              1);
                }
            }
            if (cookie && i > last) {
                ASSERT_EQ(coprin_batch_buffer_feedback_cookie(p_, buf_, cookie), 1);
            }
            ASSERT_EQ(a_.send(p_, buf_, out_), BATCH_ALL_ACTIVE);
        }
    }
    // A cookie in a batch of its own.
    void cookie_alone(uint32_t cookie)
    {
        a_.init(buf_, GetParam().table, proto_);
        ASSERT_EQ(coprin_batch_buffer_feedback_cookie(p_, buf_, cookie), 1);
        ASSERT_GE(a_.send(p_, buf_, out_), 0);
    }
    // The cookie's answer once it is whole, forwarding reading meanwhile.
    const answer &answered(uint32_t cookie)
    {
        EXPECT_TRUE(tessa_test::wait_for([&] {
            f_->pump();
            k_.fetch(p_);
            return k_.by_cookie[cookie].done;
        })) << "cookie " << cookie << " not answered";
        EXPECT_FALSE(f_->failed);
        return k_.by_cookie[cookie];
    }
    static std::vector<uint32_t> sorted(std::vector<uint32_t> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
    static std::vector<uint32_t> range(uint32_t first, uint32_t last)
    {
        std::vector<uint32_t> v;
        for (uint32_t i = first; i <= last; i++)
            v.push_back(i);
        return v;
    }

    coprin_conn_p p_ = nullptr;
    uint16_t proto_ = 0xFFFF;
    std::unique_ptr<refuser> f_;
    answers k_;
};
}  // namespace

// A cookie of a batch names its batch's refusals only; one given with
// nothing pending names every refusal still standing, however old, and
// says so in its records, with none standing as with some. A route sent
// again as it stands is not sent to forwarding and its refusal stands; one
// taken back (the route withdrawn, or changed and installed) is named no
// more.
TEST_P(RibFibRefusal, CookieWithNothingPendingNamesEveryRefusalStanding)
{
    cookie_alone(10);
    const answer &none = answered(10);
    EXPECT_TRUE(none.named.empty());
    EXPECT_FALSE(none.more);
    EXPECT_GE(none.wholes, 1u) << "none standing, and it says it names them all";

    f_->refuse = {2, 3};
    send_routes(1, 3, false, 11);
    const answer &batch = answered(11);
    EXPECT_EQ(sorted(batch.named), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(batch.wholes, 0u) << "a batch's cookie names that batch's refusals only";
    send_routes(4, 4, false, 12);
    EXPECT_TRUE(answered(12).named.empty()) << "the refusals were the earlier batch's";

    cookie_alone(13);
    const answer &standing = answered(13);
    EXPECT_EQ(sorted(standing.named), (std::vector<uint32_t>{2, 3})) << "named by an earlier cookie, still standing";
    EXPECT_FALSE(standing.more);
    EXPECT_GE(standing.wholes, 1u);
    EXPECT_FALSE(standing.bad_text);

    f_->refuse.clear();
    send_routes(2, 3, false, 14);
    EXPECT_EQ(sorted(answered(14).named), (std::vector<uint32_t>{2, 3})) << "unchanged: forwarding still refuses them";
    send_routes(2, 2, true);
    send_routes(3, 3, false, 15, 1);
    EXPECT_TRUE(answered(15).named.empty());
    cookie_alone(16);
    const answer &after = answered(16);
    EXPECT_TRUE(after.named.empty()) << "one withdrawn, one installed since";
    EXPECT_FALSE(after.more);
    EXPECT_GE(after.wholes, 1u);
}

// More refusals standing than one fetch holds: the answer goes on over the
// fetches, each refusal named once, the cookie answered at the last. More
// than the producer keeps: the answer says there are more, however whole
// it claims to be, until the routes it let go are taken back; then it is
// whole again.
TEST_P(RibFibRefusal, AnswerPastTheFetchAndTheProducersBoundComesWholeAgain)
{
    const uint32_t over = 100, last = FUNDLE_REFUSALS_KEPT + over;
    for (uint32_t i = 1; i <= last; i++)
        f_->refuse.insert(i);
    send_routes(1, 3000, false, 20);
    EXPECT_EQ(answered(20).named.size(), 3000u);
    cookie_alone(21);
    const answer &long_one = answered(21);
    EXPECT_EQ(sorted(long_one.named), range(1, 3000)) << "each standing refusal once";
    EXPECT_FALSE(long_one.more);
    EXPECT_GE(long_one.fetches, 2u) << "one fetch held it all: the case is not shown";
    EXPECT_GE(long_one.wholes, long_one.fetches) << "every record says it names them all";

    send_routes(3001, last, false, 22);
    answered(22);
    cookie_alone(23);
    const answer &past = answered(23);
    EXPECT_TRUE(past.more) << "the producer let " << over << " go";
    EXPECT_LE(past.named.size(), (size_t)FUNDLE_REFUSALS_KEPT);

    // Routes 1 to 100 were let go; withdrawn, each is taken back. Routes
    // 101 to 150 go with them, so the rest fit what the producer keeps.
    send_routes(1, over + 50, true, 24);
    answered(24);
    cookie_alone(25);
    const answer &again = answered(25);
    EXPECT_FALSE(again.more) << "every refusal let go was taken back";
    EXPECT_GE(again.wholes, 1u);
    EXPECT_EQ(sorted(again.named), range(over + 51, last));
}

// Forwarding that goes takes its refusals with it: with no update group
// left the cookie is answered at once, but says forwarding may have
// refused more than it names. Once forwarding is back and has the table
// again, answers are whole.
TEST_P(RibFibRefusal, RefusalsOfForwardingThatWentAreNeverAnsweredAsWhole)
{
    f_->refuse = {2, 3};
    send_routes(1, 3, false, 30);
    EXPECT_EQ(sorted(answered(30).named), (std::vector<uint32_t>{2, 3}));
    f_.reset();
    // Until the server has seen forwarding go, an answer still names both.
    uint32_t cookie = 30;
    ASSERT_TRUE(tessa_test::wait_for([&] {
        cookie_alone(++cookie);
        EXPECT_TRUE(tessa_test::wait_for([&] {
            k_.fetch(p_);
            return k_.by_cookie[cookie].done;
        })) << "answered with no group to wait for";
        const answer &a = k_.by_cookie[cookie];
        if (sorted(a.named) == std::vector<uint32_t>{2, 3})
            return false;
        EXPECT_TRUE(a.named.empty());
        EXPECT_TRUE(a.more) << "refusals 2 and 3 may still stand: the answer cannot be whole";
        return true;
    }));

    f_ = std::make_unique<refuser>(GetParam().afi, GetParam().table);
    f_->refuse = {3};
    ASSERT_TRUE(tessa_test::wait_for([&] { return f_->pump() && f_->eods; }));
    cookie_alone(++cookie);
    const answer &back = answered(cookie);
    EXPECT_EQ(back.named, (std::vector<uint32_t>{3})) << "what forwarding refuses now";
    EXPECT_FALSE(back.more);
    EXPECT_GE(back.wholes, 1u);
}

INSTANTIATE_TEST_SUITE_P(Families, RibFibRefusal,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
