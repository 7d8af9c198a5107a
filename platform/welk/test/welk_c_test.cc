#include "welk_c.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "plat_root.h"
#include "tessa_test.h"

namespace {

std::vector<welk_c_notif_t> g_seen;

void on_vrf(int event, const welk_c_notif_t *n)
{
    welk_c_notif_t copy = *n;
    copy.event = event;
    g_seen.push_back(copy);
}

// Waits for the instance's descriptor and processes what it brings.
void pump(int ms = 1000)
{
    struct pollfd p = {welk_c_fd(WELK_C_KIND_REG), POLLIN, 0};
    if (poll(&p, 1, ms) > 0)
        welk_c_process(WELK_C_KIND_REG);
}

uint64_t reg(const char *name)
{
    welk_c_mdb_t *m = welk_c_mdb_init(2);
    EXPECT_EQ(welk_c_mdb_add_vrf_by_vrf_name(m, on_vrf, welk_c_vr_id_dflt(), name, const_cast<char *>(name)), 0u);
    welk_c_reply_t *rep = nullptr;
    EXPECT_EQ(welk_c_notif_reg(m, &rep), 0u);
    uint64_t id = rep ? rep->reg_id : 0;
    welk_c_reply_free(rep);
    welk_c_mdb_free(m);
    return id;
}

TEST(Welk, NamespaceFileDrivesUpdateAndDelete)
{
    tessa_test::TempRoot root;
    g_seen.clear();
    ASSERT_EQ(welk_c_lib_init(WELK_C_KIND_REG, "test", nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(welk_c_bind(WELK_C_KIND_REG), 0u);
    uint64_t r1 = reg("red");
    uint64_t r2 = reg("default");
    EXPECT_NE(r1, 0u);
    pump();
    ASSERT_EQ(g_seen.size(), 1u);  // only the default VRF exists so far
    EXPECT_STREQ(g_seen[0].vrf_name, "default");
    EXPECT_EQ(g_seen[0].vrf_id, welk_c_vrf_id_dflt());
    EXPECT_EQ(g_seen[0].event, WELK_C_EV_UPDATE);

    std::ofstream(root.host("/var/run/netns/red")).put('x');
    pump();
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_STREQ(g_seen[1].vrf_name, "red");
    EXPECT_EQ(g_seen[1].event, WELK_C_EV_UPDATE);
    uint32_t red_id = g_seen[1].vrf_id;
    EXPECT_NE(red_id, 0u);
    EXPECT_NE(red_id, welk_c_vrf_id_dflt());
    EXPECT_STREQ(static_cast<const char *>(g_seen[1].cookie), "red");
    uint32_t looked = 0;
    EXPECT_EQ(welk_c_lookup_vrf_id("red", &looked), 0u);
    EXPECT_EQ(looked, red_id);
    int ns = welk_ns_open_by_id(red_id);
    EXPECT_GE(ns, 0);
    close(ns);

    unlink(root.host("/var/run/netns/red").c_str());
    pump();
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[2].event, WELK_C_EV_DELETE);
    EXPECT_EQ(g_seen[2].vrf_id, red_id);
    EXPECT_EQ(welk_ns_open_by_id(red_id), -1);

    // The id of a name is stable; after unregistering nothing more arrives.
    EXPECT_EQ(welk_c_notif_unreg(WELK_C_KIND_REG, r1), 0u);
    EXPECT_EQ(welk_c_notif_unreg(WELK_C_KIND_REG, r2), 0u);
    std::ofstream(root.host("/var/run/netns/red")).put('x');
    pump(200);
    EXPECT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(welk_c_lookup_vrf_id("red", &looked), 0u);
    EXPECT_EQ(looked, red_id);
    welk_c_unbind(WELK_C_KIND_REG);
}

TEST(Welk, NamesThatCouldLeaveTheFolderAreRefused)
{
    for (const char *bad : {"", ".", "..", "a/b", "x y", "123456789012345678901234567890123"})
        EXPECT_EQ(welk_c_check_name_vrf(bad), 0) << bad;
    EXPECT_EQ(welk_c_check_name_vrf("vrf-1"), 1);
    welk_c_mdb_t *m = welk_c_mdb_init(2);
    EXPECT_EQ(welk_c_mdb_add_vrf_by_vrf_name(m, on_vrf, 0, "../x", nullptr), WELK_C_ERR_ARG);
    welk_c_mdb_free(m);
}

}  // namespace

// Tables of every VRF: the default tables at once, a VRF's table when its
// namespace appears, a delete when it goes; ids decode to their family.
TEST(WelkTables, TablesFollowNamespaces)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(welk_c_lib_init(WELK_C_KIND_REG, "t", nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(welk_c_bind(WELK_C_KIND_REG), 0u);
    static std::vector<welk_c_notif_t> seen;
    seen.clear();
    welk_c_mdb_t *m = welk_c_mdb_init(WELK_C_KIND_REG);
    ASSERT_EQ(welk_c_mdb_add_tables_for_vr(m, [](int, const welk_c_notif_t *n) { seen.push_back(*n); },
                                           welk_c_vr_id_dflt(), 2, nullptr),
              0u);
    welk_c_reply_t *rep = nullptr;
    ASSERT_EQ(welk_c_notif_reg(m, &rep), 0u);
    welk_c_process(WELK_C_KIND_REG);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].tbl_id, welk_c_tbl_id_ipv6_ucast_dflt());
    EXPECT_STREQ(seen[0].tbl_name, "default");
    std::string ns = root.host("/var/run/netns/red");
    FILE *f = fopen(ns.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    welk_c_process(WELK_C_KIND_REG);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].event, WELK_C_EV_UPDATE);
    EXPECT_STREQ(seen[1].vrf_name, "red");
    EXPECT_STREQ(seen[1].tbl_name, "default");
    uint32_t afi = 0, safi = 0;
    EXPECT_EQ(welk_c_tbl_id_decode2(seen[1].tbl_id, &afi, &safi), 0u);
    EXPECT_EQ(afi, 2u);
    EXPECT_EQ(safi, 1u);
    EXPECT_NE(seen[1].tbl_id, seen[0].tbl_id);
    unlink(ns.c_str());
    welk_c_process(WELK_C_KIND_REG);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].event, WELK_C_EV_DELETE);
    EXPECT_EQ(seen[2].tbl_id, seen[1].tbl_id);
    EXPECT_NE(welk_c_tbl_id_decode2(0x12345678u, &afi, &safi), 0u);
    welk_c_notif_unreg(WELK_C_KIND_REG, rep->reg_id);
    welk_c_reply_free(rep);
    welk_c_mdb_free(m);
    welk_c_unbind(WELK_C_KIND_REG);
}

