// What a producer gives a route beyond its next hops reaches a consumer of
// the update stream: coprin6 and coprin4 under a private runtime root, a
// producer writing through libcoprin, a consumer woken by pulse whose
// handler records the decoded routes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <errno.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "coprin_batch_route.h"
#include "coprin_fetch.h"
#include "coprin_route_generic.h"
#include "rib_client_batch_buf.h"
#include "event_mgr.h"
#include "rib_scenario_events.h"
#include "msg_chan.h"
#include "rib_lwm_msg.h"
#include "rib_scenario_family.h"
#include "rib_scenario_sid.h"
#include "tarnel/rib_lib_api.h"

namespace {
using namespace rib_scenario;

// What the consumer's handler saw of one route.
struct seen {
    uint16_t paths = 0, source = 0, label_proto = 0;
    uint16_t server_paths = 0;  // the paths the route has in the server
    uint32_t label = 0, flags = 0, srv6_func = 0;
    uint64_t ext_flags = 0;
    uint8_t traffic_index = 0, precedence = 0, qos = 0, flow_tag = 0, svd = 0, l2_type = 0, flex_algo = 0;
    std::vector<std::vector<uint32_t>> algo;  // {algorithm, label, metric}
    std::map<int, std::vector<std::pair<uint32_t, std::string>>> arrays;  // kind: {path index, value}
    std::vector<std::pair<uint8_t, uint32_t>> nnh;                       // first path
    uint32_t iid = 0, iid_type = 0;
    uint8_t iid_len = 0, iid_afi = 0;
    bool nh_set = false;  // the first path's next hop is not all zero
    // The first path's SRv6 SID list: headend, format, {SID, length, marker}.
    uint32_t sid_headend = 0, sid_format = 0;
    std::vector<std::tuple<std::string, uint32_t, uint8_t>> sids;
};

struct consumer : route_consumer<consumer> {
    using route_consumer::route_consumer;
    std::map<std::string, seen> routes;  // by prefix text

    static void on_route(uint32_t, coprin_route2 *r, void *user)
    {
        auto *c = static_cast<consumer *>(user);
        seen s;
        s.paths = r->path_count;
        s.server_paths = r->paths_in_server;
        s.source = r->source;
        s.label = r->local_label;
        s.label_proto = r->local_label_protoid;
        s.flags = r->flags;
        s.srv6_func = r->srv6_func;
        s.ext_flags = r->extended_flags;
        s.traffic_index = r->traffic_index;
        s.precedence = r->precedence;
        s.qos = r->qos_group;
        s.flow_tag = r->flow_tag;
        s.svd = r->svd_type;
        s.l2_type = r->l2_type;
        s.flex_algo = r->flex_algo[3];
        for (uint16_t i = 0; i < r->num_algo_labels; i++)
            s.algo.push_back({r->algo_label[i].algo_id, r->algo_label[i].label, r->algo_label[i].metric});
        for (int k = 0; k < 6; k++) {
            const uint8_t *b = r->attrs[k];
            if (!b)
                continue;
            uint32_t n;
            memcpy(&n, b, 4);
            uint32_t vs = k ? 8 : (c->afi == 2 ? 24 : 12);
            for (uint16_t i = 0; i < n; i++) {
                const uint8_t *e = b + 4 + (vs + 4) * i;
                uint32_t idx;
                memcpy(&idx, e + vs, 4);
                s.arrays[k].push_back({idx, std::string((const char *)e, vs)});
            }
        }
        if (r->path_count) {
            auto *p = reinterpret_cast<const coprin_path *>(r->paths);
            for (uint16_t i = 0; i < p->num_nnh; i++)
                s.nnh.push_back({p->nnh[i].kind, p->nnh[i].value});
            // The IID: id at 0, family and length at 20 and 21, context at 32.
            memcpy(&s.iid, p->iid_attr, 4);
            memcpy(&s.iid_type, p->iid_attr + 32, 4);
            s.iid_len = p->iid_attr[21];
            s.iid_afi = p->iid_attr[20];
            static const uint8_t zero[16] = {};
            s.nh_set = memcmp(p->nh_address, zero, 16) != 0;
            s.sid_headend = p->srv6_headend;
            s.sid_format = p->srv6_format;
            for (uint8_t i = 0; i < p->num_srv6_sids; i++) {
                const uint8_t *e = p->srv6_sid_info[i];
                uint32_t plen;
                memcpy(&plen, e + 16, 4);
                s.sids.emplace_back(std::string((const char *)e, 16), plen, e[24]);
            }
        }
        char text[INET6_ADDRSTRLEN] = "";
        inet_ntop(c->afi == 1 ? AF_INET : AF_INET6, r->prefix, text, sizeof text);
        std::lock_guard<std::mutex> g(c->mu);
        c->routes[text] = s;
    }

