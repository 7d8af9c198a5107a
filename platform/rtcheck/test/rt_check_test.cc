// Checker requests as the producer decodes them, and one round trip over a
// real connection: a request reaches the callback, a refusal comes back
// as done with its reason, data reaches the checker.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "event_mgr.h"
#include "rt_check.h"
#include "tessa_test.h"

namespace {
std::vector<uint8_t> demand(uint8_t plen, uint32_t len_delta = 0)
{
    std::vector<uint8_t> p(RT_CHECK_DEMAND_LEN + len_delta);
    uint8_t pfx[16] = {10, 1, 2};
    rt_check_put_demand(p.data(), p.size(), 7, 0xe0000000u, 0, 0, plen, pfx);
    // The encoder wrote its own fixed length, so a lengthened packet would be refused for its
    // header instead of its size. One byte is enough: 36 + 4 = 40.
    p[7] = (uint8_t)p.size();  // the header says what was sent
    return p;
}

// Builds an error check whose claimed verify count may differ from the entries sent, to provoke
// the count test. The second address byte of each prefix is its index, which lets a test see the
// order.
std::vector<uint8_t> error_check(uint32_t nprefix, uint8_t plen, uint32_t claimed, uint32_t sent)
{
    std::vector<rt_check_prefix_t> px(nprefix);
    for (uint32_t i = 0; i < nprefix; i++)
        px[i] = rt_check_prefix_t{plen, {10, (uint8_t)i}};
    std::vector<uint8_t> v((size_t)sent * RT_CHECK_VERIFY_ENTRY_LEN, 0xab);
    std::vector<uint8_t> p(RT_CHECK_ERROR_FIXED + nprefix * RT_CHECK_PREFIX_LEN + v.size());
    // The encoder must fill the buffer exactly, so this also checks its length arithmetic against
    // the sizes added up above.
    EXPECT_EQ(rt_check_put_error(p.data(), p.size(), 9, 0xe0000000u, 1, nprefix, px.data(), claimed, sent, v.data()),
              p.size());
    return p;
}

// One row of the table: ok is the expected outcome, and why is the exact refusal text, compared
// only when ok is false.
struct Case {
    const char *name;
    std::vector<uint8_t> packet;
    bool ok;
    const char *why;
};
}  // namespace

TEST(RtCheckDecode, RequestsAreTakenOrRefusedWithAReason)
{
    std::vector<uint8_t> notice(RT_CHECK_NOTICE_LEN);
    rt_check_put_notice(notice.data(), notice.size(), RT_CHECK_BG_START, 5, 20);
    std::vector<uint8_t> lying = demand(24);
    lying[7] += 1;  // header length one more than the packet
    std::vector<uint8_t> unknown = demand(24);
    // Byte 1 is the low byte of the type. The length stays right, so the refusal must come from
    // the type and not from the header.
    unknown[1] = 9;
    const Case cases[] = {
        {"demand", demand(24), true, nullptr},
        {"demand /128", demand(128), true, nullptr},
        {"demand /129", demand(129), false, "prefix length above 128"},
        {"demand /255", demand(255), false, "prefix length above 128"},
        {"demand too long", demand(24, 4), false, "demand request of the wrong length"},
        {"header length differs", lying, false, "packet length differs from its header"},
        {"unknown type", unknown, false, "unknown request type"},
        {"notice", notice, true, nullptr},
        {"error check", error_check(3, 32, 2, 2), true, nullptr},
        {"error check /129", error_check(1, 129, 0, 0), false, "prefix length above 128"},
        {"verify count above the entries sent", error_check(1, 24, 3, 2), false,
         "entry counts differ from the entries sent"},
        // 0x6666667 x 40 is 0x100000018: in 32 bits it would claim 24 bytes.
        {"verify count wrapping 32 bits", error_check(0, 24, 0x6666667u, 0), false,
         "entry counts differ from the entries sent"},
        {"empty", {}, false, "packet length differs from its header"},
    };
    for (const Case &c : cases) {
        // Both start as null, so a row cannot pass on values left by the row before it.
        rt_check_req_t *r = nullptr;
        const char *why = nullptr;
        int rc = rt_check_decode_request(c.packet.data(), c.packet.size(), &r, &why);
        EXPECT_EQ(rc == 0, c.ok) << c.name;
        if (c.ok)
            EXPECT_NE(r, nullptr) << c.name;
        else {
            EXPECT_EQ(r, nullptr) << c.name;
            EXPECT_STREQ(why, c.why) << c.name;
        }
        // For a refused packet r is null, which the free function accepts.
        rt_check_req_free(r);
    }
}

