// Path records filled from a route's paths: the extended communities stop
// at the record's eight, the label slot, and the next-hop table; and the
// prefix-threshold notices a table's limit writes; algorithm-label sets as
// show entries.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <errno.h>

#include <atomic>
#include <chrono>
#include <string>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "backend.h"
#include "dravo.h"
#include "dravo_testsupport.h"
#include "event_loop.h"
#include "event_mgr.h"
#include "rib_cfg_standin.h"
#include "plat_root.h"
#include "welk_c.h"
#include "rib_debug.h"
#include "tessa_test.h"
#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_server_nh_reg.h"
#include "rib_local_label.h"
#include "rib_opaque_db.h"
#include "rib_proto.h"
#include "rib_route_lookup.h"
#include "rib_route_ops.h"
#include "rib_server_edm.h"
#include "rib_server_edm_show.h"
#include "rib_server_info.h"
#include "rib_server_iid_rw.h"
#include "rib_server_nh_db.h"
#include "rib_server_nhid.h"
#include "rib_show_bag.h"
#include "rib_test_db.h"

namespace {
using namespace rib_test;

class RibEdmFill : public RibDbTest {
protected:
    rib_route_proto_t *add(uint32_t ncomms, uint32_t nh_table, std::vector<uint32_t> labels, uint32_t route_flags)
    {
        char text[32];
        snprintf(text, sizeof text, "2001:db8:%x::", ++n_);
        rib_protoid_td id = rib_proto_create(&db_->protos, "bgp", "", kTable);
        rib_proto_t *p = nullptr;
        EXPECT_EQ(rib_proto_lookup(&db_->protos, id, &p), 0u);
        const pfx x = v6(text, 64);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        a.route.present = true;
        a.route.distance = 20;
        a.route.route_flags = route_flags;
        inet_pton(AF_INET6, "fe80::1", a.path.path.nh);
        a.path.path.nh_tableid = nh_table;
        a.path.path.num_labels = (uint8_t)labels.size();
        for (size_t i = 0; i < labels.size(); i++)
            a.path.path.labels[i] = labels[i];
        std::vector<uint8_t> attr;
        if (ncomms) {
            const uint16_t n = (uint16_t)ncomms, vlen = (uint16_t)(4 + 8 * n), flags = 0;
            attr.resize(4 + vlen);
            attr[0] = 1;
            memcpy(&attr[2], &vlen, 2);
            memcpy(&attr[4], &n, 2);
            memcpy(&attr[6], &flags, 2);
            for (uint32_t i = 0; i < n; i++)
                attr[8 + 8 * i + 7] = (uint8_t)(i + 1);
            a.path.path.attr = attr.data();
            a.path.path.attr_len = (uint16_t)attr.size();
        }
        rib_client_proto_t cp{};
        cp.distance = 20;
        cp.reg_flags = 0x100;
        rib_server_route_history h{};
        rib_route_proto_t *r = nullptr;
        zumet err = 0;
        rib_server_route_add(db_, p, 1, &cp, &a, &h, &r, nullptr, &err);
        return r;
    }
    int n_ = 0;
};

// The opaque names of a table: client, protocol and type keys left open are
// no filter; one given ends the request as an overflow.
TEST_F(RibEdmFill, OpaqueNamesListOnlyWithoutFilter)
{
    zumet err = 1;
    const uint8_t key[2] = {0xab, 0x01}, data[1] = {0x7f};
    ASSERT_NE(rib_opaque_add(&db_->opaque_db, nullptr, 7, nullptr, 18, sizeof key, key, 3, 10, sizeof data, data,
                             &err, 0),
              nullptr);
    ASSERT_EQ(err, 0u);
    rib_db_release(db_, "test");
    db_ = nullptr;
    const std::string t = "vrf/default/afi/IPv6/safi/Unicast/table/default/opaque/";
    struct {
        std::string dir;
        zumet rc;
        uint32_t n;
    } cases[] = {
        {t + "*/*/*/*/*/", 0, 1},
        {t + "7/*/*/*/*/", DRAVO_ERR_NOT_FOUND, 0},
        {t + "*/*/18/*/*/", DRAVO_ERR_NOT_FOUND, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir);
        dravo_edm_info_t info{};
        info.path = c.dir.c_str();
        EXPECT_EQ(backend_edm_list(rib_edm_show_schema(), &info), c.rc);
        EXPECT_EQ(info.list ? dravo_edm_list_count(info.list) : 0u, c.n);
        if (info.list)
            dravo_edm_list_free(info.list);
    }
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
}

TEST_F(RibEdmFill, ExtendedCommunitiesStopAtEight)
{
    for (uint32_t n : {3u, 8u, 9u}) {
        SCOPED_TRACE(n);
        rib_route_proto_t *r = add(n, 0, {}, 0);
        ASSERT_NE(r, nullptr);
        ASSERT_GE(rib_edm_proute_path_count(r), 1u);
        coprin6_edm_path_t rec;
        ASSERT_EQ(rib_edm_path_bag_fill(db_, r, &r->pl->paths[0], &rec), 0u);
        EXPECT_EQ(rec.NumberOfExtendedCommunities, n);
        for (uint32_t i = 0; i < 8; i++)
            EXPECT_EQ(rec.ExtendedCommunities[8 * i + 7], i < n ? i + 1 : 0u) << i;
        rib_edm_path_bag_free(&rec);
    }
}

// An SRv6 endpoint route shows its behaviour and the SID format it holds;
// a format code without a layout leaves the format empty.
TEST(RibEdmRouteSrv6, EndpointShowsTheRoutesSidFormat)
{
    struct {
        uint8_t format;
        uint32_t want_type;
        const char *want_desc;
    } cases[] = {{2, 2, "f3216"}, {1, 1, "base"}, {0, 0, nullptr}};
    for (const auto &c : cases) {
        rib_route_proto_t r{};
        r.srv6_func = 48;
        r.sid_format = c.format & 0xFu;
        coprin6_edm_route_t rec{};
        rib_edm_route_srv6_endpoint_fill(&rec, &r);
        EXPECT_EQ(rec.SRv6Info.IsSRv6Endpoint, 1) << (int)c.format;
        EXPECT_EQ(rec.SRv6Info.SRv6Format.Type, c.want_type) << (int)c.format;
        if (c.want_desc)
            EXPECT_STREQ(rec.SRv6Info.SRv6Format.Description, c.want_desc);
        else
            EXPECT_EQ(rec.SRv6Info.SRv6Format.Description, nullptr);
        rib_edm_route_bag_free(&rec);
    }
}

TEST_F(RibEdmFill, LabelSlotAndNextHopTable)
{
    struct {
        std::vector<uint32_t> labels;
        uint32_t route_flags;
        uint32_t nh_table;
        uint32_t route_label, subscriber, has_stack, nh_table_shown;
        const char *vrf, *table;
    } cases[] = {
        {{16}, 0, 0, 16, 0, 0, 0, nullptr, nullptr},
        {{16}, 0x400, kTable, 0x100001, 16, 0, 0, nullptr, nullptr},
        {{0x100001}, 0x400, 0, 0x100001, 0, 0, 0, nullptr, nullptr},
        // A table that is not there, whose id the registry cannot name.
        {{16, 17}, 0, 0xE0800005u, 16, 0, 1, 0xE0800005u, "Unknown VRF", "unkn-tbl"},
    };
    for (const auto &c : cases) {
        rib_route_proto_t *r = add(0, c.nh_table, c.labels, c.route_flags);
        ASSERT_NE(r, nullptr);
        coprin6_edm_path_t rec;
        ASSERT_EQ(rib_edm_path_bag_fill(db_, r, &r->pl->paths[0], &rec), 0u);
        EXPECT_EQ(rec.RouteLabel, c.route_label);
        EXPECT_EQ(rec.SubscriberParentInterface, c.subscriber);
        EXPECT_EQ(rec.HasSubscriberParentInterface, c.route_flags & 0x400 ? 1u : 0u);
        EXPECT_EQ(rec.has_labelstk, c.has_stack);
        EXPECT_EQ(rec.NextHopTableID, c.nh_table_shown);
        if (c.vrf)
            EXPECT_STREQ(rec.NextHopVRFName, c.vrf);
        else
            EXPECT_EQ(rec.NextHopVRFName, nullptr);
        if (c.table)
            EXPECT_STREQ(rec.NextHopTableName, c.table);
        else
            EXPECT_EQ(rec.NextHopTableName, nullptr);
        rib_edm_path_bag_free(&rec);
    }
}

// The table form of a route record: a head marked for diversion shows the
// routes that own its diversion paths, named by the last of them; with two
// active routes (a PIC head whose first route's paths have no interface,
// and a bgp route) the first's paths are followed by the second's backups;
// the backup form (and a head without either) shows the route's own.
TEST_F(RibEdmFill, RoutePathsOfDiversionAndOfTwoActiveRoutes)
{
    struct Case {
        const char *what;
        uint16_t head_flags;
        uint32_t ifh; /* of the first route's paths */
        std::vector<uint32_t> second;
        bool backup_mode;
        std::vector<uint8_t> shown; /* last address byte of each path record */
        uint32_t diversion;
        const char *diversion_proto;
    };
    const Case cases[] = {
        {"the first route's own paths", 0, 0x100, {0, 0x10}, false, {1, 2}, 0, nullptr},
        {"a diversion head shows its diversion route", RIB_HEAD_FLAG_DIVERSION, 0x100, {0x4000, 0}, false, {20, 21},
         1, "bgp"},
        {"a diversion head without a diversion path", RIB_HEAD_FLAG_DIVERSION, 0x100, {0, 0}, false, {1, 2}, 0,
         nullptr},
        {"two active routes: the second adds its backups", RIB_HEAD_FLAG_PIC, 0, {0, 0x10, 0x10}, false,
         {1, 2, 21, 22}, 0, nullptr},
        {"the backup form shows the route's own", RIB_HEAD_FLAG_PIC, 0, {0, 0x10}, true, {1, 2}, 0, nullptr},
    };
    const pfx x = v6("2001:db8:77::", 64);
    // A route of the protocol with a path per flag word; the path's last
    // address byte is the distance plus its place.
    auto route = [&](const char *name, uint32_t distance, uint32_t ifh, const std::vector<uint32_t> &flags) {
        rib_protoid_td id = rib_proto_create(&db_->protos, name, "", kTable);
        rib_proto_t *p = nullptr;
        EXPECT_EQ(rib_proto_lookup(&db_->protos, id, &p), 0u);
        rib_route_proto_t *r = nullptr;
        for (size_t i = 0; i < flags.size(); i++) {
            rib_server_route_mod_args a;
            rib_server_route_mod_args_init(&a, x.b, x.len);
            a.route.present = true;
            a.route.distance = distance;
            inet_pton(AF_INET6, "2001:db8::", a.path.path.nh);
            a.path.path.nh[15] = (uint8_t)(distance + i);
            a.path.path.ifh = ifh;
            rib_client_proto_t cp{};
            cp.distance = distance;
            cp.reg_flags = 0x100;
            rib_server_route_history h{};
            zumet err = 0;
            rib_server_route_add(db_, p, 1, &cp, &a, &h, &r, nullptr, &err);
            EXPECT_EQ(err, 0u);
        }
        // The flags the producer's path items would have set.
        for (size_t i = 0; r && r->pl && i < r->pl->count && i < flags.size(); i++)
            r->pl->paths[i].pub_flags |= flags[i];
        return r;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rib_route_proto_t *r1 = route("static", 1, c.ifh, {0, 0});
        rib_route_proto_t *r2 = route("bgp", 20, 0x200, c.second);
        ASSERT_TRUE(r1 && r2 && r1->head == r2->head);
        rib_route_head_t *h = r1->head;
        ASSERT_EQ(h->routes, r1);
        ASSERT_EQ(r1->pl->count, 2u);
        ASSERT_EQ(r2->pl->count, c.second.size());
        const uint16_t saved = h->flags;
        h->flags |= c.head_flags;
        coprin6_edm_route_t rec;
        ASSERT_EQ(rib_edm_route_fill(db_, h, r1, false, &rec, c.backup_mode), 0u);
        h->flags = saved;
        std::vector<uint8_t> shown;
        for (const coprin6_edm_path_t *p = rec.RoutePath; p; p = p->next)
            shown.push_back(p->Address[15]);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(rec.PathsCount, c.shown.size());
        EXPECT_EQ(rec.Diversion, c.diversion);
        if (c.diversion_proto) {
            EXPECT_STREQ(rec.DiversionProtoName, c.diversion_proto);
            EXPECT_EQ(rec.DiversionDistance, 20u);
        }
        rib_edm_route_bag_free(&rec);
        for (rib_route_proto_t *r : {r1, r2})
            for (uint32_t i = 0; r->pl && i < r->pl->count; i++)
                r->pl->paths[i].pub_flags &= ~(0x4000u | 0x10u);
        rib_server_delete_client_proto_routes(db_, r2->protoid, 1);
        rib_server_delete_client_proto_routes(db_, r1->protoid, 1);
    }
}

// A route deleted by another thread while a shared-path or path-list
// record is being encoded: the table stays held until the record is out,
// so the delete waits for it and the record shows the path as it was.
struct deleter {
    static inline std::thread th;
    static inline std::atomic<bool> done{false}, done_early{false};
    static inline pfx x;
    static void start()
    {
        done = false;
        th = std::thread([] {
            rib_db_t *db = nullptr;
            if (rib_db_lookup(kTable, &db, 1, "deleter") != 0)
                return;
            rib_protoid_td id = rib_proto_create(&db->protos, "bgp", "", kTable);
            rib_proto_t *p = nullptr;
            rib_proto_lookup(&db->protos, id, &p);
            rib_server_route_mod_args a;
            rib_server_route_mod_args_init(&a, x.b, x.len);
            uint32_t n = 0;
            zumet err = 0;
            rib_server_route_delete(db, p, 1, &a, nullptr, &n, &err);
            rib_db_release(db, "deleter");
            done = true;
        });
        // Time enough for the delete, were the table not held.
        for (int i = 0; i < 30 && !done; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        done_early = done.load();
    }
};

TEST_F(RibEdmFill, SharedRecordsAreEncodedWithTheTableHeld)
{
    struct {
        const char *leaf;
        const bag_desc_t *desc;
    } cases[] = {{"psdb/0", &coprin6_edm_shared_path_bag}, {"plsdb/0", &coprin6_edm_shared_pathlist_bag}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.leaf);
        ASSERT_NE(add(0, 0, {}, 0), nullptr);
        char text[32];
        snprintf(text, sizeof text, "2001:db8:%x::", n_);
        deleter::x = v6(text, 64);
        rib_db_release(db_, "test");
        db_ = nullptr;
        rib_edm_test_before_shared_encode(deleter::start);
        const std::string path = std::string("vrf/default/afi/IPv6/safi/Unicast/table/default/") + c.leaf;
        dravo_edm_info_t get{};
        get.path = path.c_str();
        ASSERT_EQ(backend_edm_get(rib_edm_show_schema(), &get), 0u);
        rib_edm_test_before_shared_encode(nullptr);
        deleter::th.join();
        EXPECT_FALSE(deleter::done_early);
        EXPECT_TRUE(deleter::done);
        uint8_t nh[16];
        inet_pton(AF_INET6, "fe80::1", nh);
        if (c.desc == &coprin6_edm_shared_path_bag) {
            coprin6_edm_shared_path_t rec{};
            ASSERT_EQ(bag_decode(get.data, get.len, &rec, c.desc), 0u);
            EXPECT_EQ(rec.IPAddress.value.disc, 2u);
            EXPECT_EQ(memcmp(rec.IPAddress.value.u.IPv6.value, nh, 16), 0);
            bag_free_indirections(&rec, c.desc);
        } else {
            coprin6_edm_shared_pathlist_t rec{};
            ASSERT_EQ(bag_decode(get.data, get.len, &rec, c.desc), 0u);
            EXPECT_EQ(rec.PathListSize, 1u);
            ASSERT_NE(rec.Paths, nullptr);
            EXPECT_EQ(memcmp(rec.Paths->Address, nh, 16), 0);
            bag_free_indirections(&rec, c.desc);
        }
        free(get.data);
        // The delete went through once the record was out.
        ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
        EXPECT_EQ(rib_server_db_lookup_exact_route(db_, deleter::x.b, deleter::x.len), nullptr);
    }
}
}  // namespace