    // Fetches on every pulse until the route of that prefix arrived.
    bool wait_route(const std::string &prefix, seen *out)
    {
        return read_until([&] {
            auto it = routes.find(prefix);
            if (it == routes.end() || !it->second.paths)
                return false;
            *out = it->second;
            return true;
        });
    }
};

struct step_api {
    int (*init_route)(rib_batch_buffer *, const void *, uint8_t);
    int (*fields)(rib_batch_buffer *, uint16_t, uint32_t, uint32_t, uint32_t, int);
    int (*finish)(rib_batch_buffer *);
    int (*algo)(rib_batch_buffer *, uint32_t);
    int (*labels)(rib_batch_buffer *, uint16_t, const coprin_batch_algo_label *);
    int (*l2)(rib_batch_buffer *, const uint8_t *);
    int (*path_init)(rib_batch_buffer *, const void *, const coprin_batch_path_params *);
    int (*path_done)(rib_batch_buffer *);
    int (*nnh)(rib_batch_buffer *, uint16_t, const coprin_batch_nnh *);
    int (*mvpn)(rib_batch_buffer *, const void *);
    int (*source_rd)(rib_batch_buffer *, const void *);
};
#define STEP_API(P)                                                                                                 \
    step_api                                                                                                        \
    {                                                                                                               \
        P##_batch_buffer_init_route, P##_batch_buffer_route_set_fields, P##_batch_buffer_add_route3,                \
            P##_batch_buffer_route_set_algo, P##_batch_buffer_route_set_algo_label_set,                             \
            P##_batch_buffer_route_set_l2_info, P##_batch_buffer_add_path_init, P##_batch_buffer_add_path_done,     \
            P##_batch_buffer_path_set_nnh_set, P##_batch_buffer_path_set_mvpn_attr,                                 \
            P##_batch_buffer_path_set_source_rd_attr                                                                \
    }

class RibRedistEncode : public RibFamilyScenario {
protected:
    void SetUp() override
    {
        RibFamilyScenario::SetUp();
        s_ = GetParam().afi == 1 ? STEP_API(coprin4) : STEP_API(coprin6);
    }
    std::string text(const std::vector<uint8_t> &a)
    {
        char t[INET6_ADDRSTRLEN] = "";
        inet_ntop(v4() ? AF_INET : AF_INET6, a.data(), t, sizeof t);
        return t;
    }
    uint16_t reg_flags(coprin_conn_p c, uint8_t name_id, uint64_t flags)
    {
        rib_batch_proto_chain *ch = a_.proto_alloc(1);
        coprin_batch_proto_reg r{};
        r.name_id = name_id;
        r.flags = flags;
        r.tableid = GetParam().table;
        r.distance = 20;
        EXPECT_EQ(a_.add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        a_.proto_send(c, ch, res, 1, &n);
        a_.proto_free(ch);
        return n == 1 ? res[0].protoid : 0xFFFF;
    }
    // The open route item (host order until it is finished).
    uint8_t *route_item() { return buf_->msg + 48 + buf_->route_in - 1; }
    // A path IID entry (type 5) on the open path add item: no writer
    // produces one, so it is put by hand.
    void path_iid(uint32_t iid, uint32_t type, uint32_t len, uint32_t fam, const uint8_t *a)
    {
        uint8_t *p = buf_->msg + 48 + buf_->data_len;
        uint32_t setlen_off = v4() ? 256 : 272, set_off = v4() ? 260 : 276;
        uint16_t cur;  // the open path is in host order
        memcpy(&cur, p + setlen_off, 2);
        uint8_t *e = p + set_off + cur;
        memset(e, 0, 44);
        e[0] = 5;
        uint16_t l = 40;
        memcpy(e + 2, &l, 2);
        memcpy(e + 4, &iid, 4);
        memcpy(e + 8, &type, 4);
        memcpy(e + 12, &len, 4);
        memcpy(e + 16, &fam, 4);
        memcpy(e + 20, a, 16);
        cur = (uint16_t)(cur + 44);
        memcpy(p + setlen_off, &cur, 2);
    }
    step_api s_{};
};

// Route properties, the local label with its algorithm labels, the
// layer-2 route type and the algorithm, next-next hops, the path's IID and
// the VPN attribute arrays: each as the producer gave it.
TEST_P(RibRedistEncode, RouteAndPathValuesReachTheConsumer)
{
    consumer c(GetParam().afi);
    uint16_t pid = 0;
    ASSERT_EQ(coprin_protocol_redist2(c.conn, "", "", GetParam().table, COPRIN_REDIST_REGISTER,
                                      COPRIN_UPDATE_MODE_ROUTE2, &pid),
              0u);
    // A consumer of the protocol alone.
    consumer per_proto(GetParam().afi);
    ASSERT_EQ(coprin_protocol_redist2(per_proto.conn, "ospf", "", GetParam().table, COPRIN_REDIST_REGISTER,
                                      COPRIN_UPDATE_MODE_ROUTE2, &pid),
              0u);
    coprin_conn_p p = bind();
    uint16_t st = reg_flags(p, 7, 0x80);  // "ospf", with local labels
    ASSERT_NE(st, 0xFFFF);
    auto pfx1 = addr("10.1.0.0", "2001:db8:1::"), pfx2 = addr("10.2.0.0", "2001:db8:2::"),
         pfx3 = addr("10.3.0.0", "2001:db8:3::"), nh = addr("192.0.2.1", "fe80::1");

    a_.init(buf_, GetParam().table, st);
    // 1: properties, a local label with two algorithm labels, a path with
    // next-next hops, an IID and two VPN attributes.
    ASSERT_EQ(s_.init_route(buf_, pfx1.data(), plen()), 1);
    ASSERT_EQ(s_.fields(buf_, 20, 0, 0, 0, 0), 1);
    coprin_batch_algo_label set[2] = {};
    set[0].algo = 128, set[0].label = 16128, set[0].flags = 10;
    set[1].algo = 129, set[1].label = 16129, set[1].flags = 20;
    ASSERT_EQ(s_.labels(buf_, 2, set), 1);
    // Set in place on the open route, in host order; the finish converts.
    uint8_t *it = route_item();
    const uint32_t label = 24001, behaviour = 61;  // local label, SRv6 endpoint behaviour
    memcpy(it + 20, &label, 4);
    memcpy(it + 36, &behaviour, 4);
    const uint8_t props[6] = {7, 3, 4, 5, 6, 2};
    memcpy(it + 40, props, 6);
    ASSERT_EQ(s_.finish(buf_), 1);
    coprin_batch_path_params prm{};
    prm.num_nnh = 3;
    ASSERT_EQ(s_.path_init(buf_, nh.data(), &prm), 1);
    coprin_batch_nnh nnh[3] = {{1, 0, 0x0a000001}, {2, 0, 9}, {2, 0, 3}};
    ASSERT_EQ(s_.nnh(buf_, 3, nnh), 1);
    uint8_t iid_addr[16] = {0xfc, 0, 0, 0x11};
    path_iid(0x1234, 4, 64, 2, iid_addr);
    uint8_t mvpn[24], rd[8] = {0, 1, 0, 0, 0xfd, 0xe8, 0, 7};
    for (int i = 0; i < 24; i++)
        mvpn[i] = (uint8_t)(i + 1);
    ASSERT_EQ(s_.mvpn(buf_, mvpn), 1);
    ASSERT_EQ(s_.source_rd(buf_, rd), 1);
    ASSERT_EQ(s_.path_done(buf_), 1);
    // 2: the layer-2 route type; 3: the algorithm.
    ASSERT_EQ(s_.init_route(buf_, pfx2.data(), plen()), 1);
    uint8_t l2 = 2;
    ASSERT_EQ(s_.l2(buf_, &l2), 1);
    ASSERT_EQ(s_.finish(buf_), 1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.data(), nullptr, 0, 0, 0), 1);
    ASSERT_EQ(s_.init_route(buf_, pfx3.data(), plen()), 1);
    ASSERT_EQ(s_.algo(buf_, 129), 1);
    ASSERT_EQ(s_.finish(buf_), 1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.data(), nullptr, 0, 0, 0), 1);
    // 4: a connected route: its next hop is for other RIB processes only.
    auto pfx4 = addr("10.4.0.0", "2001:db8:4::");
    ASSERT_EQ(s_.init_route(buf_, pfx4.data(), plen()), 1);
    ASSERT_EQ(s_.fields(buf_, 20, 0x1, 0, 0, 0), 1);
    ASSERT_EQ(s_.finish(buf_), 1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.data(), nullptr, 0, 0, 0), 1);
    EXPECT_EQ(a_.send(p, buf_, out_), BATCH_ALL_ACTIVE);

    seen r1, r2, r3;
    ASSERT_TRUE(c.wait_route(text(pfx1), &r1));
    EXPECT_EQ(r1.server_paths, 1);
    EXPECT_EQ(r1.label, 24001u);
    EXPECT_EQ(r1.label_proto, st);
    EXPECT_EQ(r1.algo, (std::vector<std::vector<uint32_t>>{{128, 16128, 10}, {129, 16129, 20}}));
    EXPECT_EQ(r1.srv6_func, 61u);
    EXPECT_EQ(r1.traffic_index, 7);
    EXPECT_EQ(r1.precedence, 3);
    EXPECT_EQ(r1.qos, 4);
    EXPECT_EQ(r1.flow_tag, 5);
    EXPECT_EQ(r1.svd, 2);
    EXPECT_EQ(r1.l2_type, 0);
    EXPECT_EQ(r1.nnh, (std::vector<std::pair<uint8_t, uint32_t>>{{2, 3}, {2, 9}, {1, 0x0a000001}}));
    EXPECT_EQ(r1.iid, 0x1234u);
    EXPECT_EQ(r1.iid_type, 4u);
    EXPECT_EQ(r1.iid_len, 64);
    EXPECT_EQ(r1.iid_afi, 2);
    // A whole-table consumer gets the MVPN attributes (12 bytes in the IPv4
    // RIB) and the source route distinguishers; nothing else was selected.
    ASSERT_EQ(r1.arrays.size(), 2u);
    std::string mv((const char *)mvpn, v4() ? 12 : 24);
    EXPECT_EQ(r1.arrays[0], (std::vector<std::pair<uint32_t, std::string>>{{0, mv}}));
    EXPECT_EQ(r1.arrays[4], (std::vector<std::pair<uint32_t, std::string>>{{0, std::string((const char *)rd, 8)}}));

    // The protocol's own consumer reads from the protocol's queue: source
    // route distinguishers, but MVPN attributes only come with table walks.
    seen pp;
    ASSERT_TRUE(per_proto.wait_route(text(pfx1), &pp));
    EXPECT_EQ(pp.label, 24001u);
    EXPECT_EQ(pp.traffic_index, 7);
    ASSERT_EQ(pp.arrays.size(), 1u);
    EXPECT_EQ(pp.arrays[4], r1.arrays[4]);

    ASSERT_TRUE(c.wait_route(text(pfx2), &r2));
    EXPECT_EQ(r2.l2_type, 2);
    EXPECT_EQ(r2.svd, 1);  // the writers' default
    EXPECT_EQ(r2.precedence, 255);
    EXPECT_EQ(r2.label, 0x100001u);
    EXPECT_EQ(r2.label_proto, 0xFFFF);
    EXPECT_TRUE(r2.algo.empty());
    EXPECT_TRUE(r2.arrays.empty());
    ASSERT_TRUE(c.wait_route(text(pfx3), &r3));
    EXPECT_EQ(r3.flex_algo, 129);
    EXPECT_TRUE(r3.nh_set);
    seen r4;
    ASSERT_TRUE(c.wait_route(text(pfx4), &r4));
    EXPECT_FALSE(r4.nh_set);

    // A property change alone is a change of the route.
    a_.init(buf_, GetParam().table, st);
    ASSERT_EQ(s_.init_route(buf_, pfx2.data(), plen()), 1);
    route_item()[40] = 9;
    ASSERT_EQ(s_.finish(buf_), 1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.data(), nullptr, 0, 0, 0), 1);
    EXPECT_EQ(a_.send(p, buf_, out_), BATCH_ALL_ACTIVE);
    EXPECT_TRUE(tessa_test::wait_for([&] {
        seen x;
        return c.wait_route(text(pfx2), &x) && x.traffic_index == 9;
    }));
}