// The end-of-data state comes once per binding, after the tables of the
// same request, in the same batch; a new binding brings it again.
TEST(WelkTables, EndOfDataFollowsTheTablesOfEachBinding)
{
    tessa_test::TempRoot root;
    static std::vector<welk_c_notif_t> seen;
    static std::vector<size_t> batches;
    // Each batch as the handler sees it: its items, and whether it is a
    // binding's initial data.
    static std::vector<std::pair<int, int>> shapes;
    seen.clear();
    batches.clear();
    shapes.clear();
    ASSERT_EQ(welk_c_lib_init(WELK_C_KIND_REG, "t", nullptr,
                              [](welk_c_batch_t *b) {
                                  batches.push_back(seen.size());
                                  shapes.emplace_back(welk_c_batch_num_items(b), welk_c_batch_is_sync(b));
                                  return 1;
                              },
                              nullptr),
              0u);
    ASSERT_EQ(welk_c_bind(WELK_C_KIND_REG), 0u);
    welk_c_mdb_t *m = welk_c_mdb_init(WELK_C_KIND_REG);
    auto keep = [](int, const welk_c_notif_t *n) { seen.push_back(*n); };
    // The state item first: it still comes after the tables.
    ASSERT_EQ(welk_c_mdb_add_state(m, keep, WELK_C_STATE_EOD), 0u);
    ASSERT_EQ(welk_c_mdb_add_tables_for_vr(m, keep, welk_c_vr_id_dflt(), 2, nullptr), 0u);
    EXPECT_EQ(welk_c_mdb_add_state(m, keep, 7), WELK_C_ERR_ARG);
    welk_c_reply_t *rep = nullptr;
    ASSERT_EQ(welk_c_notif_reg(m, &rep), 0u);
    welk_c_process(WELK_C_KIND_REG);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(batches, std::vector<size_t>{0});
    EXPECT_EQ(seen[0].tbl_id, welk_c_tbl_id_ipv6_ucast_dflt());
    EXPECT_EQ(seen[0].eod, 0);
    EXPECT_EQ(seen[1].state_id, WELK_C_STATE_EOD);
    EXPECT_EQ(seen[1].eod, 1);
    EXPECT_EQ(seen[1].tbl_id, 0u);
    // A later table alone: no second end of data.
    FILE *f = fopen(root.host("/var/run/netns/red").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    welk_c_process(WELK_C_KIND_REG);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].eod, 0);
    welk_c_unbind(WELK_C_KIND_REG);
    ASSERT_EQ(welk_c_bind(WELK_C_KIND_REG), 0u);
    welk_c_process(WELK_C_KIND_REG);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[5].eod, 1);
    using shape = std::vector<std::pair<int, int>>;
    EXPECT_EQ(shapes, (shape{{2, 1}, {1, 0}, {3, 1}}));
    welk_c_notif_unreg(WELK_C_KIND_REG, rep->reg_id);
    welk_c_reply_free(rep);
    welk_c_mdb_free(m);
    welk_c_unbind(WELK_C_KIND_REG);
    welk_c_lib_init(WELK_C_KIND_REG, "t", nullptr, nullptr, nullptr);
}

