// The server's counters read back through the data store from the real
// coprin6 and coprin4: what a producer's batches, requests and
// registrations did shows under statistics/ and client/C/stats/.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bag.h"
#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_client.h"
#include "coprin_fetch.h"
#include "coprin_route_generic.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "dravo.h"
#include "dravo_testsupport.h"
#include "msg_chan.h"
#include "rib_lwm_msg.h"
#include "rib_scenario_show.h"
#include "tarnel/rib_lib_api.h"
#include "tessa_test.h"

namespace {
using namespace rib_scenario;

// The family's description of a record.
#define D(v6, v4) (GetParam().afi == 1 ? &v4 : &v6)
// The request structs are templates on the address family, so a field's offset is looked up in the
// family's own instantiation: T<4> for afi 1, T<6> for anything else.
#define OFF(afi, T, f) ((afi) == 1 ? offsetof(T<4>, f) : offsetof(T<6>, f))

// Stores v most significant byte first, whatever the host's order: 0x0A0B0C0D becomes 0A 0B 0C 0D.
// Writing single bytes also lets p be unaligned.
void wr32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
// Reverses wr32. The shifted bytes are widened first, since a promoted int shifted by 24 would
// reach its sign bit for bytes of 0x80 and up.
uint32_t rd32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// A decoded record that frees what it owns.
template <class T>
struct rec {
    T v{};
    const bag_desc_t *desc = nullptr;
    // Set only by a successful decode; it tells the destructor that v holds indirections to free
    // and that desc is set.
    bool ok = false;
    rec() = default;
    // A copy would hold the same pointers, and both destructors would free them.
    rec(const rec &) = delete;
    rec &operator=(const rec &) = delete;
    ~rec()
    {
        if (ok)
            bag_free_indirections(&v, desc);
    }
    // Decode once per record: v is overwritten without freeing what an earlier decode put there.
    // The assertion returns from this function alone, so the caller goes on with ok false and the
    // test marked failed.
    void decode(const void *buf, uint32_t len, const bag_desc_t *d)
    {
        desc = d;
        ok = bag_decode(buf, len, &v, d) == 0;
        ASSERT_TRUE(ok);
    }
};

class RibStats : public RibShowScenario {
protected:
    uint32_t afi() const { return GetParam().afi; }
    // Reads a record; the data store's code.
    template <class T>
    zumet get(const std::string &path, const bag_desc_t *d, rec<T> *out)
    {
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        // A failing code is returned, not reported as a test failure, so callers can poll for a
        // record or expect a given error. On failure out is left untouched.
        zumet rc = dravo_item_get(show_, path.c_str(), &type, &buf, &len, 0);
        if (rc == 0) {
            EXPECT_EQ(type, DRAVO_ITEM_DATATYPE_BAG);
            out->decode(buf, len, d);
        }
        free(buf);
        return rc;
    }
    // Keeps the names in the order the store hands them out, so a caller can check order as well
    // as content.
    std::vector<std::string> names(const std::string &path)
    {
        uint32_t count = 0;
        dravo_list_t list = nullptr;
        std::vector<std::string> v;
        EXPECT_EQ(dravo_list(show_, path.c_str(), nullptr, &count, &list, 0), 0u) << path;
        const char *name;
        int32_t type;
        uint32_t len;
        while (list && dravo_list_next(list, &name, &type, &len) == 0)
            v.emplace_back(name);
        if (list)
            dravo_list_free(list);
        return v;
    }
    // Sends one raw request and returns the first word of the reply, read big-endian; the tests
    // take 0 as success. A failed send or a reply under four bytes gives 0xFFFFFFFF, so it cannot
    // pass for 0.
    uint32_t send(coprin_conn_p c, std::vector<uint8_t> m)
    {
        std::vector<uint8_t> reply(RIB_LWM_FETCH_CAP, 0);
        ssize_t n = msg_send(coprin_conn_p_get_msg_conn(c), m.data(), m.size(), reply.data(), reply.size());
        return n >= 4 ? rd32(reply.data()) : 0xFFFFFFFFu;
    }
    // Builds an all-zero message with just its type and command set. Callers then fill in fields
    // at offsets counted from the start of the message. The type is copied in host byte order,
    // while the command at byte 20 is big-endian.
    std::vector<uint8_t> lwm(uint32_t cmd)
    {
        std::vector<uint8_t> m(RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA, 0);
        uint32_t type = RIB_LWM_MSG_TYPE;
        memcpy(m.data(), &type, 4);
        wr32(m.data() + 20, cmd);
        return m;
    }
    // 10.<i>.0.0/16 or 2001:db8:<i>::/48
    void prefix(uint8_t i, uint8_t *b, uint8_t *len) const
    {
        memset(b, 0, 16);
        if (afi() == 1)
            b[0] = 10, b[1] = i, *len = 16;
        else
            b[0] = 0x20, b[1] = 0x01, b[2] = 0x0d, b[3] = 0xb8, b[5] = i, *len = 48;
    }
};

// Counters of a producer's batches, requests and registrations, read
// through every statistics path, and the codes of paths that name nothing.
TEST_P(RibStats, ProducerCountersShowThroughTheDataStore)
{
    // Before any traffic: a summary of zeros.
    {
        rec<coprin6_edm_stats_summary_t> s;
        // Both families decode into the coprin6 struct; only the descriptor passed differs.
        ASSERT_EQ(get("statistics/summary", D(coprin6_edm_stats_summary_bag, coprin4_edm_stats_summary_bag), &s), 0u);
        ASSERT_NE(s.v.batch_stats, nullptr);
        ASSERT_NE(s.v.lwm_stats, nullptr);
        ASSERT_NE(s.v.nh_batch_stats, nullptr);
        ASSERT_NE(s.v.grid_stats, nullptr);
        EXPECT_EQ(s.v.batch_stats->total_msg_rx, 0u);
        EXPECT_EQ(s.v.nh_batch_stats->total_nh_batch_requests, 0u);
    }
    coprin_conn_p c = bind();
    const uint16_t cid = (uint16_t)coprin_get_my_client_id(c);
    const std::string cs = "client/" + std::to_string(cid) + "/stats/";
    const uint32_t table = GetParam().table;
    char tkey[16];
    snprintf(tkey, sizeof tkey, "0x%x", table);

    const uint16_t proto = reg(c, 3, "stat", 1);
    ASSERT_NE(proto, 0xFFFF);
    // Two routes, then one of them withdrawn, then complete and converge.
    uint8_t p1[16], p2[16], len = 0;
    prefix(1, p1, &len);
    prefix(2, p2, &len);
    uint8_t nh[16] = {};
    nh[0] = afi() == 1 ? 192 : 0xfe;
    nh[1] = afi() == 1 ? 0 : 0x80;
    nh[15] = 1;
    nh[3] = afi() == 1 ? 1 : 0;
    // Each init starts a new batch in the shared buffer. This one carries two path additions; the
    // next carries one deletion with the complete and converge marks, which makes three route
    // operations in two messages.
    a_.init(buf_, table, proto);
    ASSERT_EQ(a_.add_route(buf_, p1, len, 20, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, nullptr, 1, 0, 0), 1);
    ASSERT_EQ(a_.add_route(buf_, p2, len, 20, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, nullptr, 1, 0, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    a_.init(buf_, table, proto);
    ASSERT_EQ(a_.add_route(buf_, p2, len, 20, 0), 1);
    ASSERT_EQ(a_.delete_path(buf_, nh, 7, 0), 1);
    ASSERT_EQ(afi() == 1 ? coprin4_batch_buffer_complete(buf_) : coprin6_batch_buffer_complete(buf_), 1);
    ASSERT_EQ(afi() == 1 ? coprin4_batch_buffer_converge(buf_, 1, 0) : coprin6_batch_buffer_converge(buf_, 1, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);

    // An advertisement and its withdrawal; a default-source lookup; a
    // next-hop registration.
    for (uint32_t flag : {1u, 0u}) {
        auto m = lwm(RIB_LWM_ADVERTISEMENT);
        wr32(m.data() + OFF(afi(), rib_lwm_advertisement_req, table_id), table);
        memcpy(m.data() + OFF(afi(), rib_lwm_advertisement_req, prefix), p1, afi() == 1 ? 4 : 16);
        wr32(m.data() + OFF(afi(), rib_lwm_advertisement_req, prefix_len), len);
        // A two-byte field, where wr32 would spill into the bytes after it; the high byte goes
        // first, as in the 32-bit fields.
        m[OFF(afi(), rib_lwm_advertisement_req, protoid)] = (uint8_t)(proto >> 8);
        m[OFF(afi(), rib_lwm_advertisement_req, protoid) + 1] = (uint8_t)proto;
        wr32(m.data() + OFF(afi(), rib_lwm_advertisement_req, adv_flag), flag);
        EXPECT_EQ(send(c, m), 0u) << flag;
    }
    {
        auto m = lwm(RIB_LWM_DEFAULT_SOURCE);
        wr32(m.data() + offsetof(rib_lwm_table_req, table_id), table);
        // The answer is ignored; the lookup is checked later through the default_source counter
        // alone.
        send(c, m);
        m = lwm(RIB_LWM_NEXT_HOP_REGISTER);
        wr32(m.data() + OFF(afi(), rib_lwm_nh_register_req, table_id), table);
        memcpy(m.data() + OFF(afi(), rib_lwm_nh_register_req, addr), p1, afi() == 1 ? 4 : 16);
        wr32(m.data() + OFF(afi(), rib_lwm_nh_register_req, prefix_len), afi() == 1 ? 32 : 128);
        EXPECT_EQ(send(c, m), 0u);
    }

    rec<coprin6_edm_stats_summary_t> s;
    ASSERT_EQ(get("statistics/summary", D(coprin6_edm_stats_summary_bag, coprin4_edm_stats_summary_bag), &s), 0u);
    EXPECT_EQ(s.v.batch_stats->total_msg_rx, 3u);  // registration and two route batches
    EXPECT_EQ(s.v.batch_stats->route_op_arg_rx, 3u);
    EXPECT_EQ(s.v.batch_stats->complete_arg_rx, 1u);
    EXPECT_EQ(s.v.batch_stats->converge_arg_rx, 1u);
    EXPECT_EQ(s.v.batch_stats->success, 3u);
    EXPECT_EQ(s.v.batch_stats->last_client, cid);
    EXPECT_EQ(s.v.lwm_stats->advertisement, 1u);
    EXPECT_EQ(s.v.lwm_stats->unreg_advertisement, 1u);
    EXPECT_EQ(s.v.lwm_stats->next_hop_register, 1u);
    // Holds only while the next-hop registration stays the last request sent; one added after it
    // would change this value.
    EXPECT_EQ(s.v.lwm_stats->last_operation, (uint32_t)RIB_LWM_NEXT_HOP_REGISTER);

    rec<coprin6_edm_client_stats_summary_t> cl;
    ASSERT_EQ(get(cs + "client", D(coprin6_edm_client_stats_summary_bag, coprin4_edm_client_stats_summary_bag), &cl), 0u);
    EXPECT_EQ(cl.v.client_id, cid);
    EXPECT_EQ(cl.v.notification, nullptr);  // never woken
    ASSERT_NE(cl.v.tbl_stats, nullptr);
    EXPECT_EQ(cl.v.tbl_stats->new_table, 1u);
    EXPECT_EQ(cl.v.tbl_stats->success, 1u);
    EXPECT_EQ(cl.v.tbl_stats->last_result, 1u);
    ASSERT_NE(cl.v.lookups, nullptr);
    EXPECT_EQ(cl.v.lookups->default_source, 1u);
    EXPECT_EQ(cl.v.attribute, nullptr);

    std::map<std::string, std::string> protos;
    // datalist returns encoded records by child name, so they are decoded here without get(). The
    // child is the protocol id in decimal, below a table key in hex.
    ASSERT_EQ(datalist(cs + "table/" + tkey + "/proto/", &protos), 0u);
    ASSERT_EQ(protos.size(), 1u);
    ASSERT_EQ(protos.begin()->first, std::to_string(proto));
    rec<coprin6_edm_client_proto_stats_summary_t> ps;
    ps.decode(protos.begin()->second.data(), (uint32_t)protos.begin()->second.size(),
              D(coprin6_edm_client_proto_stats_summary_bag, coprin4_edm_client_proto_stats_summary_bag));
    EXPECT_STREQ(ps.v.ProtocolName, "static");
    EXPECT_STREQ(ps.v.Instance, "stat");
    ASSERT_NE(ps.v.route_op_stats, nullptr);
    EXPECT_EQ(ps.v.route_op_stats->paths_add_op, 2u);
    EXPECT_EQ(ps.v.route_op_stats->prefix_added, 2u);
    // Still 2 after one of the two paths was deleted, so this counts activations and is not the
    // number of paths now active.
    EXPECT_EQ(ps.v.route_op_stats->path_active, 2u);
    EXPECT_EQ(ps.v.route_op_stats->paths_delete_op, 1u);
    EXPECT_EQ(ps.v.route_op_stats->prefix_deleted, 1u);
    EXPECT_EQ(ps.v.route_op_stats->last_route_opt, 2u);
    ASSERT_NE(ps.v.adv, nullptr);
    EXPECT_EQ(ps.v.adv->total_adv, 2u);
    EXPECT_EQ(ps.v.adv->new_adv, 1u);
    EXPECT_EQ(ps.v.adv->delete_, 1u);
    EXPECT_EQ(ps.v.adv->success, 2u);
    ASSERT_NE(ps.v.complete_stats, nullptr);
    EXPECT_EQ(ps.v.complete_stats->total_complete, 1u);
    ASSERT_NE(ps.v.converge_stats, nullptr);
    EXPECT_EQ(ps.v.converge_stats->total_converge, 1u);
    EXPECT_EQ(ps.v.converge_stats->success, 1u);
    ASSERT_NE(ps.v.nh_stats, nullptr);
    // The registration message set a table, an address and a length but no protocol, yet it is
    // counted under the client's one protocol.
    EXPECT_EQ(ps.v.nh_stats->total_next_hop_reg, 1u);

    std::map<std::string, std::string> nhs;
    ASSERT_EQ(datalist(cs + "nexthop/table/", &nhs), 0u);
    // Here the table is keyed in decimal, unlike the hex tkey: 0xE0000000 is 3758096384. The check
    // comes before nhs[...], which would insert an empty record for a missing key.
    ASSERT_EQ(nhs.count(std::to_string(table)), 1u);
    rec<coprin6_edm_stats_nexthop_t> n;
    n.decode(nhs[std::to_string(table)].data(), (uint32_t)nhs[std::to_string(table)].size(),
             D(coprin6_edm_stats_nexthop_bag, coprin4_edm_stats_nexthop_bag));
    EXPECT_EQ(n.v.table_id, table);
    EXPECT_EQ(n.v.total_next_hop_reg, 1u);

    // The fixed directories list their children in order.
    EXPECT_EQ(names(cs), (std::vector<std::string>{"client", "nexthop/", "redist/", "redist_info", "table/"}));
    // The comparison includes order, and this one is not alphabetical.
    EXPECT_EQ(names(cs + "redist/"), (std::vector<std::string>{"table/", "nexthop/"}));

    // Paths that name nothing, or name it badly.
    struct bad_case {
        std::string path;
        zumet code;
    } bad[] = {
        {"client/2499/stats/client", 0x40818800u},
        {"client/abc/stats/client", 0x40818800u},
        {"client/2400/stats/client", 0x40818600u},
        {cs + "redist_info", 0x40818600u},
        {cs + "redist/table/" + tkey, 0x40818600u},
    };
    // 2499 and the non-number abc draw one code; 2400 draws the other, the same as a record that a
    // bound client does not have. A failing get decodes nothing, so one descriptor serves all
    // these paths.
    for (const auto &b : bad) {
        rec<coprin6_edm_stats_redist_t> r;
        EXPECT_EQ(get(b.path, D(coprin6_edm_stats_redist_bag, coprin4_edm_stats_redist_bag), &r), b.code) << b.path;
    }
    // A second client with no next-hop registration: its table listing fails with a code instead
    // of coming back empty.
    coprin_conn_p other = bind();
    std::map<std::string, std::string> none;
    EXPECT_EQ(datalist("client/" + std::to_string(coprin_get_my_client_id(other)) + "/stats/nexthop/table/", &none),
              0x40818600u);
}

// A consumer's wake-ups, reads and end of data show in its notification
// and read records, with the event history, and its redistribution
// records are there to read.
TEST_P(RibStats, ConsumerNotificationsAndReadsShow)
{
    coprin_conn_p p = bind(), c = bind();
    const std::string cs = "client/" + std::to_string(coprin_get_my_client_id(c)) + "/stats/";
    char tkey[16];
    snprintf(tkey, sizeof tkey, "0x%x", GetParam().table);
    uint16_t pid = 0;
    ASSERT_EQ(coprin_protocol_redist2(c, "", "", GetParam().table, COPRIN_REDIST_REGISTER,
                                      COPRIN_UPDATE_MODE_ROUTE2, &pid),
              0u);
    const uint16_t proto = reg(p, 3, "stat", 1);
    ASSERT_NE(proto, 0xFFFF);
    uint8_t p1[16], len = 0, nh[16] = {};
    prefix(1, p1, &len);
    nh[0] = afi() == 1 ? 192 : 0xfe;
    nh[15] = 1;
    a_.init(buf_, GetParam().table, proto);
    ASSERT_EQ(a_.add_route(buf_, p1, len, 20, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, nullptr, 1, 0, 0), 1);
    ASSERT_GE(a_.send(p, buf_, out_), 0);
    int routes = 0;
    auto on_route = [](uint32_t, coprin_route2 *, void *user) { ++*static_cast<int *>(user); };
    // The named pointer forces the conversion from lambda to function pointer, which the cast to
    // void * in the fetch call needs.
    void (*fn)(uint32_t, coprin_route2 *, void *) = on_route;
    // Each try reads up to ten updates, stopping at the first non-zero answer, then looks at the
    // counters. routes lives outside the lambda, so the route may arrive in one try and the
    // counters follow in a later one.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        for (int i = 0; i < 10; i++)
            if (coprin_fetch_update(c, &routes, COPRIN_FETCH_ROUTE2, (void *)fn, COPRIN_FETCH_END) != 0)
                break;
        rec<coprin6_edm_client_stats_summary_t> cl;
        // The wake-up is counted when its timer fires, which a polling
        // client's read can beat.
        return routes >= 1 && get(cs + "client", D(coprin6_edm_client_stats_summary_bag, coprin4_edm_client_stats_summary_bag), &cl) == 0 &&
               cl.v.notification && cl.v.notification->end_of_data >= 1 &&
               cl.v.notification->total_notifications >= 1;
    }));
    rec<coprin6_edm_client_stats_summary_t> cl;
    ASSERT_EQ(get(cs + "client", D(coprin6_edm_client_stats_summary_bag, coprin4_edm_client_stats_summary_bag), &cl), 0u);
    ASSERT_NE(cl.v.notification, nullptr);
    // Woken for the route (a polling client is sent no pulse).
    EXPECT_GE(cl.v.notification->critical + cl.v.notification->non_critical, 1u);
    EXPECT_GE(cl.v.notification->total_notifications, 1u);
    EXPECT_GE(cl.v.notification->total_read, 1u);
    EXPECT_STREQ(cl.v.notification->evt_hist.evt_class_name, "RIB-CLIENT-NOTIF-EVENT-CLASS");
    bool read_event = false;
    for (uint32_t i = 0; i < cl.v.notification->evt_hist.evt_entry.count; i++)
        read_event = read_event || strcmp(cl.v.notification->evt_hist.evt_entry.data[i].evt_name, "read") == 0;
    EXPECT_TRUE(read_event);
    ASSERT_NE(cl.v.redist, nullptr);
    EXPECT_GE(cl.v.redist->total_redist, 1u);

    rec<coprin6_edm_stats_redist_t> info, table;
    // Succeeds because this client registered for redistribution; the same path fails for the
    // producer in the test above, which did not.
    ASSERT_EQ(get(cs + "redist_info", D(coprin6_edm_stats_redist_bag, coprin4_edm_stats_redist_bag), &info), 0u);
    EXPECT_EQ(info.v.attr, nullptr);  // nothing fills it
    EXPECT_EQ(info.v.route, nullptr);
    // The record is reused below for a table that must not be found. A failing get leaves it
    // alone, so what is decoded here is freed once, at the end.
    ASSERT_EQ(get(cs + "redist/table/" + tkey, D(coprin6_edm_stats_redist_bag, coprin4_edm_stats_redist_bag), &table), 0u);
    EXPECT_STREQ(table.v.ProtocolName, "");
    // A table the consumer has not registered.
    EXPECT_EQ(get(cs + "redist/table/0x77", D(coprin6_edm_stats_redist_bag, coprin4_edm_stats_redist_bag), &table), 0x42D29800u);
}

// The program name becomes the test's suffix, so it must stay unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Families, RibStats,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