namespace {
using namespace rib_test;

class RibEdmThresh : public RibEdmFill {
protected:
    // The notice under "/oper/rib_threshold/" by its leaf, decoded.
    template <class T>
    bool notice(dravo_conn_t c, const char *leaf, const bag_desc_t *d, T *out)
    {
        char path[64];
        snprintf(path, sizeof path, "%u/%s", kTable, leaf);
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        if (dravo_item_get(c, path, &type, &buf, &len, 0) != 0)
            return false;
        const bool ok = bag_decode(buf, len, out, d) == 0;
        free(buf);
        return ok;
    }
};

// Without the notices' connection nothing is sent, and no line tells of a
// send.
TEST_F(RibEdmThresh, NoSendIsToldWithoutTheConnection)
{
    static std::vector<std::string> lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) { lines.emplace_back(l); });
    rib_debug_set(RIB_DEBUG_TABLES, true);
    EXPECT_EQ(rib_edm_midthresh_exceed_send(kTable, 9, 5), 0u);
    EXPECT_EQ(rib_edm_maxthresh_send(0, kTable, 10, 10), 0u);
    rib_debug_set(RIB_DEBUG_TABLES, false);
    rib_debug_sink_set(nullptr);
    for (const std::string &l : lines)
        EXPECT_EQ(l.find("Threshold"), std::string::npos) << l;
}

