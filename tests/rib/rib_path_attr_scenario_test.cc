// Paths written in steps with attribute entries and VPN attributes, and
// path deletes in steps, sent through libcoprin to the real coprin6 and
// coprin4: the server reads every item where the writers put it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_path.h"
#include "coprin_batch_route.h"
#include "coprin_client.h"
#include "coprin_requests.h"
#include "coprin_route.h"
#include "dravo_testsupport.h"
#include "rib_client_batch_buf.h"
#include "rib_scenario_family.h"
#include "rib_scenario_gc.h"
#include "tessa_test.h"

namespace {
using namespace rib_scenario;

// Sends hand-built route and path batches to the server of one address family and compares the
// per-item results, then checks the writers' return codes on their own. The writers come as
// function pointers, so each test body is written once and runs for both families. A path is
// opened with init, given entries, then VPN attributes, and closed with done; a batch may hold
// several routes, each followed by its paths. PATH_API fills this table by position, and
// neighbours such as l2 and tunnel share a signature, so a swapped pair would still compile.
struct path_api {
    int (*init)(rib_batch_buffer *, const void *, const coprin_batch_path_params *);
    int (*done)(rib_batch_buffer *);
    int (*ecomms)(rib_batch_buffer *, const coprin_batch_ecomm_array *);
    int (*nnh)(rib_batch_buffer *, uint16_t, const coprin_batch_nnh *);
    int (*intf)(rib_batch_buffer *, uint32_t);
    int (*l2)(rib_batch_buffer *, const void *);
    int (*tunnel)(rib_batch_buffer *, const void *);
    int (*grouping)(rib_batch_buffer *, uint32_t);
    int (*sl_id)(rib_batch_buffer *, const void *);
    int (*via_sid)(rib_batch_buffer *, const uint8_t *, uint8_t);
    int (*mvpn)(rib_batch_buffer *, const void *);
    int (*seg_nh)(rib_batch_buffer *, const void *);
    int (*del_init)(rib_batch_buffer *, const void *, const coprin_batch_path_params *);
    int (*del_done)(rib_batch_buffer *);
    int (*delete2)(rib_batch_buffer *, const void *, uint32_t, uint32_t, uint32_t);
    int (*table_fits)(const rib_batch_buffer *, uint32_t, uint32_t);
    int (*route_fits2)(const rib_batch_buffer *, const coprin_batch_fit_params *);
};
// Pastes the family prefix onto each writer name and yields a temporary path_api. The names must
// stand in the order of the struct's members; a new member needs its name at the same place here.
#define PATH_API(P)                                                                                             \
    path_api                                                                                                    \
    {                                                                                                           \
        P##_batch_buffer_add_path_init, P##_batch_buffer_add_path_done, P##_batch_buffer_path_set_ecomms_array, \
            P##_batch_buffer_path_set_nnh_set, P##_batch_buffer_path_set_intf_index,                            \
            P##_batch_buffer_path_set_l2_info, P##_batch_buffer_path_set_ip_tunnel_info,                        \
            P##_batch_buffer_path_set_grouping_id, P##_batch_buffer_path_set_sl_id_info,                        \
            P##_batch_buffer_path_set_via_srv6_sid, P##_batch_buffer_path_set_mvpn_attr,                        \
            P##_batch_buffer_path_set_seg_nh_attr, P##_batch_buffer_del_path_init,                              \
            P##_batch_buffer_del_path_done, P##_batch_buffer_delete_path2, P##_batch_buffer_table_fits,         \
            P##_batch_buffer_route_fits2                                                                        \
    }

// Adds the path writers to the family fixture, whose buffers and route calls the tests use through
// buf_, out_ and a_.
class RibPathAttr : public RibFamilyScenario {
protected:
    void SetUp() override
    {
        // This override hides the base version, so the base has to be called by hand before the
        // path writers are chosen.
        RibFamilyScenario::SetUp();
        p_ = GetParam().afi == 1 ? PATH_API(coprin4) : PATH_API(coprin6);
    }
    // Route and path results of the last send.
    std::vector<std::vector<int32_t>> results()
    {
        // Walks the reply into one row per route: the route's result first, then one result per
        // path in reply order. A route with two paths thus gives three numbers, as in {4, 3, 3}.
        std::vector<std::vector<int32_t>> v;
        for (uint8_t *r = a_.first_route(out_); r; r = a_.next_route(out_, r)) {
            // Items whose first byte is not 1 give no row, so the rows may be fewer than the items
            // walked.
            if (r[0] != 1)
                continue;
            std::vector<int32_t> row{rib_batch_route_out_result(r)};
            for (uint8_t *p = a_.first_path(r); p; p = a_.next_path(r, p))
                row.push_back(rib_batch_path_out_result(p));
            v.push_back(row);
        }
        return v;
    }
    path_api p_{};
};

// Writes one path with every kind of entry, reads two of its attributes back by lookup, then
// deletes all the paths and watches the table count.
TEST_P(RibPathAttr, EntriesAndVpnAttributesReachTheServer)
{
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 13, "1", 20);
    ASSERT_NE(st, 0xFFFF);
    auto pfx1 = addr("10.1.0.0", "2001:db8:1::"), pfx2 = addr("10.2.0.0", "2001:db8:2::");
    auto nh1 = addr("192.0.2.1", "fe80::1"), nh2 = addr("192.0.2.2", "fe80::2");