// A path's SRv6 SID list reaches a consumer SID by SID with the list's
// headend behaviour and format; micro-SIDs that share a carrier with the
// next one are marked (a 32-bit block and 16-bit micro-SIDs: six a carrier).
TEST_P(RibRedistEncode, SidListsReachTheConsumer)
{
    coprin_conn_p p = bind();
    uint16_t pid = reg(p, 3, "", 1);
    ASSERT_NE(pid, 0xFFFF);
    consumer c(GetParam().afi);
    uint16_t rpid = 0;
    ASSERT_EQ(coprin_protocol_redist2(c.conn, "", "", GetParam().table, COPRIN_REDIST_REGISTER,
                                      COPRIN_UPDATE_MODE_ROUTE2, &rpid),
              0u);
    struct tc {
        const char *what;
        uint32_t format, headend;
        uint8_t count, block, node;
        const char *pfx4, *pfx6;
        std::vector<uint8_t> markers;
    } cases[] = {
        {"classic SIDs", 1, 5, 2, 0, 0, "10.51.0.0", "2001:db8:51::", {0, 0}},
        {"micro-SIDs", 2, 7, 8, 32, 16, "10.52.0.0", "2001:db8:52::", {42, 42, 42, 42, 42, 0, 42, 0}},
    };
    auto nh = addr("192.0.2.1", "2001:db8::1");
    for (const tc &t : cases) {
        SCOPED_TRACE(t.what);
        const std::vector<uint8_t> l = sid_list(t.format, t.headend, t.count, t.block, t.node);
        auto pfx = addr(t.pfx4, t.pfx6);
        coprin_batch_buffer_init(p, buf_, GetParam().table, pid);
        ASSERT_EQ(coprin_batch_buffer_add_route(p, buf_, pfx.data(), plen(), 0, 0), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_init(p, buf_, 0, nh.data(), 0, 0, 2, nullptr), 1);
        ASSERT_EQ(coprin_batch_buffer_path_set_srv6_sid_list(p, buf_, l.data()), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_done(p, buf_), 1);
        ASSERT_EQ(coprin_batch_buffer_send(p, buf_, out_), BATCH_ALL_ACTIVE);
        seen s;
        ASSERT_TRUE(c.wait_route(text(pfx), &s));
        EXPECT_EQ(s.sid_headend, t.headend);
        EXPECT_EQ(s.sid_format, t.format);
        ASSERT_EQ(s.sids.size(), t.count);
        for (uint8_t i = 0; i < t.count; i++) {
            EXPECT_EQ(std::get<0>(s.sids[i]), std::string((const char *)sid_record(l, i) + 8, 16)) << (int)i;
            EXPECT_EQ(std::get<1>(s.sids[i]), sid_record(l, i)[24]) << (int)i;
            EXPECT_EQ(std::get<2>(s.sids[i]), t.markers[i]) << (int)i;
        }
    }
}