// The warning count reached exactly, a limit change with the count
// already above, the table full and with space again.
TEST_F(RibEdmThresh, NoticesOfTheTablesPrefixLimit)
{
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    ASSERT_EQ(rib_edm_thresh_bind(), 0u);
    dravo_conn_t c = nullptr;
    ASSERT_EQ(dravo_bind(&c, "/oper/rib_threshold/", DRAVO_BIND_OPTION_OPER), 0u);
    rib_db_release(db_, "test");
    rib_db_handle_prefix_limit_change(kTable, 10, 0);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    for (int i = 0; i < 9; i++)
        ASSERT_NE(add(0, 0, {}, 0), nullptr);
    rib_edm_midthresh_exceed_t mid{};
    EXPECT_FALSE(notice(c, "mid-thresh-exc", &rib_edm_midthresh_exceed_bag, &mid));  // threshold 0: none
    rib_db_release(db_, "test");
    rib_db_handle_prefix_limit_change(kTable, 10, 50);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    ASSERT_TRUE(notice(c, "mid-thresh-exc", &rib_edm_midthresh_exceed_bag, &mid));
    EXPECT_EQ(mid.ext_table_id, kTable);
    EXPECT_EQ(mid.ext_curr_num_routes, 9u);
    EXPECT_EQ(mid.ext_conf_mid_threshold, 50u);
    ASSERT_NE(add(0, 0, {}, 0), nullptr);
    rib_db_release(db_, "test");
    rib_db_prefix_limit_process_db_state(kTable, 0);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    rib_edm_maxthresh_t max{};
    ASSERT_TRUE(notice(c, "max-thresh-exc", &rib_edm_maxthresh_bag, &max));
    EXPECT_EQ(max.ext_clear, 0u);
    EXPECT_EQ(max.ext_curr_num_routes, 10u);
    EXPECT_EQ(max.ext_conf_max_threshold, 10u);
    // The limit raised: space again, the full state cleared.
    rib_db_release(db_, "test");
    rib_db_handle_prefix_limit_change(kTable, 100, 50);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    ASSERT_TRUE(notice(c, "max-thresh-exc", &rib_edm_maxthresh_bag, &max));
    EXPECT_EQ(max.ext_clear, 1u);
    EXPECT_EQ(max.ext_conf_max_threshold, 100u);
    dravo_unbind(c);
    rib_edm_thresh_unbind();
}
}  // namespace