TEST(RtCheckDecode, ErrorCheckPrefixesComeInOrder)
{
    std::vector<uint8_t> p = error_check(3, 32, 2, 2);
    rt_check_req_t *r;
    const char *why;
    ASSERT_EQ(rt_check_decode_request(p.data(), p.size(), &r, &why), 0);
    EXPECT_EQ(r->label_verify, 1u);
    EXPECT_EQ(r->num_verify, 2u);
    // Two entries of 40 bytes make 80, so index 79 is the last byte copied.
    EXPECT_EQ(r->verify[79], 0xab);
    uint8_t plen, pfx[16];
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(rt_check_get_next_entry(r, &plen, pfx), 1);
        EXPECT_EQ(plen, 32);
        EXPECT_EQ(pfx[1], i);
    }
    // A fourth call after three entries must report the end.
    EXPECT_EQ(rt_check_get_next_entry(r, &plen, pfx), 0);
    rt_check_req_free(r);
}

namespace {
// Atomic because the callback is driven by the event loop's thread while the test body reads the
// count.
std::atomic<int> g_starts{0};
// Returning 0 means the callback has taken the request over and frees it itself; a non-zero value
// becomes the reason in the done answer and leaves the request to the library.
int on_start(rt_check_req_t *r)
{
    g_starts++;
    if (r->tableid == 0)
        return 11;  // refused: the library answers and frees it
    uint8_t data[4] = {1, 2, 3, 4};
    // Data goes out before done, the order the checker side asserts. The free comes last because
    // both calls still use the request.
    EXPECT_EQ(rt_check_send_data(r, data, sizeof data), 0);
    rt_check_demand_scan_done(r, 0, 4);
    rt_check_req_free(r);
    return 0;
}
}  // namespace

TEST(RtCheck, RequestsReachTheProducerAndItsAnswersTheChecker)
{
    // Declared first, so it is destroyed after the other locals.
    tessa_test::TempRoot root;
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    ASSERT_NE(evm, nullptr);
    rt_check_producer_cfg_t cfg{};
    cfg.family = 1;
    cfg.evm = evm;
    cfg.start = on_start;
    const char *why = nullptr;
    ASSERT_EQ(rt_check_producer_init(RT_CHECK_PRODUCER_RIB, &cfg, &why), 0) << why;
    // Events are dispatched on a second thread, because the test body blocks while it waits for
    // answers. The loop ends once event_block() returns non-zero.
    std::thread loop([&] {
        event_context_t ctx{};
        ctx.evm = evm;
        while (event_block(&ctx) == 0)
            vesk_event_dispatch(&ctx);
    });
    rt_check_checker_t *c = rt_check_checker_open(1);
    ASSERT_NE(c, nullptr);
    std::vector<uint8_t> buf(RT_CHECK_MAX_PACKET);
    rt_check_answer_t a;
    // Receives one answer into the shared buf and a, so each call overwrites the previous answer;
    // check a before calling it again.
    auto next = [&] { return rt_check_checker_recv(c, buf.data(), buf.size(), &a, 30000); };

    uint8_t pkt[RT_CHECK_DEMAND_LEN];
    rt_check_put_demand(pkt, sizeof pkt, 3, 0xe0000000u, 1, 0, 0, nullptr);
    ASSERT_EQ(rt_check_checker_send(c, pkt, sizeof pkt), 0);
    ASSERT_EQ(next(), 1);
    EXPECT_EQ(a.type, RT_CHECK_MSG_DATA);
    EXPECT_EQ(a.scan_id, 3u);
    EXPECT_EQ(a.len, 4u);
    ASSERT_EQ(next(), 1);
    EXPECT_EQ(a.type, RT_CHECK_MSG_DONE);
    EXPECT_EQ(a.count, 4u);

    // Table id 0 makes on_start return 11. The only answer expected is a done that carries 11 as
    // its reason and this request's scan id.
    rt_check_put_demand(pkt, sizeof pkt, 4, 0, 1, 0, 0, nullptr);
    ASSERT_EQ(rt_check_checker_send(c, pkt, sizeof pkt), 0);
    ASSERT_EQ(next(), 1);
    EXPECT_EQ(a.type, RT_CHECK_MSG_DONE);
    EXPECT_EQ(a.scan_id, 4u);
    EXPECT_EQ(a.reason, 11u);

    // Garbage is answered as bad and reaches no callback.
    int before = g_starts;
    // The length field says 12 and the packet has 12 bytes, so the header itself is in order; the
    // packet is refused for what comes after that check.
    uint8_t junk[12] = {0, 1, 0, 0, 0, 0, 0, 12, 0, 0, 0, 8};
    ASSERT_EQ(rt_check_checker_send(c, junk, sizeof junk), 0);
    ASSERT_EQ(next(), 1);
    EXPECT_EQ(a.type, RT_CHECK_MSG_DONE);
    EXPECT_EQ(a.reason, RT_CHECK_REASON_BAD);
    // The done answer has already arrived, so a callback for this packet would have been counted
    // by now.
    EXPECT_EQ(g_starts, before);

    rt_check_checker_close(c);
    // Stop, then join, then tear down: the loop thread uses evm until it has been joined, so
    // destroying the manager earlier would pull it from under that thread.
    event_manager_stop(evm);
    loop.join();
    rt_check_producer_terminate();
    event_manager_destroy(evm);
}