// A consumer that binds without a version (version 1) over the raw channel:
// short record headers whose length field is 16 bits.
struct v1_consumer {
    msg_conn_t h = 0;
    uint32_t afi;
    explicit v1_consumer(const family &f) : afi(f.afi)
    {
        std::string chan = std::string("/dev/ip/") + f.prog;
        EXPECT_EQ(msg_chan_connect(chan.c_str(), 0x20000, 0, &h), 0);
        std::vector<uint8_t> bind = request(RIB_LWM_BIND_DATA), reply(512);
        put(bind.data() + offsetof(rib_bind_data_arg, no_notification), 1);
        memcpy(bind.data() + offsetof(rib_bind_data_arg, node_name), "0/RP0/CPU0", 10);
        memcpy(bind.data() + offsetof(rib_bind_data_arg, proc_name), "v1_client", 9);
        // The entry area is left zero: a delimiter alone, no version entry.
        EXPECT_GE(msg_send(h, bind.data(), bind.size(), reply.data(), reply.size()), 4);
        EXPECT_EQ(reply[0] | reply[1] | reply[2] | reply[3], 0);
        std::vector<uint8_t> reg = request(RIB_LWM_REDIST_PROTO);
        put(reg.data() + offsetof(rib_lwm_redist_proto_req, redist_flags), 1);
        put(reg.data() + offsetof(rib_lwm_redist_proto_req, update_mode), COPRIN_UPDATE_MODE_ROUTE2);
        put(reg.data() + offsetof(rib_lwm_redist_proto_req, table_id), f.table);
        put(reg.data() + offsetof(rib_lwm_redist_proto_req, parent_client_id), 0xFFFF);
        EXPECT_GE(msg_send(h, reg.data(), reg.size(), reply.data(), reply.size()), 4);
        EXPECT_EQ(reply[0] | reply[1] | reply[2] | reply[3], 0);
    }
    ~v1_consumer() { msg_chan_disconnect(h); }
    static std::vector<uint8_t> request(uint32_t cmd)
    {
        std::vector<uint8_t> req(RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA, 0);
        uint32_t type = RIB_LWM_MSG_TYPE;
        memcpy(req.data(), &type, 4);
        req[23] = (uint8_t)cmd;
        return req;
    }
    static void put(uint8_t *p, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            p[i] = (uint8_t)(v >> (24 - 8 * i));
    }
    // Fetches until end of data; the prefixes of the routes read, with their
    // path counts.
    std::map<std::string, uint16_t> read_all()
    {
        std::map<std::string, uint16_t> got;
        std::vector<uint8_t> req = request(RIB_LWM_FETCH), buf(RIB_LWM_FETCH_CAP);
        auto be16 = [&](size_t o) { return (uint16_t)(buf[o] << 8 | buf[o + 1]); };
        auto be32 = [&](size_t o) { return (uint32_t)be16(o) << 16 | be16(o + 2); };
        for (int fetches = 0; fetches < 100; fetches++) {
            ssize_t n = msg_send(h, req.data(), req.size(), buf.data(), buf.size());
            if (n < 12)
                break;
            for (size_t r = 12; r + 8 <= (size_t)n;) {
                // Short header: table, length, type. The long one (every
                // other record) has type, then 0, and its length at 12.
                const bool v0 = be16(r + 6) != 0;
                uint32_t len = v0 ? be16(r + 4) : r + 16 <= (size_t)n ? be32(r + 12) : 0;
                if (len < 8 || r + len > (size_t)n) {
                    ADD_FAILURE() << "bad record length " << len;
                    return got;
                }
                rib_routetype *route = nullptr;
                if (v0 && be16(r + 6) == COPRIN_UPDATE_MODE_ROUTE2 && len > 24 &&
                    rib_lib_route_decode(buf.data() + r + 16, be16(r + 8 + 6), &route) == 0) {
                    char t[INET6_ADDRSTRLEN] = "";
                    inet_ntop(afi == 1 ? AF_INET : AF_INET6, route->prefix, t, sizeof t);
                    got[t] = route->path_count;
                    rib_lib_route_release(route);
                }
                r += len;
            }
            if (be16(8) & 0x1)  // end of data
                return got;
        }
        ADD_FAILURE() << "no end of data";
        return got;
    }
};

