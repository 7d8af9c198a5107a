// SRv6 towards forwarding: a locator made through the SID manager's action
// and a uA SID a client's route asks for reach a fib_consumer (the kernel
// stand-in, no namespace needed) as SRv6 records of the update group's
// download. It programs neither: each is refused with why, and the cookie
// answers name them as SRv6 objects, never as routes and never as
// programmed. Freeing the SID and removing the locator send their deletes.
#include <arpa/inet.h>
#include <string.h>
#include <sys/wait.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "coprin_batch_generic.h"
#include "coprin_batch_route.h"
#include "coprin_fetch.h"
#include "coprin_srv6.h"
#include "dravo.h"
#include "fundle.h"
#include "rib_batch_records.h"
#include "rib_scenario_fixture.h"
#include "sidmgr_types.h"

namespace {
using namespace rib_scenario;

constexpr uint8_t k_local_srv6 = 24;

bool has(const std::string &s, const std::string &what) { return s.find(what) != std::string::npos; }

std::string text6(const uint8_t *a, uint8_t len)
{
    // A null address gives "more/" and the length, which no comparison with a real prefix can
    // match.
    char b[INET6_ADDRSTRLEN] = "more";
    if (a)
        inet_ntop(AF_INET6, a, b, sizeof b);
    return std::string(b) + "/" + std::to_string(len);
}

// Cookie answers: the routes and the SRv6 objects each one names.
struct answers {
    struct named {
        int object;  // 0 a route
        std::string what, why;
    };
    // Guards both containers below. The callbacks are static because the library takes plain
    // function pointers; they get their object back through user.
    std::mutex mu;
    std::set<uint32_t> answered;
    std::map<uint32_t, std::vector<named>> by_cookie;
    static void on_cookie(uint32_t, uint16_t, uint32_t cookie, void *user)
    {
        auto *k = static_cast<answers *>(user);
        std::lock_guard<std::mutex> g(k->mu);
        k->answered.insert(cookie);
    }
    static void on_route(uint32_t, uint16_t, uint32_t cookie, uint8_t len, const uint8_t *prefix, const char *why,
                         uint32_t why_len, void *user)
    {
        auto *k = static_cast<answers *>(user);
        std::lock_guard<std::mutex> g(k->mu);
        // The reason is copied by its given length, so it needs no terminator and outlives the
        // callback's buffer. Object 0 marks a route.
        k->by_cookie[cookie].push_back({0, text6(prefix, len), std::string(why, why_len)});
    }
    static void on_object(uint32_t, uint16_t, uint32_t cookie, uint8_t object, uint8_t len, const uint8_t *prefix,
                          const char *why, uint32_t why_len, void *user)
    {
        auto *k = static_cast<answers *>(user);
        std::lock_guard<std::mutex> g(k->mu);
        k->by_cookie[cookie].push_back({object, text6(prefix, len), std::string(why, why_len)});
    }
    bool answered_now(coprin_conn_p c, uint32_t cookie)
    {
        // Fetches without holding mu: the callbacks lock it themselves, and std::mutex is not
        // recursive, so one run on this thread would deadlock. Answers add up over calls, which is
        // why a test has to give each cookie a number of its own.
        coprin_fetch_update(c, this, COPRIN_FETCH_FIB_REFUSED, (void *)on_route, COPRIN_FETCH_FIB_REFUSED_OBJECT,
                            (void *)on_object, COPRIN_FETCH_FIB_FEEDBACK, (void *)on_cookie, COPRIN_FETCH_END);
        std::lock_guard<std::mutex> g(mu);
        return answered.count(cookie) != 0;
    }
    // Returns a copy, so the caller can walk it without the lock. A cookie that named nothing
    // gives an empty list.
    std::vector<named> of(uint32_t cookie)
    {
        std::lock_guard<std::mutex> g(mu);
        return by_cookie[cookie];
    }
};

class RibFibSrv6 : public RibScenario {
protected:
    // Runs the SID manager's action and returns its exit code, or -1 when the wait failed or a
    // signal ended it. create is "0x1" to make the locator and "0x0", with prefix "::", to remove
    // it; 0x30 is the prefix length 48.
    int locator(const char *name, const char *prefix, const char *create)
    {
        std::vector<std::string> argv{tessa_test::bin_path("sidmgr_action"), "-T", "0xc9", name, prefix, "0x30",
                                      create, "0x2", "0x0"};
        int st = Proc(argv, {}, root_->host("/action.out")).wait();
        return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // The uA SID request of a route (or its free), with one path when asked.
    int sid(coprin_conn_p c, uint16_t pid, bool free_it, uint32_t cookie)
    {
        // The route's own prefix is all zeros with length 128. The request names a locator and a
        // behaviour, not a SID, and the SID that comes of it, fccc:cc00:e000::/48, is seen in
        // forwarding's answers.
        static const uint8_t any[16] = {};
        sidmgr_sid_req r{};
        // Refers to the locator made by locator(), which therefore has to exist before a SID is
        // asked for.
        r.locator_id = 1;
        r.behavior = SIDMGR_BEH_UA;
        r.opcode = 0xffff;
        snprintf(r.ifname, sizeof r.ifname, "uplink0");
        inet_pton(AF_INET6, "fe80:1:1::2", r.adj_addr);
        a_.init(buf_, GetParam().table, pid);
        EXPECT_EQ(coprin6_batch_buffer_init_route(buf_, any, 128), 1);
        // The free repeats the request's fields and the value 0x77 of the add, so that both speak
        // of the same SID.
        EXPECT_EQ(free_it ? coprin6_batch_buffer_free_srv6_sid_req(buf_, &r, 0x77)
                          : coprin6_batch_buffer_add_srv6_sid_req(buf_, &r, 0x77),
                  1);
        EXPECT_EQ(coprin6_batch_buffer_add_route3(buf_), 1);
        // Only the request carries a path; the free sends the route without one.
        if (!free_it) {
            uint8_t nh[16];
            inet_pton(AF_INET6, "fe80:1:1::2", nh);
            EXPECT_EQ(a_.add_path(buf_, 0, 0, nh, nullptr, 0x4090, 0, 0), 1);
        }
        // In the same batch as the route and after it, so the answer to this cookie tells what
        // forwarding did with the SID.
        EXPECT_EQ(coprin_batch_buffer_feedback_cookie(c, buf_, cookie), 1);
        return a_.send(c, buf_, out_);
    }
    // Returns nothing because ASSERT_EQ can leave only a void function.
    void cookie_only(coprin_conn_p c, uint16_t pid, uint32_t cookie)
    {
        a_.init(buf_, GetParam().table, pid);
        ASSERT_EQ(coprin_batch_buffer_feedback_cookie(c, buf_, cookie), 1);
        a_.send(c, buf_, out_);
    }
    // Counts the update groups the server shows. A failed bind or listing counts as none, so it
    // can be polled while the server is still coming up.
    size_t groups()
    {
        size_t n = 0;
        dravo_conn_t show = nullptr;
        if (dravo_bind(&show, "/oper/coprin-6/gl/", DRAVO_BIND_OPTION_OPER) != 0)
            return 0;
        dravo_list_t list = nullptr;
        if (dravo_list_page(show, "updategroup/", nullptr, 0, &list, nullptr, 0) == 0) {
            const char *name;
            int32_t type;
            uint32_t len;
            while (dravo_list_next(list, &name, &type, &len) == 0)
                n++;
            dravo_list_free(list);
        }
        dravo_unbind(show);
        return n;
    }
    std::string log() { return tessa_test::read_file(root_->host("/fib.out")); }
};

TEST_P(RibFibSrv6, LocatorAndSidAreRefusedByForwardingAndNamedAsSuch)
{
    coprin_conn_p c = bind();
    const uint16_t pid = reg(c, k_local_srv6, "t1", 1);
    ASSERT_NE(pid, 0xFFFF);
    Proc fib({tessa_test::bin_path("fib_consumer"), "-f", "6"}, {}, root_->host("/fib.out"));
    // No cookie is sent before a group is listed; otherwise the checks would race the consumer's
    // start.
    ASSERT_TRUE(tessa_test::wait_for([&] { return groups() > 0; }, std::chrono::seconds(60))) << log();
    // Its address is handed to the fetches as user, so it has to outlive the last of them.
    answers k;
    const auto wait_answer = [&](uint32_t cookie) {
        return tessa_test::wait_for([&] { return k.answered_now(c, cookie); }, std::chrono::seconds(60));
    };
    // Matched against the consumer's own log, while the bare reason after "not programmed: " is
    // what the cookie answers carry.
    const std::string loc_refused = "SRv6 locator fccc:cc00:1::/48 (usid), table 0xe0800000: not programmed: "
                                    "this forwarding stand-in cannot program SRv6 locators";
    const std::string sid_refused = "SRv6 SID fccc:cc00:e000::/48 (uplink0), table 0xe0800000: not programmed: "
                                    "this forwarding stand-in cannot program SRv6 SIDs";

    // A cookie with nothing pending names what forwarding refused since
    // the protocol's previous cookie: one first, then the locator.
    cookie_only(c, pid, 1);
    // Cookie 1 draws a line: refusals from before the locator belong to it and cannot turn up
    // under cookie 2.
    ASSERT_TRUE(wait_answer(1));
    ASSERT_EQ(locator("usid", "fccc:cc00:1::", "0x1"), 0);
    // The refusal has to be in the log before cookie 2 is sent. A cookie that overtook it would be
    // answered without the locator, which would then be named under cookie 3.
    ASSERT_TRUE(tessa_test::wait_for([&] { return has(log(), loc_refused); }, std::chrono::seconds(60))) << log();
    cookie_only(c, pid, 2);
    ASSERT_TRUE(wait_answer(2));
    size_t locators = 0;
    for (const auto &n : k.of(2)) {
        // Routes may be named under this cookie too, but none may carry the locator's reason.
        if (n.object == 0) {
            EXPECT_FALSE(has(n.why, "SRv6 locators")) << "as a route: " << n.what;
        }
        if (n.object == FUNDLE_REFUSED_SRV6_LOCATOR) {
            locators++;
            EXPECT_EQ(n.what, "fccc:cc00:1::/48");
            EXPECT_EQ(n.why, "this forwarding stand-in cannot program SRv6 locators");
        }
    }
    EXPECT_EQ(locators, 1u);

    // The SID of a route: its record is refused and named as a SID; the
    // route of the SID is a route of its own.
    ASSERT_EQ(sid(c, pid, false, 3), 8);  // all active SIDs
    // Once cookie 3 is answered the SID's refusal has already happened, so the log is read once
    // below without another wait.
    ASSERT_TRUE(wait_answer(3)) << log();
    EXPECT_TRUE(has(log(), sid_refused)) << log();
    std::vector<std::string> sids;
    for (const auto &n : k.of(3)) {
        EXPECT_NE(n.object, FUNDLE_REFUSED_SRV6_LOCATOR) << "the locator was named before";
        if (n.object == FUNDLE_REFUSED_SRV6_SID) {
            sids.push_back(n.what);
            EXPECT_EQ(n.why, "this forwarding stand-in cannot program SRv6 SIDs");
        } else {
            EXPECT_EQ(n.object, 0);
            EXPECT_FALSE(has(n.why, "SRv6 SIDs")) << n.what;
        }
    }
    // Compares the whole list, so a SID named twice fails as well as one not named.
    EXPECT_EQ(sids, std::vector<std::string>{"fccc:cc00:e000::/48"});

    // Freed and removed: the deletes reach forwarding, which had nothing of
    // them to take away and refuses nothing more.
    sid(c, pid, true, 4);
    // The free's outcome is read from the first route of the reply, where 11 is expected, and not
    // from the batch result. out_ holds that reply until the next send.
    uint8_t *freed = a_.first_route(out_);
    ASSERT_NE(freed, nullptr);
    ASSERT_EQ(rib_batch_route_out_result(freed), 11);
    ASSERT_TRUE(wait_answer(4)) << log();
    EXPECT_TRUE(has(log(), "SRv6 SID fccc:cc00:e000::/48 (uplink0), table 0xe0800000: deleted; it was never "
                           "programmed"))
        << log();
    // Counts how often a text occurs in the log, to tell one refusal from a repeated one.
    const auto count = [](const std::string &s, const std::string &what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
            n++;
        return n;
    };
    // Still one after the free: the SID's delete was logged as a delete and not refused as a
    // second attempt to program it.
    EXPECT_EQ(count(log(), sid_refused), 1u) << log();
    // The locator goes after its SID was freed. No cookie follows, so the log alone tells when the
    // delete has arrived.
    ASSERT_EQ(locator("usid", "::", "0x0"), 0);
    EXPECT_TRUE(tessa_test::wait_for(
        [&] {
            return has(log(), "SRv6 locator fccc:cc00:1::/48 (usid), table 0xe0800000: deleted; it was never "
                              "programmed");
        },
        std::chrono::seconds(60)))
        << log();
    EXPECT_EQ(count(log(), loc_refused), 1u) << log();
}

// Runs for IPv6 alone: the addresses, the consumer's -f 6, the table 0xe0800000 and the coprin-6
// path are written into the test.
INSTANTIATE_TEST_SUITE_P(Family, RibFibSrv6, ::testing::Values(family{2, "coprin6", 0xE0800000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