    a_.init(buf_, GetParam().table, st);
    ASSERT_EQ(a_.add_route(buf_, pfx1.data(), plen(), 20, 0), 1);
    coprin_batch_path_params prm{};
    // The counts match the arrays written below, two communities and three next-next hops. The
    // plain path later passes the same prm and writes none, and its done still returns 1.
    prm.num_ecomms = 2;
    prm.num_nnh = 3;
    ASSERT_EQ(p_.init(buf_, nh1.data(), &prm), 1);
    uint64_t comms[2] = {0x0003000000000001ull, 0x0002fde800000064ull};
    coprin_batch_ecomm_array ea{2, 0, comms};
    EXPECT_EQ(p_.ecomms(buf_, &ea), 1);
    coprin_batch_nnh nnh[3] = {{1, 0, 0x0a000001}, {2, 0, 9}, {2, 0, 3}};
    EXPECT_EQ(p_.nnh(buf_, 3, nnh), 1);
    EXPECT_EQ(p_.intf(buf_, 7), 1);
    uint8_t l2[16] = {1, 2, 3};
    EXPECT_EQ(p_.l2(buf_, l2), 1);
    uint8_t tun[24] = {};
    // The flags fill the first two bytes in host order, and the two values follow at offsets 4 and
    // 8. Both are 5000 here; with the same flags, 1 and 2 are refused with 25 in the next test.
    uint16_t tflags = 0x6;  // eVNI and VNI present: they must match
    memcpy(tun, &tflags, 2);
    uint32_t vni = 5000;
    memcpy(tun + 4, &vni, 4);
    memcpy(tun + 8, &vni, 4);
    EXPECT_EQ(p_.tunnel(buf_, tun), 1);
    EXPECT_EQ(p_.grouping(buf_, 11), 1);
    // The first byte is the type: 2 is taken here, while 3 is refused with 26 in the next test.
    uint8_t sl[8] = {2, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(p_.sl_id(buf_, sl), 1);
    uint8_t sid[16];
    inet_pton(AF_INET6, "fcbb:bb00:1::", sid);
    EXPECT_EQ(p_.via_sid(buf_, sid, 48), 1);
    // The leading 9 and 8 are marks to find again in the lookup below. The MVPN value has to be
    // written before the segmented next hop, and both after the plain entries, since the writers
    // answer -1 to the reverse order.
    uint8_t mvpn[24] = {9}, segnh[8] = {8};
    EXPECT_EQ(p_.mvpn(buf_, mvpn), 1);
    EXPECT_EQ(p_.seg_nh(buf_, segnh), 1);
    ASSERT_EQ(p_.done(buf_), 1);
    // A plain path and a second route behind it: read only when the path
    // above was counted with its entries and attributes.
    ASSERT_EQ(p_.init(buf_, nh2.data(), &prm), 1);
    ASSERT_EQ(p_.done(buf_), 1);
    ASSERT_EQ(a_.add_route(buf_, pfx2.data(), plen(), 20, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, nh1.data(), nullptr, 0, 0, 0), 1);
    EXPECT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    // One row per route in the order written: the first route with its two paths, the second with
    // its one.
    EXPECT_EQ(results(), (std::vector<std::vector<int32_t>>{{4, 3, 3}, {4, 3}}));

    // A lookup carries the route's attribute arrays: MVPN and segmented
    // next hop of the first path (index 0).
    {
        const bool v4 = GetParam().afi == 1;
        // Elements of eight bytes keep the record aligned for the pointers inside it. The IPv6
        // size serves both families.
        std::vector<uint64_t> rec(sizeof(ipv6_routetype) / 8);
        // Starts at 1 so that the 0 expected below must have been written by the lookup.
        zumet s = 1;
        int hit = v4 ? coprin4_route_lookup(c, GetParam().table, pfx1.data(), plen(), 0,
                                            reinterpret_cast<ipv4_routetype *>(rec.data()), &s)
                     : coprin6_route_lookup(c, GetParam().table, pfx1.data(), plen(), 0,
                                            reinterpret_cast<ipv6_routetype *>(rec.data()), &s);
        ASSERT_EQ(hit, 1);
        EXPECT_EQ(s, 0u);
        const uint8_t *b = reinterpret_cast<const uint8_t *>(rec.data());
        // Start of an array of seven 8-byte pointers that ends the record, at 56 for IPv4 and 72
        // for IPv6. Slot 6, the last one read, then lies at 104 or 120 and ends at 112 or 128.
        const size_t refs = (v4 ? 112 : 128) - 56;
        const uint8_t *mv, *sn, *prt;
        memcpy(&mv, b + refs + 8 * 1, sizeof mv);
        memcpy(&prt, b + refs + 8 * 2, sizeof prt);
        memcpy(&sn, b + refs + 8 * 6, sizeof sn);
        // Fatal checks, because both pointers are read through below.
        ASSERT_NE(mv, nullptr);
        ASSERT_NE(sn, nullptr);
        EXPECT_EQ(prt, nullptr);  // no path route targets
        uint16_t n;
        uint32_t idx;
        // Each array holds its entry count at offset 2 and its first entry at offset 4.
        memcpy(&n, mv + 2, 2);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(mv[4], 9);  // the value as written
        // The path index follows the MVPN value inside the entry, 12 bytes on for IPv4 and 24 for
        // IPv6, so it is read at offset 16 or 28.
        memcpy(&idx, mv + 4 + (v4 ? 12 : 24), 4);
        EXPECT_EQ(idx, 0u);
        memcpy(&n, sn + 2, 2);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(sn[4], 8);
    }
    auto status = GetParam().afi == 1 ? coprin4_get_table_status : coprin6_get_table_status;
    uint32_t pair[2] = {};
    ASSERT_EQ(status(c, GetParam().table, pair), 0u);
    // Taken while both prefixes still have paths, as the base for the two comparisons after the
    // deletes.
    uint32_t before = pair[1];

    // Deletes in steps and in one call.
    a_.init(buf_, GetParam().table, st);
    // The route is written as an ordinary add, only to name the prefix that the path deletes
    // behind it belong to.
    ASSERT_EQ(a_.add_route(buf_, pfx1.data(), plen(), 20, 0), 1);
    coprin_batch_path_params dp{};
    ASSERT_EQ(p_.del_init(buf_, nh1.data(), &dp), 1);
    ASSERT_EQ(p_.del_done(buf_), 1);
    // The one-call form stands in the same batch as the stepwise delete above, and the results
    // below expect the same code, 3, for both.
    ASSERT_EQ(p_.delete2(buf_, nh2.data(), 0, 0, 0), 1);
    ASSERT_EQ(a_.add_route(buf_, pfx2.data(), plen(), 20, 0), 1);
    ASSERT_EQ(p_.delete2(buf_, nh1.data(), 0, 0, 0), 1);
    EXPECT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    EXPECT_EQ(results(), (std::vector<std::vector<int32_t>>{{4, 3, 3}, {4, 3}}));
    // Both prefixes lost their last path; their heads go at collection.
    ASSERT_EQ(status(c, GetParam().table, pair), 0u);
    // The deletes alone leave the count as it was; the collection below then takes off one for
    // each prefix, two in all. Reading the count only at the end would not show which step lowered
    // it.
    EXPECT_EQ(pair[1], before);
    ASSERT_EQ(rib_scenario_collect(GetParam().afi), 0u);
    ASSERT_EQ(status(c, GetParam().table, pair), 0u);
    EXPECT_EQ(pair[1], before - 2);
}

// Needs no client connection, as nothing is sent: the return code of each writer is the whole
// check.
TEST_P(RibPathAttr, WritersRefuseBadValues)
{
    auto pfx = addr("10.1.0.0", "2001:db8:1::"), nh = addr("192.0.2.1", "fe80::1");
    a_.init(buf_, GetParam().table, 1);
    // Nothing open yet.
    EXPECT_EQ(p_.intf(buf_, 1), -1);
    ASSERT_EQ(a_.add_route(buf_, pfx.data(), plen(), 20, 0), 1);
    coprin_batch_path_params prm{};
    ASSERT_EQ(p_.init(buf_, nh.data(), &prm), 1);
    uint64_t comms[9] = {};
    coprin_batch_ecomm_array nine{9, 0, comms};
    std::vector<coprin_batch_nnh> many(513);
    // A first byte of 6 with a zero behind it reads as the flags 0x6 on a little-endian host, so
    // the unequal 1 and 2 below are compared.
    uint8_t asym[24] = {0x6};
    uint32_t one = 1, two = 2;
    memcpy(asym + 4, &one, 4);
    memcpy(asym + 8, &two, 4);
    uint8_t sl3[8] = {3};
    uint8_t sid[16] = {0xfc};
    uint8_t a8[8] = {};
    // The cases share one open path and depend on their order. Index 0 is refused without using up
    // the interface entry, so 5 is accepted next and 6 is then one too many. The accepted
    // segmented next hop is what makes the last two cases fail.
    struct tc {
        const char *what;
        std::function<int()> call;
        int want;
    } cases[] = {
        {"nine communities", [&] { return p_.ecomms(buf_, &nine); }, 4},
        {"513 next-next hops", [&] { return p_.nnh(buf_, 513, many.data()); }, 5},
        {"interface index 0", [&] { return p_.intf(buf_, 0); }, 6},
        {"asymmetric tunnel", [&] { return p_.tunnel(buf_, asym); }, 25},
        {"segment-list type 3", [&] { return p_.sl_id(buf_, sl3); }, 26},
        {"SID length 0", [&] { return p_.via_sid(buf_, sid, 0); }, -1},
        {"SID length 129", [&] { return p_.via_sid(buf_, sid, 129); }, -1},
        {"missing value", [&] { return p_.l2(buf_, nullptr); }, -1},
        {"interface index", [&] { return p_.intf(buf_, 5); }, 1},
        {"a second interface index", [&] { return p_.intf(buf_, 6); }, -1},
        {"segmented next hop", [&] { return p_.seg_nh(buf_, a8); }, 1},
        {"MVPN after a later VPN attribute", [&] { return p_.mvpn(buf_, a8); }, -1},
        {"an entry after VPN attributes", [&] { return p_.grouping(buf_, 1); }, -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.call(), c.want) << c.what;
    // The refused calls must leave the path fit to be closed.
    ASSERT_EQ(p_.done(buf_), 1);
    // Fit checks against the limit.
    EXPECT_EQ(p_.table_fits(buf_, 1, 1), 1);
    EXPECT_EQ(p_.table_fits(buf_, 2000, 1), 0);
    coprin_batch_fit_params f{};
    f.num_paths = 1;
    EXPECT_EQ(p_.route_fits2(buf_, &f), 1);
    // Only this field differs between the two calls, so it alone turns the answer from 1 to 0.
    f.num_16byte = 40000;
    EXPECT_EQ(p_.route_fits2(buf_, &f), 0);
    // A null buffer is answered with 0, the same as a batch that does not fit.
    EXPECT_EQ(p_.route_fits2(nullptr, &f), 0);
}

// Builds routes by init, fields, entries and finish, and adds the path only after the finish.
TEST_P(RibPathAttr, RoutesWrittenInStepsWithEntries)
{
    bool v4 = GetParam().afi == 1;
    auto init_route = v4 ? coprin4_batch_buffer_init_route : coprin6_batch_buffer_init_route;
    auto fields = v4 ? coprin4_batch_buffer_route_set_fields : coprin6_batch_buffer_route_set_fields;
    auto finish = v4 ? coprin4_batch_buffer_add_route3 : coprin6_batch_buffer_add_route3;
    auto algo = v4 ? coprin4_batch_buffer_route_set_algo : coprin6_batch_buffer_route_set_algo;
    auto labels = v4 ? coprin4_batch_buffer_route_set_algo_label_set : coprin6_batch_buffer_route_set_algo_label_set;
    auto l2 = v4 ? coprin4_batch_buffer_route_set_l2_info : coprin6_batch_buffer_route_set_l2_info;
    auto end_func = v4 ? coprin4_batch_buffer_route_set_srv6_end_func_type
                       : coprin6_batch_buffer_route_set_srv6_end_func_type;
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 13, "1", 20);
    ASSERT_NE(st, 0xFFFF);
    auto pfx1 = addr("10.1.0.0", "2001:db8:1::"), pfx2 = addr("10.2.0.0", "2001:db8:2::");
    auto nh = addr("192.0.2.1", "fe80::1");
    // One array serves all label cases: all 257 are refused, the first 5 are accepted. Those five
    // carry algorithms 128, 129, 130, 128, 129 and labels falling from 16257 to 16253, so neither
    // repeated algorithms nor descending labels are refused.
    std::vector<coprin_batch_algo_label> set(257);
    for (uint32_t i = 0; i < set.size(); i++) {
        set[i].algo = (uint8_t)(128 + i % 3);
        set[i].label = 16000 + (uint32_t)(set.size() - i);
    }
    uint8_t l2b = 1;

    a_.init(buf_, GetParam().table, st);
    EXPECT_EQ(algo(buf_, 128), -1);  // no open route
    ASSERT_EQ(init_route(buf_, pfx1.data(), plen()), 1);
    ASSERT_EQ(fields(buf_, 20, 0, 7, 0, 0), 1);
    // Order matters here too. The empty set returns 1 but does not count as the route's label set,
    // since the five labels are still accepted after it; from then on a second set gives 15 and a
    // single algorithm 14. Types 3 and 0 are refused without blocking 57.
    struct tc {
        const char *what;
        std::function<int()> call;
        int want;
    } cases[] = {
        {"257 labels", [&] { return labels(buf_, 257, set.data()); }, 10},
        {"no labels", [&] { return labels(buf_, 0, set.data()); }, 1},
        {"missing labels", [&] { return labels(buf_, 1, nullptr); }, -1},
        {"label set", [&] { return labels(buf_, 5, set.data()); }, 1},
        {"a second label set", [&] { return labels(buf_, 2, set.data()); }, 15},
        {"algorithm with a label set", [&] { return algo(buf_, 128); }, 14},
        {"layer-2 byte", [&] { return l2(buf_, &l2b); }, 1},
        {"a second layer-2 byte", [&] { return l2(buf_, &l2b); }, -1},
        {"unknown endpoint function type", [&] { return end_func(buf_, 3); }, -1},
        {"endpoint function type 0", [&] { return end_func(buf_, 0); }, -1},
        {"endpoint function type", [&] { return end_func(buf_, 57); }, 1},
    };
    for (auto &t : cases)
        EXPECT_EQ(t.call(), t.want) << t.what;
    // The open route is in host order; the finish puts it in wire order.
    const uint8_t *item = buf_->msg + 48 + buf_->route_in - 1;
    // item was computed before this call, from route_in while the route was still open, so the
    // check below does not rely on what the finish leaves in route_in.
    ASSERT_EQ(finish(buf_), 1);
    // Joins the bytes with the highest first: 0, 0, 0, 57 gives 57. Left in little-endian host
    // order they would give 57 << 24.
    EXPECT_EQ(item[36] << 24 | item[37] << 16 | item[38] << 8 | item[39], 57);
    EXPECT_EQ(end_func(buf_, 57), -1);  // finished
    EXPECT_EQ(labels(buf_, 1, set.data()), -1);  // finished: no more entries
    ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.data(), nullptr, 0, 0, 0), 1);
    // A second route in steps with the algorithm entry, then a path.
    ASSERT_EQ(init_route(buf_, pfx2.data(), plen()), 1);
    ASSERT_EQ(fields(buf_, 20, 0, 0, 0, 0), 1);
    // Accepted because this route has no label set; the refusal with 14 above concerned the first
    // route only.
    ASSERT_EQ(algo(buf_, 129), 1);
    ASSERT_EQ(finish(buf_), 1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.data(), nullptr, 0, 0, 0), 1);
    if (v4) {
        EXPECT_EQ(static_cast<uint8_t *>(coprin4_batch_buffer_first_route(buf_))[0], 1);
    }
    EXPECT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    EXPECT_EQ(results(), (std::vector<std::vector<int32_t>>{{4, 3}, {4, 3}}));
    // The same call found a route before the send, so the null shows that sending leaves no route
    // to walk in the buffer.
    if (v4) {
        EXPECT_EQ(coprin4_batch_buffer_first_route(buf_), nullptr);
    }
}

// Runs each test once per family, with the program name as the test's suffix, such as
// WritersRefuseBadValues/coprin6. The suffixes must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Families, RibPathAttr,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
