// The route record of the lookups and listings against the real coprin6 and
// coprin4: a labelled route with path attributes, a label stack, a binding
// label and communities reaches the client through every lookup form with
// its local label, algorithm labels, change time and path entries.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <time.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "coprin_generic_calls.h"
#include "coprin_batch_route.h"
#include "coprin_fetch.h"
#include "coprin_route.h"
#include "coprin_route_generic.h"
#include "rib_client_batch_buf.h"
#include "rib_scenario_family.h"
#include "rib_scenario_sid.h"
#include "tarnel/rib_native.h"

namespace {
using namespace rib_scenario;

// Runs the same test bodies over IPv4 and IPv6 by sending routes to a live route table and reading
// them back. The fixture picks a table of batch writers for the family under test, and the tests
// fill the shared buffer buf_ through it and through a_, then send it. A labelled route is written
// in a fixed order: open the route, set its fields, finish it, then open a path, set its
// attributes and close it. The results are read through the lookup calls, and in some tests
// through a listing or a redistribution consumer, and compared with the values sent.
struct path_calls {
    int (*init)(rib_batch_buffer *, const void *, const coprin_batch_path_params *);
    int (*done)(rib_batch_buffer *);
    int (*stack)(rib_batch_buffer *, uint8_t, const uint32_t *);
    int (*binding)(rib_batch_buffer *, uint32_t);
    int (*ecomms)(rib_batch_buffer *, const coprin_batch_ecomm_array *);
    int (*nnh)(rib_batch_buffer *, uint16_t, const coprin_batch_nnh *);
    int (*intf)(rib_batch_buffer *, uint32_t);
    int (*l2)(rib_batch_buffer *, const void *);
    int (*grouping)(rib_batch_buffer *, uint32_t);
    int (*sl_id)(rib_batch_buffer *, const void *);
    int (*via_sid)(rib_batch_buffer *, const uint8_t *, uint8_t);
    int (*init_route)(rib_batch_buffer *, const void *, uint8_t);
    int (*fields)(rib_batch_buffer *, uint16_t, uint32_t, uint32_t, uint32_t, int);
    int (*labels)(rib_batch_buffer *, uint16_t, const coprin_batch_algo_label *);
    int (*finish)(rib_batch_buffer *);
    int (*algo)(rib_batch_buffer *, uint32_t);
    int (*route_l2)(rib_batch_buffer *, const uint8_t *);
};
// The initialiser is positional, so its order must match the fields of path_calls. The compiler
// rejects a swap between different signatures, but not between equal ones such as done and finish,
// or binding, intf, grouping and algo.
#define CALLS(P)                                                                                                  \
    path_calls                                                                                                    \
    {                                                                                                             \
        P##_batch_buffer_add_path_init, P##_batch_buffer_add_path_done,                                          \
            P##_batch_buffer_path_set_remote_label_stack, P##_batch_buffer_path_set_binding_label,               \
            P##_batch_buffer_path_set_ecomms_array, P##_batch_buffer_path_set_nnh_set,                           \
            P##_batch_buffer_path_set_intf_index, P##_batch_buffer_path_set_l2_info,                             \
            P##_batch_buffer_path_set_grouping_id, P##_batch_buffer_path_set_sl_id_info,                         \
            P##_batch_buffer_path_set_via_srv6_sid, P##_batch_buffer_init_route, P##_batch_buffer_route_set_fields, \
            P##_batch_buffer_route_set_algo_label_set, P##_batch_buffer_add_route3,                              \
            P##_batch_buffer_route_set_algo, P##_batch_buffer_route_set_l2_info                                  \
    }

// Path records vary in length, so p + 1 or an array index would land inside a record. The step
// comes from the record itself, and there is no end check: callers confirm path_count before
// stepping.
const coprin_path *next_path(const coprin_path *p)
{
    return reinterpret_cast<const coprin_path *>(reinterpret_cast<const uint8_t *>(p) + COPRIN_PATH2_SIZE(p));
}

class RibLookupRecord : public RibFamilyScenario {
protected:
    // The base SetUp runs first, then p_ is filled; afi 1 takes the coprin4 writers and any other
    // value the coprin6 ones.
    void SetUp() override
    {
        RibFamilyScenario::SetUp();
        p_ = GetParam().afi == 1 ? CALLS(coprin4) : CALLS(coprin6);
    }
    // Address length in bytes for comparisons: addr() results are used through 16-byte buffers,
    // but for IPv4 just the first 4 bytes are compared.
    uint32_t alen() const { return v4() ? 4 : 16; }
    // A protocol that may set local labels (registration flag 0x80).
    uint16_t reg_labels(coprin_conn_p c)
    {
        rib_batch_proto_chain *ch = a_.proto_alloc(1);
        coprin_batch_proto_reg r{};
        r.name_id = 7;
        snprintf(r.instance, sizeof r.instance, "%s", "lbl");
        r.tableid = GetParam().table;
        r.distance = 110;
        r.flags = 0x80;
        // EXPECT rather than ASSERT here, because a fatal gtest assertion needs a function that
        // returns void.
        EXPECT_EQ(a_.add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        a_.proto_send(c, ch, res, 1, &n);
        a_.proto_free(ch);
        // Anything but exactly one result gives 0xFFFF, which callers must test for before using
        // the id in a batch.
        return n == 1 ? res[0].protoid : 0xFFFF;
    }
    path_calls p_{};
};

// k_label has to stay a 4-byte object: its bytes are copied straight into the route item.
constexpr uint32_t k_label = 24000, k_binding = 3000;
const uint32_t k_stack[5] = {100, 101, 102, 103, 104};
const uint64_t k_comms[2] = {0x0003000000000001ull, 0x0002fde800000064ull};

TEST_P(RibLookupRecord, RouteEntriesReachEveryLookupForm)
{
    const uint32_t afi = GetParam().afi, table = GetParam().table;
    coprin_conn_p c = bind();
    uint16_t pid = reg_labels(c);
    ASSERT_NE(pid, 0xFFFF);
    auto pfx = addr("10.1.0.0", "2001:db8:1::"), via = addr("10.99.0.0", "2001:db8:99::");
    auto nh1 = addr("192.0.2.1", "fe80::1"), nh2 = addr("10.99.0.7", "2001:db8:99::7");
    const uint8_t plen = v4() ? 24 : 48, via_len = v4() ? 16 : 48;
    // Gives algorithms 128, 129, 130 with labels 16000, 16001, 16002 and flags 5, 6, 7. The flags
    // value written here is what the lookup returns as metric.
    coprin_batch_algo_label set[3] = {};
    for (int i = 0; i < 3; i++) {
        set[i].algo = (uint8_t)(128 + i);
        set[i].label = 16000 + (uint32_t)i;
        set[i].flags = 5 + (uint32_t)i;
    }
    uint8_t l2[16];
    // Sixteen different bytes, 1 to 16, so a copy that is shifted or cut short fails the
    // comparison later.
    for (int i = 0; i < 16; i++)
        l2[i] = (uint8_t)(i + 1);
    uint8_t sid[16];
    inet_pton(AF_INET6, "fcbb:bb00:1::", sid);

    a_.init(buf_, table, pid);
    // The route that resolves the second path's next hop.
    ASSERT_EQ(a_.add_route(buf_, via.data(), via_len, 0, 0), 1);
    std::vector<uint8_t> attached(16, 0);
    ASSERT_EQ(a_.add_path(buf_, 5, 0, attached.data(), nullptr, 0, 0, 0), 1);
    // The labelled route, written in steps.
    ASSERT_EQ(p_.init_route(buf_, pfx.data(), plen), 1);
    ASSERT_EQ(p_.fields(buf_, 110, 0, 7, 0, 0), 1);
    ASSERT_EQ(p_.labels(buf_, 3, set), 1);
    // The local label set in place on the open route, in host order.
    uint8_t *item = buf_->msg + 48 + buf_->route_in - 1;
    // Must happen between init_route and finish, while route_in still locates this item. memcpy is
    // used because the item pointer carries no alignment guarantee for a 32-bit store.
    memcpy(item + 20, &k_label, 4);
    ASSERT_EQ(p_.finish(buf_), 1);
    // The attribute counts are declared when the path is opened, ahead of the calls that supply
    // the values; here they agree with the two communities and two nnh entries that follow.
    coprin_batch_path_params prm{};
    prm.num_ecomms = 2;
    prm.num_nnh = 2;
    ASSERT_EQ(p_.init(buf_, nh1.data(), &prm), 1);
    ASSERT_EQ(p_.stack(buf_, 5, k_stack), 1);
    ASSERT_EQ(p_.binding(buf_, k_binding), 1);
    coprin_batch_ecomm_array ea{2, 0, k_comms};
    ASSERT_EQ(p_.ecomms(buf_, &ea), 1);
    // Written with kind 1 first, but read back below with kind 2 first, so the results can't be
    // matched to this array by index.
    coprin_batch_nnh nnh[2] = {{1, 0, 0x0a000001}, {2, 0, 9}};
    ASSERT_EQ(p_.nnh(buf_, 2, nnh), 1);
    ASSERT_EQ(p_.intf(buf_, 7), 1);
    ASSERT_EQ(p_.l2(buf_, l2), 1);
    ASSERT_EQ(p_.grouping(buf_, 11), 1);
    // The bytes 2,0,0,0 come back as sl_id_type 2 and the bytes 1,0,0,0 as sl_id 1.
    uint8_t sl[8] = {2, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(p_.sl_id(buf_, sl), 1);
    ASSERT_EQ(p_.via_sid(buf_, sid, 48), 1);
    ASSERT_EQ(p_.done(buf_), 1);
    // Reuses prm, so this path also declares two communities but never sets them. The lookup must
    // then report num_ecomms 0, not the declared count.
    ASSERT_EQ(p_.init(buf_, nh2.data(), &prm), 1);
    ASSERT_EQ(p_.done(buf_), 1);
    // A route with a flexible algorithm and one with a layer-2 type.
    auto pfx_algo = addr("10.2.0.0", "2001:db8:2::"), pfx_l2 = addr("10.3.0.0", "2001:db8:3::");
    const uint8_t l2_byte = 2;
    // k = 0 writes the algorithm route and k = 1 the layer-2 one; the lookup loop further down
    // relies on the same mapping. Neither route gets a local label, algorithm labels or a tag.
    for (int k = 0; k < 2; k++) {
        ASSERT_EQ(p_.init_route(buf_, (k ? pfx_l2 : pfx_algo).data(), plen), 1);
        ASSERT_EQ(p_.fields(buf_, 110, 0, 0, 0, 0), 1);
        ASSERT_EQ(k ? p_.route_l2(buf_, &l2_byte) : p_.algo(buf_, 129), 1);
        ASSERT_EQ(p_.finish(buf_), 1);
        ASSERT_EQ(a_.add_path(buf_, 0, 0, nh1.data(), nullptr, 0, 0, 0), 1);
    }
    // One send carries four routes: the resolving one, the labelled one and the two from the loop.
    // The listing at the end counts on exactly these four in the table.
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    // A second protocol advertises the prefix.
    uint16_t adv_pid = reg(c, 3, "", 1);
    ASSERT_NE(adv_pid, 0xFFFF);
    // The two ids must differ, or the advertisement checks below could not tell the advertiser
    // from the route's owner.
    ASSERT_NE(adv_pid, pid);
    auto advertise = v4() ? coprin4_set_advertising_flag : coprin6_set_advertising_flag;
    ASSERT_EQ(advertise(c, table, pfx.data(), plen, adv_pid, 1), 0);

    // Second form, with the communities asked for.
    int found = 0;
    coprin_route2 *r = nullptr;
    // The return value is the call's status and found tells whether the prefix matched, so both
    // are tested before r is read. The record is handed over to the caller, who releases it with
    // free().
    ASSERT_EQ(coprin_route_lookup2(c, table, pfx.data(), plen, 0x1000, &found, &r), 0u);
    ASSERT_EQ(found, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->source, pid);
    EXPECT_EQ(r->tag, 7u);
    EXPECT_EQ(r->local_label, k_label);
    EXPECT_EQ(r->local_label_protoid, pid);
    // Fatal on a mismatch, because the loop below indexes algo_label up to this count.
    ASSERT_EQ(r->num_algo_labels, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(r->algo_label[i].algo_id, 128 + i) << i;
        EXPECT_EQ(r->algo_label[i].label, 16000u + (uint32_t)i) << i;
        EXPECT_EQ(r->algo_label[i].metric, 5u + (uint32_t)i) << i;
    }
    EXPECT_GT(r->table_version, 0u);
    // Read after the send, so a correct change time is not later than now. The lower bound allows
    // 600 seconds, and the comparison holds only if the table stamps routes from the same
    // real-time clock.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t now_ns = (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
    EXPECT_LE(r->modify_time_ns, now_ns);
    EXPECT_GT(r->modify_time_ns, now_ns - 600ull * 1000000000ull);
    ASSERT_EQ(r->path_count, 2);
    ASSERT_NE(r->advertisement, nullptr);
    // The advertisement block starts with a 4-byte count, followed by 2-byte protocol ids. It is a
    // byte sequence, so the values are copied out instead of read through a cast pointer.
    uint32_t nadv = 0;
    memcpy(&nadv, r->advertisement, 4);
    ASSERT_EQ(nadv, 1u);
    uint16_t adv_id = 0;
    memcpy(&adv_id, r->advertisement + 4, 2);
    EXPECT_EQ(adv_id, adv_pid);
    // Checks on the first path must all come before p is advanced below; the second path is
    // reachable only through the first one's size.
    const coprin_path *p = reinterpret_cast<const coprin_path *>(r->paths);
    EXPECT_EQ(memcmp(p->nh_address, nh1.data(), alen()), 0);
    ASSERT_EQ(p->num_labels, 5);
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(p->labels[k], k_stack[k]) << k;
    EXPECT_EQ(p->binding_label, k_binding);
    ASSERT_EQ(p->num_ecomms, 2);
    uint64_t got[2];
    // Copies two 8-byte values by offset, which avoids an aligned 64-bit read from inside the
    // record.
    memcpy(got, reinterpret_cast<const uint8_t *>(p) + offsetof(coprin_path, ecomms), 16);
    EXPECT_EQ(got[0], k_comms[0]);
    EXPECT_EQ(got[1], k_comms[1]);
    ASSERT_EQ(p->num_nnh, 2);
    // In the set's order: interface indexes before addresses.
    EXPECT_EQ(p->nnh[0].kind, 2);
    EXPECT_EQ(p->nnh[0].value, 9u);
    EXPECT_EQ(p->nnh[1].kind, 1);
    EXPECT_EQ(p->nnh[1].value, 0x0a000001u);
    EXPECT_EQ(p->ifindex_attr, 7u);
    EXPECT_EQ(memcmp(p->l2_info, l2, 16), 0);
    uint32_t grouping;
    memcpy(&grouping, p->grouping_info, 4);
    EXPECT_EQ(grouping, 11u);
    EXPECT_EQ(p->sl_id_type, 2u);
    EXPECT_EQ(p->sl_id, 1u);
    EXPECT_EQ(memcmp(p->via_srv6_sid, sid, 16), 0);
    EXPECT_EQ(p->nhid, 0u);
    EXPECT_EQ(p->nh_prefix_len, -1);  // nothing in the table covers the first next hop
    p = next_path(p);
    EXPECT_EQ(memcmp(p->nh_address, nh2.data(), alen()), 0);
    EXPECT_EQ(p->nh_prefix_len, via_len);
    EXPECT_EQ(memcmp(p->nh_prefix_address, via.data(), alen()), 0);
    EXPECT_EQ(p->num_ecomms, 0);
    free(r);

    for (int k = 0; k < 2; k++) {
        ASSERT_EQ(coprin_route_lookup2(c, table, (k ? pfx_l2 : pfx_algo).data(), plen, 0, &found, &r), 0u);
        ASSERT_EQ(found, 1);
        // The algorithm is set as a 32-bit number but returned as bytes with the most significant
        // first: 129 is 0, 0, 0, 129, hence index 3. The layer-2 route reads 0 there.
        EXPECT_EQ(r->flex_algo[3], k ? 0 : 129) << k;
        EXPECT_EQ(r->l2_type, k ? 2 : 0) << k;
        // What a lookup reports for a route whose local label was not set; it is not zero, so code
        // testing for "no label" can't compare with 0.
        EXPECT_EQ(r->local_label, 0x100001u) << k;
        EXPECT_EQ(r->num_algo_labels, 0) << k;
        free(r);
    }

    // First form: the label stack and the extended flags.
    std::vector<uint8_t> gbuf(COPRIN_ROUTE_SIZE(4));
    auto *g = reinterpret_cast<coprin_route *>(gbuf.data());
    // Starts at 1 so that the later check for 0 proves the call wrote the status. This form
    // returns 1 on a hit, unlike the second form, which returns 0 and reports the hit through
    // found.
    zumet s = 1;
    ASSERT_EQ(coprin_route_lookup(c, table, pfx.data(), plen, 0, g, gbuf.size(), &s), 1);
    EXPECT_EQ(s, 0u);
    ASSERT_EQ(g->path_count, 2);
    EXPECT_EQ(g->extended_flags, 0u);
    ASSERT_EQ(g->paths[0].num_labels, 5);
    EXPECT_EQ(g->paths[0].labels[4], k_stack[4]);

    // The per-family lookup moves the paths into their slots; every entry
    // of the record is one its reader knows.
    std::vector<uint64_t> rec(sizeof(ipv6_routetype) / 8);
    s = 1;
    int hit = v4() ? coprin4_route_lookup(c, table, pfx.data(), plen, 0, reinterpret_cast<ipv4_routetype *>(rec.data()), &s)
                   : coprin6_route_lookup(c, table, pfx.data(), plen, 0, reinterpret_cast<ipv6_routetype *>(rec.data()), &s);
    ASSERT_EQ(hit, 1);
    EXPECT_EQ(s, 0u);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(rec.data());
    // The fields after the prefix sit 16 bytes earlier in the IPv4 record: the label is at 36 for
    // IPv6 and 20 for IPv4, its protocol id at 40 and 24.
    const size_t d = v4() ? 16 : 0;
    EXPECT_EQ(b[3], 2);
    uint32_t word;
    memcpy(&word, b + 36 - d, 4);
    EXPECT_EQ(word, k_label);
    uint16_t lpid;
    memcpy(&lpid, b + 40 - d, 2);
    EXPECT_EQ(lpid, pid);
    // Start of the path array plus one slot. For IPv4 that is 112 + 56 = 168 with the next hop at
    // 180; for IPv6 128 + 88 = 216 with the next hop at 232.
    const uint8_t *slot2 = b + (v4() ? 112 : 128) + (v4() ? 56 : 88);
    EXPECT_EQ(memcmp(slot2 + (v4() ? 12 : 16), nh2.data(), alen()), 0);
    if (!v4()) {
        // The route's own protocol and the advertising one; nothing else.
        auto *r6 = reinterpret_cast<const ipv6_routetype *>(rec.data());
        EXPECT_EQ(coprin6_route_check_advertisement(r6, pid), 1);
        EXPECT_EQ(coprin6_route_check_advertisement(r6, adv_pid), 1);
        EXPECT_EQ(coprin6_route_check_advertisement(r6, 40), 0);
        EXPECT_EQ(coprin6_route_check_advertisement(nullptr, pid), 0);
        // Protocol n is bit n % 8 of byte n / 8, so 40 is bit 0 of byte 5. Twelve bytes hold ids 0
        // to 95, and adv_pid must fall in that range or the writes below leave the array.
        uint8_t mask[12] = {}, copy[12];
        mask[40 / 8] = 1u << (40 % 8);
        EXPECT_EQ(coprin6_route_check_advertisement_mask(r6, mask), 0);
        mask[adv_pid / 8] |= (uint8_t)(1u << (adv_pid % 8));
        EXPECT_EQ(coprin6_route_check_advertisement_mask(r6, mask), 1);
        // Filled with ones first, so a byte the copy leaves untouched shows up. The expected mask
        // holds the advertiser alone: the route's own protocol passes the single-id check above
        // but is not in the copied mask.
        memset(copy, 0xFF, sizeof copy);
        coprin6_route_copy_advertisement_mask(r6, copy);
        uint8_t want[12] = {};
        want[adv_pid / 8] = (uint8_t)(1u << (adv_pid % 8));
        EXPECT_EQ(memcmp(copy, want, 12), 0);
    }

    // The listing carries the same records.
    uint8_t flag = 1, *reply = nullptr;
    // Goes in as 10 and comes back as the number of routes returned, 4.
    uint32_t count = 10;
    std::vector<uint8_t> zero(16, 0);
    ASSERT_EQ(coprin_get_routes(c, table, "", "", zero.data(), 0, nullptr, 0, &flag, &count, 0, &reply), 0u);
    ASSERT_EQ(count, 4u);
    coprin_get_route_iter it{};
    int present = 0;
    std::vector<uint32_t> paths;
    // The walk ends on a non-zero status or when present drops to 0. Each step overwrites g, so
    // the path count is saved at once, and reply stays allocated until the loop is over.
    for (zumet z = coprin_get_route_get_first_route(c, reply, &it, &present, g, gbuf.size()); z == 0 && present;
         z = coprin_get_route_get_next_route(c, &it, &present, g, gbuf.size()))
        paths.push_back(g->path_count);
    // Routes arrive in ascending prefix order, for IPv4 10.1, 10.2, 10.3 and 10.99, so the
    // two-path route is first.
    EXPECT_EQ(paths, (std::vector<uint32_t>{2, 1, 1, 1}));
    free(reply);
    (void)afi;
}

// The route values of a producer's route item (SRv6 function, traffic
// index, precedence, QoS group, flow tag, forwarding class, SVD type) reach
// both lookup forms and a redistribution consumer; a plain route carries
// the writers' defaults, and a route sent again with other values changes.
struct route_values {
    // Member order matters: values are brace-initialised by position throughout the test, and the
    // six bytes are written to the route item in this same order.
    uint32_t srv6_func;
    uint8_t traffic, precedence, qos, flow, fwd, svd;
};
// Collects what the redistribution stream delivers. A later update for a prefix replaces the
// earlier one, so seen holds the latest values.
struct values_consumer {
    uint32_t afi;
    coprin_conn_p conn = nullptr;
    std::map<uint8_t, route_values> seen;  // by the prefix's key byte
    static void on_route(uint32_t, coprin_route2 *r, void *user)
    {
        auto *c = static_cast<values_consumer *>(user);
        c->seen[c->afi == 1 ? r->prefix[2] : r->prefix[5]] = {r->srv6_func, r->traffic_index, r->precedence,
                                                              r->qos_group, r->flow_tag, 0, r->svd_type};
    }
};

TEST_P(RibLookupRecord, RouteValuesReachLookupsAndConsumers)
{
    const uint32_t table = GetParam().table;
    coprin_conn_p c = bind();
    uint16_t pid = reg(c, 20, "", 5);
    ASSERT_NE(pid, 0xFFFF);
    // The consumer gets its own bind() result, so its updates are fetched apart from the
    // producer's connection c.
    values_consumer cons{GetParam().afi, bind(), {}};
    uint16_t rpid = 0;
    // The ROUTE2 update mode chosen here goes with the COPRIN_FETCH_ROUTE2 callback given to the
    // fetch below; change them together.
    ASSERT_EQ(coprin_protocol_redist2(cons.conn, "", "", table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2,
                                      &rpid),
              0u);
    auto pfx_set = addr("10.0.4.0", "2001:db8:4::"), pfx_plain = addr("10.0.5.0", "2001:db8:5::");
    auto nh = addr("192.0.2.1", "fe80::1");
    const uint8_t plen = v4() ? 24 : 48;
    const uint8_t key_set = 4, key_plain = 5;
    // Expected for the route whose item is left as the writer made it. Precedence and QoS group
    // default to 255 and the SVD type to 1, not to zero.
    const route_values plain{0, 0, 255, 255, 0, 0, 1};
    // Rebuilds the whole batch on each call, with both routes in it. A failed ASSERT inside
    // returns from the lambda only, so the test body would carry on to its lookups.
    auto send = [&](const route_values &v) {
        a_.init(buf_, table, pid);
        ASSERT_EQ(p_.init_route(buf_, pfx_set.data(), plen), 1);
        uint8_t *item = buf_->msg + 48 + buf_->route_in - 1;
        memcpy(item + 36, &v.srv6_func, 4);  // in place, host order
        // Lands at item offsets 40 to 45, right behind the 4-byte function at 36. The first case
        // writes 0x21 at 36 and then 3, 5, 6, 7, 8, 2.
        const uint8_t bytes[6] = {v.traffic, v.precedence, v.qos, v.flow, v.fwd, v.svd};
        memcpy(item + 40, bytes, 6);
        ASSERT_EQ(p_.finish(buf_), 1);
        ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.data(), nullptr, 0, 0, 0), 1);
        ASSERT_EQ(a_.add_route(buf_, pfx_plain.data(), plen, 0, 0), 1);
        ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.data(), nullptr, 0, 0, 0), 1);
        ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    };
    // With fwd false the forwarding class is left out, as needed for consumer records, where
    // on_route stores a fixed 0.
    auto same = [](const route_values &a, const route_values &b, bool fwd) {
        return a.srv6_func == b.srv6_func && a.traffic == b.traffic && a.precedence == b.precedence &&
               a.qos == b.qos && a.flow == b.flow && (!fwd || a.fwd == b.fwd) && a.svd == b.svd;
    };
    // The two cases differ from each other and from the defaults in every field, so a value left
    // over from the first send or never written can't pass.
    const route_values cases[] = {{0x21, 3, 5, 6, 7, 8, 2}, {0x30, 9, 1, 2, 4, 11, 3}};
    for (const route_values &want : cases) {
        SCOPED_TRACE(want.srv6_func);
        send(want);
        for (int k = 0; k < 2; k++) {
            const route_values &w = k ? plain : want;
            int found = 0;
            coprin_route2 *r = nullptr;
            ASSERT_EQ(coprin_route_lookup2(c, table, (k ? pfx_plain : pfx_set).data(), plen, 0, &found, &r), 0u);
            ASSERT_EQ(found, 1);
            EXPECT_TRUE(same({r->srv6_func, r->traffic_index, r->precedence, r->qos_group, r->flow_tag,
                              r->forwarding_class, r->svd_type},
                             w, true))
                << k;
            free(r);
            std::vector<uint8_t> gbuf(COPRIN_ROUTE_SIZE(2));
            auto *g = reinterpret_cast<coprin_route *>(gbuf.data());
            zumet st = 1;
            ASSERT_EQ(coprin_route_lookup(c, table, (k ? pfx_plain : pfx_set).data(), plen, 0, g, gbuf.size(), &st),
                      1);
            // This form's srv6_func and svd are not compared: w's own values are passed in for
            // them, which makes those two tests trivially true.
            EXPECT_TRUE(same({w.srv6_func, g->traffic_index, g->precedence, g->qos_group, g->flow_tag,
                              g->forwarding_class, w.svd},
                             w, true))
                << k;
        }
        // The consumer's decoded routes (the stream carries no forwarding
        // class into the native record).
        EXPECT_TRUE(tessa_test::wait_for([&] {
            // Up to 20 fetches per poll, stopping early on a non-zero return; wait_for runs the
            // whole check again until it holds or gives up.
            for (int i = 0; i < 20; i++)
                if (coprin_fetch_update(cons.conn, &cons, COPRIN_FETCH_ROUTE2, (void *)values_consumer::on_route,
                                        COPRIN_FETCH_END) != 0)
                    break;
            // count() comes before the index so that a prefix not yet seen doesn't get an empty
            // entry. In the second round seen still holds the first round's values, and comparing
            // with want keeps the wait going until the update arrives.
            return cons.seen.count(key_set) && same(cons.seen[key_set], want, false) && cons.seen.count(key_plain) &&
                   same(cons.seen[key_plain], plain, false);
        }));
    }
}