namespace {
// The start binds the show root and the monitor at "/oper/"; the shutdown
// withdraws both.
TEST(RibEdmStart, MonitorFollowsTheStartAndShutdown)
{
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    rib_db_set_afi(2);
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    ASSERT_NE(evm, nullptr);
    std::thread loop([evm] {
        for (;;) {
            event_context_t ctx{};
            ctx.evm = evm;
            if (event_block(&ctx) != 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            vesk_event_dispatch(&ctx);
        }
    });
    ASSERT_EQ(rib_edm_init(evm, "/oper/coprin-6/gl/", nullptr, nullptr), 0u);
    EXPECT_TRUE(rib_edm_monitor_bound());
    dravo_conn_t c = nullptr;
    ASSERT_EQ(dravo_bind(&c, "/oper/coprin-6/gl/", DRAVO_BIND_OPTION_OPER), 0u);
    dravo_list_t list = nullptr;
    uint32_t more = 0;
    EXPECT_EQ(dravo_list_page(c, "", nullptr, 0, &list, &more, 0), 0u);
    dravo_list_free(list);
    dravo_unbind(c);
    rib_edm_shutdown();
    EXPECT_FALSE(rib_edm_monitor_bound());
    event_manager_stop(evm);
    loop.join();
    event_manager_destroy(evm);
}
}  // namespace

namespace {
// The management thread's event manager, served on a thread of its own.
struct MgmtLoop {
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    std::thread loop = tessa_test::serve_events(evm);
    ~MgmtLoop() { tessa_test::stop_events(evm, loop); }
};

constexpr const char *kActiveRoot = "/oper/coprin-6/gl/", *kStdbyRoot = "/oper/coprin-6-stdby/gl/";

// Whether a reader under the root gets the top directory.
bool served(const char *root)
{
    dravo_conn_t c = nullptr;
    if (dravo_bind(&c, root, DRAVO_BIND_OPTION_OPER) != 0)
        return false;
    dravo_list_t list = nullptr;
    uint32_t more = 0;
    const bool ok = dravo_list_page(c, "", nullptr, 0, &list, &more, 0) == 0;
    dravo_list_free(list);
    dravo_unbind(c);
    return ok;
}

// Becoming active at each moment of the start: before it, between the
// standby root's bind and its registration, after it; a second call
// changes nothing. The active root answers throughout.
TEST(RibEdmStart, BecomingActiveWithdrawsTheStandbyRootWhateverTheMoment)
{
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    rib_db_set_afi(2);
    MgmtLoop m;
    ASSERT_NE(m.evm, nullptr);
    enum moment { never, before_start, before_step5, after_start };
    for (moment w : {never, before_start, before_step5, after_start}) {
        SCOPED_TRACE(w);
        rib_edm_test_forget_active();
        if (w == before_start)
            rib_edm_stdby_to_active_init();
        rib_edm_test_before_stdby_attach(w == before_step5 ? +[] {
            // The standby root is bound by now, not registered.
            const rib_edm_roots_t r = rib_edm_roots();
            EXPECT_TRUE(r.stdby);
            EXPECT_FALSE(r.stdby_registered);
            rib_edm_stdby_to_active_init();
        } : nullptr);
        ASSERT_EQ(rib_edm_init(m.evm, kActiveRoot, kStdbyRoot, nullptr), 0u);
        rib_edm_test_before_stdby_attach(nullptr);
        if (w == after_start) {
            EXPECT_TRUE(served(kStdbyRoot));
            rib_edm_stdby_to_active_init();
        }
        const bool stdby = w == never;
        for (int call = 0; call < 2; call++) {
            SCOPED_TRACE(call);
            const rib_edm_roots_t r = rib_edm_roots();
            EXPECT_TRUE(r.active && r.active_registered);
            EXPECT_EQ(r.stdby, stdby);
            EXPECT_EQ(r.stdby_registered, stdby);
            EXPECT_TRUE(served(kActiveRoot));
            EXPECT_EQ(served(kStdbyRoot), stdby);
            if (w != never)
                rib_edm_stdby_to_active_init();
        }
        rib_edm_shutdown();
    }
    rib_edm_test_forget_active();
}

// A root that another provider already serves: the start fails with the
// data store's code and leaves no root bound, and succeeds once it is free.
TEST(RibEdmStart, FailedActiveRootRegistrationLeavesNoConnection)
{
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    rib_db_set_afi(2);
    MgmtLoop m;
    dravo_conn_t other = nullptr;
    ASSERT_EQ(dravo_bind(&other, kActiveRoot, DRAVO_BIND_OPTION_OPER), 0u);
    dravo_edm_fns_t *fns = nullptr;
    ASSERT_EQ(dravo_edm_fns_init(&fns), 0u);
    dravo_reg_t reg = 0;
    ASSERT_EQ(dravo_register_edm2(other, "", fns, m.evm, nullptr, 0, &reg), 0u);
    EXPECT_EQ(rib_edm_init(m.evm, kActiveRoot, kStdbyRoot, nullptr), DRAVO_ERR_EXISTS);
    const rib_edm_roots_t r = rib_edm_roots();
    EXPECT_FALSE(r.active || r.active_registered || r.stdby || r.stdby_registered);
    EXPECT_FALSE(rib_edm_monitor_bound());
    EXPECT_FALSE(served(kStdbyRoot));
    ASSERT_EQ(dravo_edm_unregister(other, reg), 0u);
    dravo_edm_fns_free(fns);
    dravo_unbind(other);
    ASSERT_EQ(rib_edm_init(m.evm, kActiveRoot, kStdbyRoot, nullptr), 0u);
    EXPECT_TRUE(served(kActiveRoot));
    EXPECT_TRUE(served(kStdbyRoot));
    rib_edm_shutdown();
}

// The standby root's and the IPC root's registrations are steps of the
// start too: either failing ends it with the data store's code and no root
// left bound.
TEST(RibEdmStart, FailedStandbyOrIpcRegistrationEndsTheStart)
{
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    rib_db_set_afi(2);
    MgmtLoop m;
    constexpr const char *kIpcRoot = "/ipc/gl/coprin-6/";
    for (const char *taken : {kStdbyRoot, kIpcRoot}) {
        SCOPED_TRACE(taken);
        dravo_conn_t other = nullptr;
        ASSERT_EQ(dravo_bind(&other, taken, DRAVO_BIND_OPTION_OPER), 0u);
        dravo_edm_fns_t *fns = nullptr;
        ASSERT_EQ(dravo_edm_fns_init(&fns), 0u);
        dravo_reg_t reg = 0;
        ASSERT_EQ(dravo_register_edm2(other, "", fns, m.evm, nullptr, 0, &reg), 0u);
        EXPECT_EQ(rib_edm_init(m.evm, kActiveRoot, kStdbyRoot, kIpcRoot), DRAVO_ERR_EXISTS);
        const rib_edm_roots_t r = rib_edm_roots();
        EXPECT_FALSE(r.active || r.active_registered || r.stdby || r.stdby_registered);
        EXPECT_FALSE(rib_edm_monitor_bound());
        EXPECT_FALSE(served(kActiveRoot));
        ASSERT_EQ(dravo_edm_unregister(other, reg), 0u);
        dravo_edm_fns_free(fns);
        dravo_unbind(other);
    }
    ASSERT_EQ(rib_edm_init(m.evm, kActiveRoot, kStdbyRoot, kIpcRoot), 0u);
    EXPECT_TRUE(served(kActiveRoot));
    rib_edm_shutdown();
}

// The shutdown takes the IID manager's show root with the RIB's own.
// With the tables made as the server makes them: a read of the IID
// manager's root takes the default and IID tables.
TEST_F(RibEdmFill, ShutdownWithdrawsTheIidManagerShowData)
{
    rib_db_release(db_, "test");
    db_ = nullptr;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    rib_server_info *saved = rib_server_info_get();
    rib_server_info info{};
    info.afi = 2;
    rib_server_info_set(&info);
    MgmtLoop m;
    constexpr const char *kIidRoot = "/oper/coprin-6/gl/iidmgr/gl/act/";
    ASSERT_EQ(rib_edm_init(m.evm, kActiveRoot, nullptr, nullptr), 0u);
    ASSERT_EQ(iidmgr_edm_server_init(m.evm), 0u);
    EXPECT_TRUE(served(kIidRoot));
    rib_edm_shutdown();
    EXPECT_FALSE(served(kIidRoot));
    // Free again: a new start serves it anew.
    ASSERT_EQ(iidmgr_edm_server_init(m.evm), 0u);
    EXPECT_TRUE(served(kIidRoot));
    iidmgr_edm_shutdown();
    rib_server_info_set(saved);
}

// A head whose protocol routes are gone but which still holds an IID
// rewrite element: listed by show-deleted as protocol 65535, not by deleted,
// its record holding the prefix, the protocol id and the IID list alone.
TEST_F(RibEdmFill, HeadKeptForItsIidRewritesIsShownDeleted)
{
    rib_protoid_td id = rib_proto_create(&db_->protos, "bgp", "", kTable);
    rib_proto_t *p = nullptr;
    ASSERT_EQ(rib_proto_lookup(&db_->protos, id, &p), 0u);
    rib_client_t c{};
    c.client_id = 7;
    coprin_iid_prefix pfx{2, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 128};
    ASSERT_EQ(rib_server_iid_rw_proto_add(db_, p, &c, 5, &pfx, 0), 0u);
    rib_db_release(db_, "test");
    db_ = nullptr;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    MgmtLoop m;
    ASSERT_EQ(rib_edm_init(m.evm, kActiveRoot, nullptr, nullptr), 0u);
    dravo_conn_t conn = nullptr;
    ASSERT_EQ(dravo_bind(&conn, kActiveRoot, DRAVO_BIND_OPTION_OPER), 0u);
    char pfx_name[64];
    ASSERT_EQ(rib_edm_route_key_string(pfx.addr, 128, pfx_name, sizeof pfx_name), 0u);
    const std::string table = "vrf/default/afi/IPv6/safi/Unicast/table/default/";
    for (const char *view : {"show-deleted/", "deleted/"}) {
        SCOPED_TRACE(view);
        const bool shown = strcmp(view, "show-deleted/") == 0;
        dravo_list_t list = nullptr;
        uint32_t more = 0;
        ASSERT_EQ(dravo_list_page(conn, (table + view).c_str(), nullptr, 0, &list, &more, 1), 0u);
        std::vector<std::string> names;
        const char *name = nullptr;
        int32_t type = 0;
        const void *data = nullptr;
        uint32_t len = 0, word = 0;
        while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0) {
            names.emplace_back(name);
            coprin6_edm_route_t rec{};
            ASSERT_EQ(bag_decode(data, len, &rec, &coprin6_edm_route_bag), 0u);
            EXPECT_EQ(rec.ProtocolID, 65535u);
            EXPECT_EQ(memcmp(rec.Prefix, pfx.addr, 16), 0);
            EXPECT_EQ(rec.PrefixLength, 128u);
            ASSERT_EQ(rec.iid_list.count, 1u);
            EXPECT_EQ(rec.iid_list.data[0].IIDValue, 5u);
            EXPECT_EQ(rec.iid_list.data[0].ClientID, 7u);
            EXPECT_EQ(rec.PathsCount, 0u);
            EXPECT_EQ(rec.RouteLabel, 0u);
            EXPECT_EQ(rec.prefix_feid, 0u);
            bag_free_indirections(&rec, &coprin6_edm_route_bag);
        }
        dravo_list_free(list);
        EXPECT_EQ(names, shown ? std::vector<std::string>{std::string(pfx_name) + ",65535"}
                               : std::vector<std::string>{});
    }
    dravo_unbind(conn);
    rib_edm_shutdown();
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    rib_server_iid_rw_t *e = rib_server_iid_rw_find(db_, &c, p->protoid, 5, &pfx);
    ASSERT_NE(e, nullptr);
    rib_server_iid_rw_elem_delete(db_, p, &e, 1);
}

// The table's record counts its heads' rewrite objects with their memory:
// the lists, the local labels and the IID elements, each as they come and go.
TEST_F(RibEdmFill, TableRecordCountsRewriteObjects)
{
    rib_protoid_td id = rib_proto_create(&db_->protos, "bgp", "", kTable);
    rib_proto_t *p = nullptr;
    ASSERT_EQ(rib_proto_lookup(&db_->protos, id, &p), 0u);
    rib_client_t c{};
    c.client_id = 7;
    coprin_iid_prefix pfx{2, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 128};
    ASSERT_EQ(rib_server_iid_rw_proto_add(db_, p, &c, 5, &pfx, 0), 0u);
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db_, pfx.addr, 128);
    ASSERT_NE(h, nullptr);
    rib_local_label_args la{};
    la.label = 16006;
    la.distance = RIB_LOCAL_LABEL_KEEP_DISTANCE;
    la.metric = UINT32_MAX;
    bool changed = false;
    ASSERT_EQ(rib_route_local_label_set(db_, h, p, &c, &la, &changed), 0u);
    auto counters = [&] {
        rib_db_release(db_, "test");
        void *buf = nullptr;
        uint32_t len = 0;
        coprin6_edm_table_t rec{};
        EXPECT_EQ(rib_edm_table_bag_encode(kTable, &buf, &len), 0u);
        EXPECT_EQ(bag_decode(buf, len, &rec, &coprin6_edm_table_bag), 0u);
        free(buf);
        const rib_edm_table_counters_t &k = rec.PrivateCounters;
        std::vector<uint32_t> out = {k.RewriteListCount.NumberOfObjectsPresent, k.RewriteListCount.TotalMemoryInBytes,
                                     k.RewriteLocalLabelCount.NumberOfObjectsPresent,
                                     k.RewriteLocalLabelCount.TotalMemoryInBytes,
                                     k.RewriteInternalIDCount.NumberOfObjectsPresent,
                                     k.RewriteInternalIDCount.TotalMemoryInBytes,
                                     k.RewriteSRV6OpcodeCount.NumberOfObjectsPresent};
        bag_free_indirections(&rec, &coprin6_edm_table_bag);
        EXPECT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
        return out;
    };
    EXPECT_EQ(counters(), (std::vector<uint32_t>{1, 112, 1, 72, 1, 64, 0}));
    rib_route_local_label_t *l = rib_route_local_label_find(db_, h, p, c.client_id);
    ASSERT_NE(l, nullptr);
    bool deleted = false;
    rib_route_local_label_delete(db_, h, l, p, c.client_id, &deleted);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(counters(), (std::vector<uint32_t>{1, 112, 0, 0, 1, 64, 0}));
    rib_server_iid_rw_t *e = rib_server_iid_rw_find(db_, &c, p->protoid, 5, &pfx);
    ASSERT_NE(e, nullptr);
    rib_server_iid_rw_elem_delete(db_, p, &e, 1);
    EXPECT_EQ(counters(), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0}));
}