// Lookups by name: a VRF and its table, one answer per item in order.
TEST(WelkVrfs, TableByVrfNameLookup)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(welk_c_lib_init(WELK_C_KIND_LOOKUP, "t", nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(welk_c_bind(WELK_C_KIND_LOOKUP), 0u);
    FILE *f = fopen(root.host("/var/run/netns/red").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    uint32_t red = 0;
    ASSERT_EQ(welk_c_lookup_vrf_id("red", &red), 0u);
    const uint32_t red6 = welk_c_tbl_id_ipv6_ucast_dflt() | (red - welk_c_vrf_id_dflt());
    struct {
        const char *vrf, *tbl;
        uint32_t afi, safi;
        int has_vrf;
        uint32_t tbl_id;
    } cases[] = {
        {"default", "default", 2, 1, 1, welk_c_tbl_id_ipv6_ucast_dflt()},
        {"default", "", 1, 1, 1, welk_c_tbl_id_ipv4_ucast_dflt()},
        {"red", "default", 2, 1, 1, red6},
        {"red", "red", 2, 1, 1, red6},
        {"red", "other", 2, 1, 1, 0},
        {"red", "default", 2, 2, 1, 0},  // no multicast tables
        {"blue", "default", 2, 1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.vrf) + "/" + c.tbl);
        welk_c_mdb_t *m = welk_c_mdb_init(WELK_C_KIND_LOOKUP);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(welk_c_mdb_add_vrf_by_vrf_name(m, nullptr, welk_c_vr_id_dflt(), c.vrf, nullptr), 0u);
        ASSERT_EQ(welk_c_mdb_add_tbl_by_vrf_name(m, welk_c_vr_id_dflt(), c.vrf, c.tbl, c.afi, c.safi), 0u);
        welk_c_lookup_reply_t *rep = nullptr;
        ASSERT_EQ(welk_c_lookup(m, &rep), 0u);
        ASSERT_EQ(rep->count, 2u);
        EXPECT_EQ(rep->items[0].has_vrf, c.has_vrf);
        EXPECT_EQ(rep->items[0].tbl_id, 0u);
        EXPECT_EQ(rep->items[1].has_vrf, c.has_vrf);
        EXPECT_EQ(rep->items[1].tbl_id, c.tbl_id);
        welk_c_lookup_reply_free(rep);
        welk_c_mdb_free(m);
    }
    welk_c_mdb_t *m = welk_c_mdb_init(WELK_C_KIND_LOOKUP);
    EXPECT_EQ(welk_c_mdb_add_tbl_by_vrf_name(m, welk_c_vr_id_dflt(), "red", "default", 3, 1), WELK_C_ERR_ARG);
    EXPECT_EQ(welk_c_mdb_add_tbl_by_vrf_name(m, welk_c_vr_id_dflt(), "a/b", "default", 2, 1), WELK_C_ERR_ARG);
    welk_c_mdb_free(m);
    welk_c_unbind(WELK_C_KIND_LOOKUP);
}

// Two threads processing at once: the one that finds nothing new still
// returns only after the other has handed over every table it took, so an
// end of data that follows a process call comes after all of them.
TEST(WelkTables, ProcessReturnsAfterAnotherThreadsDeliveryEnds)
{
    tessa_test::TempRoot root;
    std::filesystem::create_directories(root.host("/var/run/netns"));
    for (const char *n : {"red", "blue"})
        std::ofstream(root.host(std::string("/var/run/netns/") + n)).put('x');
    ASSERT_EQ(welk_c_lib_init(WELK_C_KIND_REG, "t", nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(welk_c_bind(WELK_C_KIND_REG), 0u);
    static std::mutex mu;
    static std::condition_variable cv;
    static size_t seen_n;
    static int seen_by_late = -1;
    static std::thread late;
    seen_n = 0;
    seen_by_late = -1;
    welk_c_mdb_t *m = welk_c_mdb_init(WELK_C_KIND_REG);
    ASSERT_EQ(welk_c_mdb_add_tables_for_vr(m,
                                           [](int, const welk_c_notif_t *) {
                                               std::unique_lock<std::mutex> l(mu);
                                               if (seen_n++ != 0)
                                                   return;
                                               // The late caller comes while the first table is being taken in.
                                               late = std::thread([] {
                                                   welk_c_process(WELK_C_KIND_REG);
                                                   std::lock_guard<std::mutex> g(mu);
                                                   seen_by_late = (int)seen_n;
                                                   cv.notify_all();
                                               });
                                               cv.wait_for(l, std::chrono::milliseconds(500),
                                                           [] { return seen_by_late >= 0; });
                                           },
                                           welk_c_vr_id_dflt(), 2, nullptr),
              0u);
    welk_c_reply_t *rep = nullptr;
    ASSERT_EQ(welk_c_notif_reg(m, &rep), 0u);
    welk_c_process(WELK_C_KIND_REG);
    late.join();
    EXPECT_EQ(seen_n, 3u);  // default, blue, red
    EXPECT_EQ(seen_by_late, 3);
    welk_c_notif_unreg(WELK_C_KIND_REG, rep->reg_id);
    welk_c_reply_free(rep);
    welk_c_mdb_free(m);
    welk_c_unbind(WELK_C_KIND_REG);
}

// The VRFs as a walk, "default" first and the others by name, and their
// names by id; a name gone with its namespace is no longer found.
TEST(WelkVrfs, WalkAndNamesById)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(plat_mkdirs(root.host("/var/run/netns").c_str(), 0755), 0);
    for (const char *n : {"red", "blue"}) {
        FILE *f = fopen(root.host(std::string("/var/run/netns/") + n).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    std::vector<std::pair<std::string, uint32_t>> seen;
    auto collect = [](const char *n, uint32_t id, void *ctx) {
        static_cast<std::vector<std::pair<std::string, uint32_t>> *>(ctx)->emplace_back(n, id);
        return 0;
    };
    ASSERT_EQ(welk_c_walk_vrfs(collect, &seen), 0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("default"), welk_c_vrf_id_dflt()));
    EXPECT_EQ(seen[1].first, "blue");
    EXPECT_EQ(seen[2].first, "red");
    // A walk stops at the first non-zero answer and gives it back.
    int calls = 0;
    EXPECT_EQ(welk_c_walk_vrfs([](const char *, uint32_t, void *c) { return ++*static_cast<int *>(c) == 2 ? 7 : 0; },
                               &calls),
              7);
    EXPECT_EQ(calls, 2);

    char name[WELK_C_NAME_MAX + 1];
    for (const auto &v : seen) {
        ASSERT_EQ(welk_c_lookup_vrf_name(v.second, name, sizeof name), 0u) << v.first;
        EXPECT_EQ(v.first, name);
    }
    // A VRF's tables name it.
    uint32_t vrf = 0;
    ASSERT_EQ(welk_c_tbl_id_to_vrf_id(welk_c_tbl_id_ipv6_ucast_dflt(), &vrf), 0u);
    EXPECT_EQ(vrf, welk_c_vrf_id_dflt());
    ASSERT_EQ(welk_c_tbl_id_to_vrf_id(welk_c_tbl_id_ipv4_ucast_dflt() | (seen[2].second - welk_c_vrf_id_dflt()), &vrf),
              0u);
    EXPECT_EQ(vrf, seen[2].second);
    EXPECT_EQ(welk_c_tbl_id_to_vrf_id(0x1234u, &vrf), WELK_C_ERR_ARG);
    EXPECT_EQ(welk_c_lookup_vrf_name(seen[2].second, name, 3), WELK_C_ERR_ARG);
    EXPECT_EQ(welk_c_lookup_vrf_name(seen[2].second, nullptr, 0), WELK_C_ERR_ARG);
    unlink(root.host("/var/run/netns/red").c_str());
    EXPECT_EQ(welk_c_lookup_vrf_name(seen[2].second, name, sizeof name), WELK_C_ERR_NOT_FOUND);
    EXPECT_EQ(welk_c_lookup_vrf_name(0x12345u, name, sizeof name), WELK_C_ERR_NOT_FOUND);
}

// A producer's internal VRF: the last table index, walked and looked up
// like a namespace VRF, its IPv4 table announced (named "default") while its
// IPv6 table is left to the IID manager; namespace VRFs made after it still
// take the low indexes.
TEST(WelkVrfs, InternalVrfHasTheLastIndexAndAnIpv4Table)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(welk_c_lib_init(WELK_C_KIND_REG, "t", nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(welk_c_bind(WELK_C_KIND_REG), 0u);
    static std::vector<welk_c_notif_t> seen[3];
    welk_c_reply_t *rep[3] = {};
    for (uint32_t afi : {1u, 2u}) {
        seen[afi].clear();
        welk_c_mdb_t *m = welk_c_mdb_init(WELK_C_KIND_REG);
        welk_c_item_cb cb = afi == 1 ? welk_c_item_cb([](int, const welk_c_notif_t *n) { seen[1].push_back(*n); })
                                     : welk_c_item_cb([](int, const welk_c_notif_t *n) { seen[2].push_back(*n); });
        ASSERT_EQ(welk_c_mdb_add_tables_for_vr(m, cb, welk_c_vr_id_dflt(), afi, nullptr), 0u);
        ASSERT_EQ(welk_c_notif_reg(m, &rep[afi]), 0u);
        welk_c_mdb_free(m);
    }
    welk_c_process(WELK_C_KIND_REG);
    uint32_t iid = 0, again = 0;
    ASSERT_EQ(welk_c_vrf_register_internal("**iid", &iid), 0u);
    EXPECT_EQ(iid, welk_c_vrf_id_dflt() + 0x3FFFu);
    ASSERT_EQ(welk_c_vrf_register_internal("**iid", &again), 0u);
    EXPECT_EQ(again, iid);
    EXPECT_EQ(welk_c_vrf_register_internal("bad name", &again), WELK_C_ERR_ARG);
    // The registry's write wakes the instance.
    pollfd pf = {welk_c_fd(WELK_C_KIND_REG), POLLIN, 0};
    EXPECT_EQ(poll(&pf, 1, 2000), 1);
    welk_c_process(WELK_C_KIND_REG);
    ASSERT_EQ(seen[1].size(), 2u);
    EXPECT_STREQ(seen[1][1].vrf_name, "**iid");
    EXPECT_STREQ(seen[1][1].tbl_name, "default");
    EXPECT_EQ(seen[1][1].tbl_id, 0xE0003FFFu);
    EXPECT_EQ(seen[2].size(), 1u);
    uint32_t tbl = 0;
    EXPECT_EQ(welk_c_tbl_id_of_vrf(1, iid, &tbl), 0u);
    EXPECT_EQ(tbl, 0xE0003FFFu);
    EXPECT_EQ(welk_c_tbl_id_of_vrf(2, iid, &tbl), WELK_C_ERR_NOT_FOUND);
    EXPECT_EQ(welk_c_tbl_id_of_vrf(2, welk_c_vrf_id_dflt(), &tbl), 0u);
    EXPECT_EQ(tbl, welk_c_tbl_id_ipv6_ucast_dflt());
    EXPECT_EQ(welk_c_tbl_id_of_vrf(3, iid, &tbl), WELK_C_ERR_ARG);

    uint32_t id = 0;
    EXPECT_EQ(welk_c_lookup_vrf_id("**iid", &id), 0u);
    EXPECT_EQ(id, iid);
    char name[WELK_C_NAME_MAX + 1];
    ASSERT_EQ(welk_c_lookup_vrf_name(iid, name, sizeof name), 0u);
    EXPECT_STREQ(name, "**iid");
    EXPECT_LT(welk_ns_open_by_id(iid), 0);

    ASSERT_EQ(plat_mkdirs(root.host("/var/run/netns").c_str(), 0755), 0);
    std::ofstream(root.host("/var/run/netns/red")).close();
    std::vector<std::string> names;
    welk_c_walk_vrfs(
        [](const char *n, uint32_t, void *ctx) {
            static_cast<std::vector<std::string> *>(ctx)->push_back(n);
            return 0;
        },
        &names);
    EXPECT_EQ(names, (std::vector<std::string>{"default", "**iid", "red"}));
    ASSERT_EQ(welk_c_lookup_vrf_id("red", &id), 0u);
    EXPECT_EQ(id, welk_c_vrf_id_dflt() + 1);
    for (uint32_t afi : {1u, 2u}) {
        welk_c_notif_unreg(WELK_C_KIND_REG, rep[afi]->reg_id);
        welk_c_reply_free(rep[afi]);
    }
    welk_c_unbind(WELK_C_KIND_REG);
}