// The generic single-route add goes to the connection's family only when
// the record names that family.
TEST_P(RibLookupRecord, GenericRouteAddChecksTheFamily)
{
    const uint32_t afi = GetParam().afi, table = GetParam().table;
    coprin_conn_p c = bind();
    uint16_t pid = reg(c, 3, "", 1);
    ASSERT_NE(pid, 0xFFFF);
    auto pfx = addr("10.7.0.0", "2001:db8:7::"), nh = addr("192.0.2.9", "2001:db8::9");
    const uint8_t plen = v4() ? 24 : 48;
    // Left uninitialised here; the family's init function fills it before the members below are
    // set, and must run first.
    coprin_route_add_args a;
    (v4() ? coprin4_route_add_args_init : coprin6_route_add_args_init)(&a);
    a.conn = c;
    a.protoid = pid;
    a.table_id = table;
    memcpy(a.prefix, pfx.data(), 16);
    a.prefix_len = plen;
    memcpy(a.next_hop, nh.data(), 16);
    // Starts at 1 so the two outcomes can be told apart: a refused call leaves it alone, a
    // completed add sets it to 0.
    zumet st = 1;
    a.status_out = &st;
    coprin_route_add_result res{};
    // Names the other family, 2 for an IPv4 connection and 1 for an IPv6 one, which is refused
    // with -6.
    a.afi = afi == 1 ? 2 : 1;
    EXPECT_EQ(coprin_route_add(&a, &res), -6);
    EXPECT_EQ(st, 1u);  // nothing was sent
    // The family is right again, so only the missing connection is under test. That case and a
    // null record both return 0, distinct from the -6 above and from the positive result of a real
    // add.
    a.conn = nullptr;
    a.afi = afi;
    EXPECT_EQ(coprin_route_add(&a, &res), 0);
    EXPECT_EQ(coprin_route_add(nullptr, &res), 0);
    a.conn = c;
    EXPECT_GT(coprin_route_add(&a, &res), 0);
    EXPECT_EQ(st, 0u);
    int found = 0;
    coprin_route2 *r = nullptr;
    ASSERT_EQ(coprin_route_lookup2(c, table, pfx.data(), plen, 0, &found, &r), 0u);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(r->source, pid);
    ASSERT_EQ(r->path_count, 1);
    EXPECT_EQ(memcmp(reinterpret_cast<const coprin_path *>(r->paths)->nh_address, nh.data(), alen()), 0);
    free(r);
}