// A VRF's tables are the registry's, whether or not the server holds one
// yet: its table "default" of each sub-family; a VRF the registry does not
// know gives the registry's code, said with show-data debugging on.
TEST(RibEdmStart, TableNamesComeFromTheRegistry)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(plat_mkdirs(root.host("/var/run/netns").c_str(), 0755), 0);
    std::ofstream(root.host("/var/run/netns/red"));
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    rib_db_set_afi(2);
    MgmtLoop m;
    ASSERT_EQ(rib_edm_init(m.evm, kActiveRoot, nullptr, nullptr), 0u);
    dravo_conn_t c = nullptr;
    ASSERT_EQ(dravo_bind(&c, kActiveRoot, DRAVO_BIND_OPTION_OPER), 0u);
    static std::string lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_EDM, true);
    struct {
        const char *path;
        zumet rc;
        std::vector<std::string> names;
    } cases[] = {
        {"vrf/default/afi/IPv6/safi/Unicast/table/", 0, {"default/"}},
        {"vrf/red/afi/IPv6/safi/Unicast/table/", 0, {"default/"}},
        {"vrf/red/afi/IPv6/safi/Multicast/table/", 0, {"default/"}},
        {"vrf/green/afi/IPv6/safi/Unicast/table/", WELK_C_ERR_NOT_FOUND, {}},
        {"vrf/default/afi/ipv6/safi/Unicast/table/", DRAVO_ERR_NOT_FOUND, {}},
        {"vrf/default/afi/IPv6/safi/unicast/table/", DRAVO_ERR_NOT_FOUND, {}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.path);
        dravo_list_t list = nullptr;
        uint32_t more = 0;
        EXPECT_EQ(dravo_list_page(c, t.path, nullptr, 0, &list, &more, 0), t.rc);
        std::vector<std::string> names;
        const char *name = nullptr;
        int32_t type = 0;
        uint32_t len = 0;
        while (list && dravo_list_next(list, &name, &type, &len) == 0 && name)
            names.emplace_back(name);
        dravo_list_free(list);
        EXPECT_EQ(names, t.names);
    }
    rib_debug_set(RIB_DEBUG_EDM, false);
    rib_debug_sink_set(nullptr);
    EXPECT_NE(lines.find(std::string("rib_edm_tables_list: ") + zumet_strerror(WELK_C_ERR_NOT_FOUND)),
              std::string::npos)
        << lines;
    dravo_unbind(c);
    rib_edm_shutdown();
}
}  // namespace