// A route whose record is longer than a 16-bit length can say is skipped
// for a version-1 consumer, with the routes around it still delivered; a
// version-2 consumer gets it whole, and the server goes on serving.
TEST_P(RibRedistEncode, RecordTooLongForTheShortHeaderIsSkippedForVersionOneOnly)
{
    coprin_conn_p p = bind();
    uint16_t pid = reg(p, 3, "", 1);
    ASSERT_NE(pid, 0xFFFF);
    auto big = addr("10.31.0.0", "2001:db8:31::"), small = addr("10.32.0.0", "2001:db8:32::");
    constexpr uint16_t k_paths = 24, k_nnh = 512;
    std::vector<coprin_batch_nnh> nnh(k_nnh);
    for (uint16_t k = 0; k < k_nnh; k++)
        nnh[k] = {2, 0, 100000u + k};
    a_.init(buf_, GetParam().table, pid);
    ASSERT_EQ(a_.add_route(buf_, big.data(), plen(), 20, 0), 1);
    for (uint16_t i = 0; i < k_paths; i++) {
        auto nh = addr("192.0.2.0", "2001:db8::");
        nh[v4() ? 3 : 15] = (uint8_t)(1 + i);
        coprin_batch_path_params prm{};
        prm.num_nnh = k_nnh;
        ASSERT_EQ(s_.path_init(buf_, nh.data(), &prm), 1) << i;
        ASSERT_EQ(s_.nnh(buf_, k_nnh, nnh.data()), 1) << i;
        ASSERT_EQ(s_.path_done(buf_), 1) << i;
    }
    ASSERT_EQ(a_.add_route(buf_, small.data(), plen(), 20, 0), 1);
    auto nh = addr("192.0.2.1", "2001:db8::1");
    ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.data(), nullptr, 0, 0, 0), 1);
    ASSERT_EQ(a_.send(p, buf_, out_), BATCH_ALL_ACTIVE);

    consumer v2(GetParam().afi);
    uint16_t rpid = 0;
    ASSERT_EQ(coprin_protocol_redist2(v2.conn, "", "", GetParam().table, COPRIN_REDIST_REGISTER,
                                      COPRIN_UPDATE_MODE_ROUTE2, &rpid),
              0u);
    seen s;
    ASSERT_TRUE(v2.wait_route(text(big), &s));
    EXPECT_EQ(s.paths, k_paths);
    EXPECT_EQ(s.nnh.size(), k_nnh);
    ASSERT_TRUE(v2.wait_route(text(small), &s));

    v1_consumer v1(GetParam());
    auto got = v1.read_all();
    EXPECT_EQ(got.count(text(big)), 0u);
    ASSERT_EQ(got.count(text(small)), 1u);
    EXPECT_EQ(got[text(small)], 1);
    EXPECT_TRUE(server_->running());
}