// A path's SRv6 SID list comes back in a lookup as the client gave it:
// classic SIDs (format 1) as their addresses and lengths, micro-SIDs (format
// 2) as whole records with their structure. A path without a list has none.
TEST_P(RibLookupRecord, SidListsReachLookups)
{
    const uint32_t table = GetParam().table;
    coprin_conn_p c = bind();
    uint16_t pid = reg(c, 3, "", 1);
    ASSERT_NE(pid, 0xFFFF);
    const uint8_t plen = v4() ? 24 : 48;
    auto nh1 = addr("192.0.2.1", "fe80::1"), nh2 = addr("192.0.2.2", "fe80::2");
    // Every case has its own prefix, so a lookup can't return the route of an earlier case. The
    // numbers are passed to sid_list() and are also the expected values.
    struct tc {
        const char *what;
        uint32_t format, headend;
        uint8_t count, block, node;
        const char *pfx4, *pfx6;
    } cases[] = {
        {"classic SIDs", 1, 5, 2, 0, 0, "10.21.0.0", "2001:db8:21::"},
        {"micro-SIDs", 2, 7, 3, 32, 16, "10.22.0.0", "2001:db8:22::"},
        {"the most SIDs", 1, 5, 24, 0, 0, "10.23.0.0", "2001:db8:23::"},
    };
    for (const tc &t : cases) {
        SCOPED_TRACE(t.what);
        const std::vector<uint8_t> l = sid_list(t.format, t.headend, t.count, t.block, t.node);
        auto pfx = addr(t.pfx4, t.pfx6);
        // These generic calls take the connection as an argument in place of the per-family table
        // p_. The SID list has to be set while its path is open, between add_path_init and
        // add_path_done.
        coprin_batch_buffer_init(c, buf_, table, pid);
        ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, pfx.data(), plen, 0, 0), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 0, nh1.data(), 0, 0, 2, nullptr), 1);
        ASSERT_EQ(coprin_batch_buffer_path_set_srv6_sid_list(c, buf_, l.data()), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
        // Same arguments apart from the next hop and no list, which shows that the first path's
        // SIDs don't carry over.
        ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 0, nh2.data(), 0, 0, 2, nullptr), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
        ASSERT_EQ(coprin_batch_buffer_send(c, buf_, out_), BATCH_ALL_ACTIVE);

        int found = 0;
        coprin_route2 *r = nullptr;
        ASSERT_EQ(coprin_route_lookup2(c, table, pfx.data(), plen, 0, &found, &r), 0u);
        ASSERT_EQ(found, 1);
        ASSERT_EQ(r->path_count, 2);
        const coprin_path *p = reinterpret_cast<const coprin_path *>(r->paths);
        // Fatal, since the loop below reads that many entries of srv6_sid_info.
        ASSERT_EQ(p->num_srv6_sids, t.count);
        EXPECT_EQ(p->srv6_headend, t.headend);
        EXPECT_EQ(p->srv6_format, t.format);
        for (uint8_t i = 0; i < t.count; i++) {
            // For format 2 the 32 bytes match the sent record as they are. For format 1 the
            // address moves: it is at offset 8 in the sent record but at 0 in the result, with the
            // length 128 in byte 16.
            const uint8_t *sent = sid_record(l, i), *got = p->srv6_sid_info[i];
            if (t.format == 2) {
                EXPECT_EQ(memcmp(got, sent, 32), 0) << (int)i;
            } else {
                EXPECT_EQ(memcmp(got, sent + 8, 16), 0) << (int)i;
                EXPECT_EQ(got[16], 128) << (int)i;
            }
        }
        EXPECT_EQ(next_path(p)->num_srv6_sids, 0);
        free(r);
    }
}

// Runs each test once per family, the afi value steering SetUp. The program name becomes the
// test's suffix, so it must be unique and made of characters gtest accepts in names.
INSTANTIATE_TEST_SUITE_P(Families, RibLookupRecord,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