namespace {
// A table's NHIDs by position in the tree's order: the list after a start
// name, one by its position with its record, none past the end; no entry
// is a statistics entry, so the statistics view finds none.
class RibEdmNhid : public RibDbTest {};

// The lexicographic route list tells the start it was asked for, the
// length of a negative one (its 32-bit two's complement in the path) again
// as a positive length.
TEST_F(RibEdmNhid, LexicographicListTellsItsStart)
{
    rib_db_release(db_, "test");
    db_ = nullptr;
    static std::string lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) { lines += l; });
    rib_debug_set(RIB_DEBUG_EDM, true);
    for (const char *path : {"table/0xe0800000/route-lexi/2001:db8::/4294967248/", "table/0xe0800000/route-lexi/::/0/"}) {
        dravo_edm_info_t info{};
        info.path = path;
        EXPECT_EQ(backend_edm_datalist(rib_edm_show_schema(), &info), 0u) << path;
        if (info.list)
            dravo_edm_datalist_free(info.list);
    }
    rib_debug_set(RIB_DEBUG_EDM, false);
    rib_debug_sink_set(nullptr);
    for (const char *want : {"route name 2001:db8::, prefix_len -48", "route name 2001:db8::, prefix_len 48",
                             "route name ::, prefix_len 0", "item count = 0"})
        EXPECT_NE(lines.find(want), std::string::npos) << want << "\n" << lines;
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
}

TEST_F(RibEdmNhid, NhidsByPosition)
{
    ASSERT_NE(rib_server_nh_db_get(db_, true), nullptr);
    uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8};
    a[15] = 9;
    std::vector<rib_server_nhid_entry_t *> made;
    for (uint32_t ifh : {8u, 7u, 9u}) {
        made.push_back(rib_nhid_lookup_and_create_type(db_, ifh, a, 0, 2));
        ASSERT_NE(made.back(), nullptr);
    }
    rib_db_release(db_, "test");
    db_ = nullptr;
    auto count = [](const char *path, const char *start, zumet *rc) {
        dravo_edm_info_t info{};
        info.path = path;
        info.start = start;
        *rc = backend_edm_datalist(rib_edm_show_schema(), &info);
        const uint32_t n = info.list ? dravo_edm_list_count(info.list) : 0;
        if (info.list)
            dravo_edm_datalist_free(info.list);
        return n;
    };
    zumet rc = 1;
    EXPECT_EQ(count("nhids/table/0xe0800000/summary/", nullptr, &rc), 3u);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(count("nhids/table/0xe0800000/summary/", "0", &rc), 2u);
    EXPECT_EQ(count("nhids/table/0xe0800000/summary/", "2", &rc), 0u);
    EXPECT_EQ(rc, DRAVO_ERR_NOT_FOUND);
    EXPECT_EQ(count("nhids/table/0xe0800000/summary-stats/", nullptr, &rc), 0u);
    EXPECT_EQ(rc, DRAVO_ERR_NOT_FOUND);
    dravo_edm_info_t get{};
    get.path = "nhids/table/0xe0800000/summary/0";
    ASSERT_EQ(backend_edm_get(rib_edm_show_schema(), &get), 0u);
    coprin6_edm_nhid_obj_t rec{};
    ASSERT_EQ(bag_decode(get.data, get.len, &rec, &coprin6_edm_nhid_obj_bag), 0u);
    EXPECT_EQ(rec.ifindex, 7u);  // the tree orders by address, then interface
    EXPECT_EQ(rec.ref_count, 1u);
    EXPECT_EQ(rec.inserted, 1u);
    EXPECT_EQ(memcmp(rec.nh_addr, a, 16), 0);
    bag_free_indirections(&rec, &coprin6_edm_nhid_obj_bag);
    free(get.data);
    dravo_edm_info_t past{};
    past.path = "nhids/table/0xe0800000/summary/3";
    EXPECT_EQ(backend_edm_get(rib_edm_show_schema(), &past), DRAVO_ERR_NOT_FOUND);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    EXPECT_EQ(rib_nhid_free_all(db_), 3u);
}

// A stored algorithm-label set as show entries: none for a missing, empty
// or oversized set (the database keeps at most 256), else every entry in
// the set's order.
TEST(RibEdmAlgoLabels, SetEntriesInOrder)
{
    std::vector<uint8_t> set(4 + 12 * 2, 0);
    const uint32_t e[2][3] = {{130, 16002, 7}, {3, 16003, 103}};
    const uint16_t two = 2;
    memcpy(set.data(), &two, 2);
    for (int i = 0; i < 2; i++) {
        set[4 + 12 * i + 3] = (uint8_t)e[i][0];
        memcpy(&set[4 + 12 * i + 4], &e[i][1], 4);
        memcpy(&set[4 + 12 * i + 8], &e[i][2], 4);
    }
    rib_edm_algo_label_set_t *out = nullptr;
    ASSERT_EQ(rib_edm_algo_label_set_fill(set.data(), &out), 2u);
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ((std::vector<uint32_t>{out[i].AlgorithmID, out[i].Label, out[i].Metric}),
                  (std::vector<uint32_t>{e[i][0], e[i][1], e[i][2]}))
            << i;
    free(out);
    std::vector<uint8_t> empty(4, 0), big(4, 0);
    const uint16_t n257 = 257;
    memcpy(big.data(), &n257, 2);
    for (const uint8_t *s : {(const uint8_t *)nullptr, (const uint8_t *)empty.data(), (const uint8_t *)big.data()}) {
        out = reinterpret_cast<rib_edm_algo_label_set_t *>(1);
        EXPECT_EQ(rib_edm_algo_label_set_fill(s, &out), 0u);
        EXPECT_EQ(out, nullptr);
    }
}

}  // namespace