// A consumer bound without a notification is woken through select: the
// first change after it armed select reaches it (the arming once kept the
// request's own word as the "already sent" mark, so no wake came).
TEST_P(RibRedistEncode, SelectModeConsumerIsWokenAfterArming)
{
    coprin_conn_p p = bind();
    uint16_t pid = reg(p, 3, "", 1);
    ASSERT_NE(pid, 0xFFFF);
    v1_consumer v1(GetParam());
    EXPECT_TRUE(v1.read_all().empty());

    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    ASSERT_NE(evm, nullptr);
    static std::atomic<int> wakes;
    wakes = 0;
    int code = event_async_attach(
        evm, EVENT_ASYNC_ANY,
        [](event_context_t *, void *) {
            wakes++;
            return 0;
        },
        nullptr);
    ASSERT_GT(code, 128);
    std::thread loop = rib_scenario::event_loop(evm);
    // The select record is the notification itself; its first two words
    // carry the select flags (bit 0 of each).
    struct sigevent se;
    ASSERT_EQ(event_init_sigevent(evm, code, 0, 0, &se), 0);
    event_pulse_ptr_set(&se, reinterpret_cast<void *>(uintptr_t{0x100000001}), 0);
    EXPECT_EQ(msg_chan_select(v1.h, &se, sizeof se), 0);  // armed: nothing to read

    auto pfx = addr("10.41.0.0", "2001:db8:41::"), nh = addr("192.0.2.1", "2001:db8::1");
    a_.init(buf_, GetParam().table, pid);
    ASSERT_EQ(a_.add_route(buf_, pfx.data(), plen(), 20, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.data(), nullptr, 0, 0, 0), 1);
    ASSERT_EQ(a_.send(p, buf_, out_), BATCH_ALL_ACTIVE);
    EXPECT_TRUE(tessa_test::wait_for([] { return wakes.load() >= 1; }));
    EXPECT_EQ(v1.read_all().count(text(pfx)), 1u);

    event_manager_stop(evm);
    loop.join();
    event_manager_destroy(evm);
}

INSTANTIATE_TEST_SUITE_P(Families, RibRedistEncode,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