namespace {
using namespace rib_test;

// A tracked next hop whose resolution ended in another table: that table's
// id and VRF name while the table is there, 0 and "Unknown VRF" once it was
// removed, even where the registry could still name the VRF.
class RibEdmNhShow : public RibDbTest {
protected:
    void SetUp() override
    {
        RibDbTest::SetUp();
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        c_ = rib_client_create(0);
        ASSERT_EQ(rib_client_create_element(&id_, c_, 0), 0u);
        rib_client_count_inc(c_, 0);
        rib_client_release(c_, "test");
    }
    void after_release() override
    {
        rib_nh_notify_unregister_all_dbs(c_);
        rib_client_collection_destroy();
    }
    rib_client_t *c_ = nullptr;
    rib_client_id_t id_ = 0;
};

// The client record reads the SRv6 redistribution word bit by bit: bit 0
// the configuration, bit 1 the SIDs, bit 2 the static SIDs.
TEST_F(RibEdmNhShow, ClientRecordShowsEachSrv6RedistributionBit)
{
    struct Case {
        uint16_t word;
        uint32_t config, sid, stat;
    } cases[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 0, 1, 0}, {4, 0, 0, 1}, {6, 0, 1, 1}, {7, 1, 1, 1}};
    char path[48];
    snprintf(path, sizeof path, "client/%u/info", (unsigned)id_);
    for (const Case &c : cases) {
        c_->srv6_redist_reg = c.word;
        dravo_edm_info_t get{};
        get.path = path;
        ASSERT_EQ(backend_edm_get(rib_edm_show_schema(), &get), 0u) << path;
        coprin6_edm_client_t rec{};
        ASSERT_EQ(bag_decode(get.data, get.len, &rec, &coprin6_edm_client_bag), 0u);
        EXPECT_EQ(rec.redist_srv6_config, c.config) << c.word;
        EXPECT_EQ(rec.redist_srv6_sid, c.sid) << c.word;
        EXPECT_EQ(rec.redist_srv6_static, c.stat) << c.word;
        bag_free_indirections(&rec, &coprin6_edm_client_bag);
        free(get.data);
    }
    c_->srv6_redist_reg = 0;
}

// The client record tells whether the client has a redistribution record
// and whether that record keeps an opaque history.
TEST_F(RibEdmNhShow, ClientRecordTellsItsRedistributionAndOpaqueHistory)
{
    char path[48];
    snprintf(path, sizeof path, "client/%u/info", (unsigned)id_);
    struct Case {
        const char *what;
        int redist;  // -1 none, else with (1) or without (0) an opaque history
        uint32_t want_redist, want_opaques;
    } cases[] = {{"no redistribution", -1, 0, 0}, {"redistribution alone", 0, 1, 0}, {"with opaque history", 1, 1, 1}};
    for (const Case &c : cases) {
        if (c.redist >= 0)
            c_->redist = rib_client_redist_alloc(c_, c.redist);
        dravo_edm_info_t get{};
        get.path = path;
        ASSERT_EQ(backend_edm_get(rib_edm_show_schema(), &get), 0u) << c.what;
        coprin6_edm_client_t rec{};
        ASSERT_EQ(bag_decode(get.data, get.len, &rec, &coprin6_edm_client_bag), 0u);
        EXPECT_EQ(rec.redist, c.want_redist) << c.what;
        EXPECT_EQ(rec.redist_opaques, c.want_opaques) << c.what;
        bag_free_indirections(&rec, &coprin6_edm_client_bag);
        free(get.data);
        if (c_->redist)
            rib_client_redist_free(&c_->redist);
    }
}

// A client's redistribution of a table as shown: a full table is one with
// neither a protocol list nor opaque consumption; in sync is no class out of
// sync and either a protocol list alone or every opaque type in sync; the
// full-table opaque fields read all-in-sync unless the table takes them.
TEST_F(RibEdmNhShow, RedistributionTableRecordDerivesItsFlags)
{
    constexpr uint32_t kAll = RIB_REDIST_OPAQUE_ALL;
    struct Case {
        const char *what;
        bool protos;
        uint32_t consumer, outsync, insync_mask;
        uint32_t full_table, insync, ft_insync, ft_all;
    } cases[] = {
        {"full table in sync", false, 0, 0, kAll, 1, 1, kAll, 1},
        {"full table, a class behind", false, 0, 0x20, kAll, 1, 0, kAll, 1},
        {"full table, an opaque type behind", false, 0, 0, kAll & ~1u, 1, 0, kAll & ~1u, 0},
        {"protocol list alone", true, 0, 0, kAll & ~1u, 0, 1, kAll, 1},
        {"protocol list, a class behind", true, 0, 0x4, kAll, 0, 0, kAll, 1},
        {"protocol list taking opaques, one behind", true, 1, 0, kAll & ~1u, 0, 0, kAll & ~1u, 0},
        {"protocol list taking opaques, all in sync", true, 1, 0, kAll, 0, 1, kAll, 1},
    };
    rib_db_release(db_, "test");
    db_ = nullptr;
    c_->redist = rib_client_redist_alloc(c_, 0);
    rib_client_redist_table_t *t = rib_client_redist_table_create(c_->redist, kTable, 1, 0, 0, 1);
    ASSERT_NE(t, nullptr);
    char path[64];
    snprintf(path, sizeof path, "client/%u/redist/table/0x%x/info", (unsigned)id_, kTable);
    for (const Case &c : cases) {
        if (c.protos && !t->protos) {
            ASSERT_NE(rib_client_redist_table_proto_create(t, 7, 1, 5), nullptr);
        }
        if (!c.protos && t->protos)
            rib_client_redist_table_proto_remove(t, 7);
        t->opaque_consumer = c.consumer;
        t->priority_outsync = c.outsync;
        t->opaque_insync_mask = c.insync_mask;
        t->caught_up_with_parent = c.protos ? 0x7FFF : 3;
        t->opaque_flags = c.consumer ? kAll : 0x10;
        dravo_edm_info_t get{};
        get.path = path;
        ASSERT_EQ(backend_edm_get(rib_edm_show_schema(), &get), 0u) << path;
        coprin6_edm_client_redist_table_t rec{};
        ASSERT_EQ(bag_decode(get.data, get.len, &rec, &coprin6_edm_client_redist_table_bag), 0u);
        EXPECT_EQ(rec.full_table, c.full_table) << c.what;
        EXPECT_EQ(rec.no_proto_list, c.protos ? 0u : 1u) << c.what;
        EXPECT_EQ(rec.insync, c.insync) << c.what;
        EXPECT_EQ(rec.opaque_consumer, c.consumer ? 1u : 0u) << c.what;
        EXPECT_EQ(rec.full_table_opaque_insync_flags, c.ft_insync) << c.what;
        EXPECT_EQ(rec.full_table_opaque_insync_flags_all, c.ft_all) << c.what;
        EXPECT_EQ(rec.priority_outsync, c.outsync) << c.what;
        EXPECT_EQ(rec.caught_up_with_parent_all, c.protos ? 1u : 0u) << c.what;
        EXPECT_EQ(rec.opaque_flags_all, c.consumer ? 1u : 0u) << c.what;
        bag_free_indirections(&rec, &coprin6_edm_client_redist_table_bag);
        free(get.data);
    }
    if (t->protos)
        rib_client_redist_table_proto_remove(t, 7);
    rib_client_redist_remove_table(c_->redist, t);
    rib_client_redist_free(&c_->redist);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
}

TEST_F(RibEdmNhShow, CrossTableResolutionShowsTheOtherTableWhileItIsThere)
{
    constexpr uint32_t kOther = 0xE0800001u, kGoneDefaultVrf = 0xE0C00000u, kGone = 0xE0800002u;
    rib_db_release(db_, "test");
    db_ = nullptr;
    ASSERT_EQ(rib_server_create_db(kOther, 2, 1, 1, "blue", "default", 0, 1, 1), 0u);
    for (uint32_t t : {kGoneDefaultVrf, kGone}) {
        ASSERT_EQ(rib_server_create_db(t, 2, t == kGoneDefaultVrf ? 2 : 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(rib_server_destroy_db(t), 0u);
        rib_db_delete_element(t);  // as the collection does once it ran
    }
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    struct {
        const char *addr;
        uint32_t dest_table;
        uint32_t shown_id;
        const char *vrf;
    } cases[] = {
        {"2001:db8::1", kOther, kOther, "blue"},
        {"2001:db8::2", kGoneDefaultVrf, 0, "Unknown VRF"},
        {"2001:db8::3", kGone, 0, "Unknown VRF"},
        {"2001:db8::4", kTable, 0, nullptr},
    };
    rib_server_nh_db_t *nh = rib_server_nh_db_get(db_, true);
    for (const auto &c : cases) {
        const pfx x = v6(c.addr, 128);
        rib_nh_resolution r{};
        rib_nh_db_add_args a{};
        a.addr = x.b;
        a.plen = x.len;
        a.origin = 1;
        a.res = &r;
        a.client = c_;
        rib_server_nh_entry_t *e = nullptr;
        rib_server_nh_db_lock(nh, "test");
        ASSERT_EQ(rib_nh_notify_db_add(nh, &a, &e), 0u);
        ASSERT_NE(e, nullptr);
        e->dest_tableid = c.dest_table;
        rib_server_nh_db_unlock(nh, "test");
    }
    rib_db_release(db_, "test");
    db_ = nullptr;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.addr);
        const std::string path =
            std::string("vrf/default/afi/IPv6/safi/Unicast/table/default/nexthops/NULL/x/0/") + c.addr +
            "/80/1/0/0/0/0/0/0/0/0";
        dravo_edm_info_t get{};
        get.path = path.c_str();
        ASSERT_EQ(backend_edm_get(rib_edm_show_schema(), &get), 0u);
        coprin6_edm_nh_addr_t rec{};
        ASSERT_EQ(bag_decode(get.data, get.len, &rec, &coprin6_edm_nh_addr_bag), 0u);
        EXPECT_EQ(rec.dest_tableid, c.shown_id);
        if (c.vrf)
            EXPECT_STREQ(rec.dest_vrf_name, c.vrf);
        else
            EXPECT_TRUE(rec.dest_vrf_name == nullptr || !*rec.dest_vrf_name);
        bag_free_indirections(&rec, &coprin6_edm_nh_addr_bag);
        free(get.data);
    }
    ASSERT_EQ(rib_server_destroy_db(kOther), 0u);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
}
}  // namespace

namespace {
using namespace rib_test;

// The client filter of the tracked next hops: a filter that begins "rib"
// also puts the RIB's own registration into the records; a longer name or
// no filter leaves it out; a filter no client name begins with lists none.
TEST_F(RibEdmNhShow, FilterBeginningRibShowsTheRibsOwnRegistration)
{
    c_->proc_name = strdup("rib_probe");  // a live client's name, freed with it
    rib_server_nh_db_t *nh = rib_server_nh_db_get(db_, true);
    const pfx x = v6("2001:db8::7", 128);
    for (rib_client_t *who : {c_, (rib_client_t *)nullptr}) {
        rib_nh_resolution r{};
        rib_nh_db_add_args a{};
        a.addr = x.b;
        a.plen = x.len;
        a.origin = 1;
        a.res = &r;
        a.client = who;
        rib_server_nh_db_lock(nh, "test");
        ASSERT_EQ(rib_nh_notify_db_add(nh, &a, nullptr), 0u);
        rib_server_nh_db_unlock(nh, "test");
    }
    rib_db_release(db_, "test");
    db_ = nullptr;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    MgmtLoop m;
    ASSERT_EQ(rib_edm_init(m.evm, kActiveRoot, nullptr, nullptr), 0u);
    dravo_conn_t show = nullptr;
    ASSERT_EQ(dravo_bind(&show, kActiveRoot, DRAVO_BIND_OPTION_OPER), 0u);
    const uint32_t me = c_->client_id;
    struct {
        const char *filter;
        std::multiset<uint32_t> ids;  // empty: the entry is not listed
    } cases[] = {
        {"r", {me, 2501}}, {"ri", {me, 2501}}, {"rib", {me, 2501}},
        {"rib_", {me}},    {"rib_probe", {me}}, {"NULL", {me}},
        {"bg", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        const std::string path =
            std::string("vrf/default/afi/IPv6/safi/Unicast/table/default/nexthops/") + c.filter + "/all/0/";
        dravo_list_t list = nullptr;
        uint32_t more = 0;
        ASSERT_EQ(dravo_list_page(show, path.c_str(), nullptr, 0, &list, &more, 1), 0u);
        const char *name;
        int32_t type;
        const void *data;
        uint32_t len, word;
        std::vector<std::multiset<uint32_t>> got;
        while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0) {
            EXPECT_STREQ(name, "2001:db8::7,80,1,0,0,0,0,0,0,0,0");
            coprin6_edm_nh_addr_t rec{};
            ASSERT_EQ(bag_decode(data, len, &rec, &coprin6_edm_nh_addr_bag), 0u);
            got.emplace_back();
            for (const rib_edm_nh_client_t *cl = rec.clients; cl; cl = cl->next)
                got.back().insert(cl->id);
            bag_free_indirections(&rec, &coprin6_edm_nh_addr_bag);
        }
        dravo_list_free(list);
        if (c.ids.empty())
            EXPECT_TRUE(got.empty());
        else
            EXPECT_EQ(got, std::vector<std::multiset<uint32_t>>{c.ids});
    }
    dravo_unbind(show);
    rib_edm_shutdown();
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    rib_server_nh_db_lock(nh, "test");
    rib_nh_notify_db_delete(nh, nullptr, *nh->unres_nh_db_avl.begin(), RIB_CLIENT_ID_RIB, nullptr);
    rib_server_nh_db_unlock(nh, "test");
}
}  // namespace
