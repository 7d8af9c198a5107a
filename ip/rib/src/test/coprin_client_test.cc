// Client libraries without a server: exported names, the notification
// table and null connections.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_batch_aft.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "coprin_iid.h"
#include "coprin_srv6.h"
#include "event_mgr.h"
#include "rib_batch_records.h"
#include "rib_client_batch_buf.h"
#include "rib_client_wire.h"
#include "rib_errors.h"
#include "tessa_test.h"

namespace {
// Lists a library's dynamic symbols with nm, one line for each symbol with the name at its end. A
// failed run is reported but does not stop the test, since ASSERT cannot be used in a function
// that returns a value; the caller goes on with whatever text was captured.
std::string exports(const std::string &lib)
{
    std::string out;
    int st = tessa_test::run_capture({"/usr/bin/nm", "-D", "--defined-only", tessa_test::bin_path("../lib/" + lib)}, &out);
    EXPECT_EQ(st, 0) << lib;
    return out;
}
// The space in front and the newline behind make this a match of the whole name: without them
// coprin6_bind would also be found in the line of coprin6_bind_v2.
bool has(const std::string &syms, const std::string &name) { return syms.find(" " + name + "\n") != std::string::npos; }
// Gives the registrations a handler that is not null, as coprin6_notify refuses a null one.
int dummy_handler(event_context_t *, void *) { return 0; }
}  // namespace

TEST(CoprinExports, EachBuildExportsItsPrefixOnly)
{
    std::string v6 = exports("lib_coprin6.so"), v4 = exports("libcoprin4.so"), gen = exports("libcoprin.so");
    // The two family builds must have every one of these names under their own prefix. For the
    // four names compared in the last condition, client_bind_data among them, the check on
    // libcoprin passes whether it exports them or not.
    for (const char *op : {"bind", "bind_v2", "bind_active", "bind_standby", "bind_mevm", "bind_primary_active",
                           "rebind", "unbind", "notify", "unnotify", "client_bind_data", "connect_client",
                           "destroy_client", "get_conn_afi", "conn_p_get_msg_conn", "get_my_client_id", "collocated"}) {
        EXPECT_TRUE(has(v6, std::string("coprin6_") + op)) << op;
        EXPECT_TRUE(has(v4, std::string("coprin4_") + op)) << op;
        EXPECT_TRUE(has(gen, std::string("coprin_") + op) || std::string(op) == "client_bind_data" ||
                    std::string(op) == "connect_client" || std::string(op) == "destroy_client" ||
                    std::string(op) == "get_conn_afi")
            << op;
    }
    // The record accessors come from the IPv4 build only; internals from none.
    EXPECT_TRUE(has(v4, "coprin4_mutex_lock"));
    EXPECT_FALSE(has(v6, "coprin4_mutex_lock"));
    EXPECT_FALSE(has(v6, "coprin4_get_conn_opaque"));
    // A plain find, without the space and newline that has() adds, so a longer name that contains
    // this one is rejected too.
    for (auto *syms : {&v6, &v4, &gen})
        EXPECT_EQ(syms->find("rib_client_lwm_send"), std::string::npos);
    // Fetch and redistribution requests; the stream reader stays inside.
    for (const char *op :
         {"fetch_update", "protocol_redist", "redist_reset", "redist_enable_rcmd_markers", "purge_client"}) {
        EXPECT_TRUE(has(v6, std::string("coprin6_") + op)) << op;
        EXPECT_TRUE(has(v4, std::string("coprin4_") + op)) << op;
    }
    // The generic names are written out because they do not simply swap the prefix: redistribution
    // is coprin_protocol_redist2 here, and purge_client is not asked of libcoprin.
    for (const char *op : {"coprin_fetch_update", "coprin_protocol_redist2", "coprin_redist_reset",
                           "coprin_redist_enable_rcmd_markers"})
        EXPECT_TRUE(has(gen, op)) << op;
    // The family-independent batch writers are libcoprin's own.
    for (const char *op : {"coprin_batch_buffer_add_rpf_list_init", "coprin_batch_buffer_add_rpf_neighbor",
                           "coprin_batch_buffer_feedback_cookie", "coprin_batch_buffer_add_attribute",
                           "coprin_batch_buffer_opaque_set_done", "coprin_batch_buffer_backup_add_protected_bitmap_3"})
        EXPECT_TRUE(has(gen, op)) << op;
    for (auto *syms : {&v6, &v4, &gen})
        EXPECT_EQ(syms->find("rib_client_process_update_block"), std::string::npos);
    // The algorithm-label sort: libcoprin's only, the other set sorts none's.
    EXPECT_TRUE(has(gen, "rib_sort_algo_label_set"));
    for (auto *syms : {&v6, &v4})
        EXPECT_FALSE(has(*syms, "rib_sort_algo_label_set"));
    for (auto *syms : {&v6, &v4, &gen})
        EXPECT_EQ(syms->find("rib_sort_path_attr_type_nnh_set"), std::string::npos);
}

TEST(CoprinSort, AlgoLabelSetByAlgorithmThenLabelKeepingEqualEntries)
{
    EXPECT_EQ(rib_sort_algo_label_set(nullptr), 0xa2d28000u);
    // The set as the sort takes it: the count in the second half-word, the entries right behind.
    // The array holds four entries while count says three, which gives the sort something it must
    // not touch.
    struct {
        uint16_t zero, count;
        coprin_batch_algo_label e[4];
    } set{0, 3, {}};
    // The columns are algo, label and flags. Flags take no part in the order, so they show which
    // of the two equal entries (9, 5) came first: 1 has to stay ahead of 3. The fourth entry has
    // algorithm 1 and would move to the front if it were sorted as well.
    const uint32_t in[][3] = {{9, 5, 1}, {2, 7, 2}, {9, 5, 3}, {1, 1, 4}};
    for (int i = 0; i < 4; i++)
        set.e[i].algo = (uint8_t)in[i][0], set.e[i].label = in[i][1], set.e[i].flags = in[i][2];
    ASSERT_EQ(rib_sort_algo_label_set(&set), 0u);
    // Three counted: the fourth entry is left where it was.
    const uint32_t want[][3] = {{2, 7, 2}, {9, 5, 1}, {9, 5, 3}, {1, 1, 4}};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ((std::vector<uint32_t>{set.e[i].algo, set.e[i].label, set.e[i].flags}),
                  (std::vector<uint32_t>{want[i][0], want[i][1], want[i][2]}))
            << i;
}

TEST(CoprinNotify, TableOfFourManagers)
{
    // Five managers for four places, so the last one can register only after another has left.
    event_mgr_t *m[5];
    for (auto &e : m)
        e = event_manager_create(nullptr, 0, 0, 0);
    // Neither the refused null handler nor the repeated registration may use up a place: m[0]
    // holds one and m[1] to m[3] take the other three, which leaves none for m[4].
    EXPECT_EQ(coprin6_notify(m[0], 128, nullptr, nullptr), 22u);
    EXPECT_EQ(coprin6_notify(m[0], 128, dummy_handler, nullptr), 0u);
    EXPECT_EQ(coprin6_notify(m[0], 128, dummy_handler, nullptr), 0u);  // same manager: kept
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(coprin6_notify(m[i], 128, dummy_handler, nullptr), 0u);
    EXPECT_EQ(coprin6_notify(m[4], 128, dummy_handler, nullptr), RIB_ERR_TABLE_FULL);
    // A manager without an entry cannot bind; nothing is sent.
    coprin_conn_p h = nullptr;
    EXPECT_EQ(coprin6_bind_mevm(m[4], &h), -1);
    EXPECT_EQ(h, nullptr);
    // Frees the place that m[4] takes below. The second removal answers RIB_ERR_TABLE_FULL, the
    // same code as a registration in a full table, so from this call the code means that the
    // manager has no entry.
    EXPECT_EQ(coprin6_unnotify(m[2]), 0u);
    EXPECT_EQ(coprin6_unnotify(m[2]), RIB_ERR_TABLE_FULL);
    EXPECT_EQ(coprin6_notify(m[4], 128, dummy_handler, nullptr), 0u);
    // The IPv4 build has its own table.
    EXPECT_EQ(coprin_notify_afi(1, m[4], 128, dummy_handler, nullptr), 0u);
    // Each manager is unregistered before it is stopped and destroyed. m[2] has no entry by now,
    // and the result of the call is not looked at.
    for (auto &e : m) {
        coprin_unnotify(e);
        event_manager_stop(e);
        event_manager_destroy(e);
    }
}

TEST(CoprinNull, NullConnectionsAnswerDefaults)
{
    // There is no common failure value. The family and the client id come back as 0xFFFFFFFF,
    // collocated as 0, the mutex lock as 22 and a rebind as -1, so a caller has to test for the
    // value of the call it makes.
    EXPECT_EQ(coprin6_get_conn_afi(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(coprin6_get_my_client_id(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(coprin6_conn_p_get_msg_conn(nullptr), 0u);
    EXPECT_EQ(coprin6_collocated(nullptr), 0);
    EXPECT_EQ(coprin_collocated(nullptr), 0);
    EXPECT_EQ(coprin4_get_conn_opaque(nullptr), 0u);
    EXPECT_EQ(coprin4_mutex_lock(nullptr), 22);
    EXPECT_EQ(coprin4_set_conn_notification(nullptr, nullptr, 1, 1), 22);
    EXPECT_EQ(coprin6_client_bind_data(nullptr, nullptr, 0, 0, 2), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_unbind(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(coprin_evc_to_conn(nullptr, nullptr), 22);
    EXPECT_EQ(coprin_rebind(nullptr), -1);
    coprin_conn_p h = nullptr;
    // 7 is neither of the families used elsewhere here, 1 and 2, and is refused although the
    // handle pointer is good. In the next check the handle pointer itself is null.
    EXPECT_EQ(coprin_bind(7, &h), -1);
    EXPECT_EQ(coprin6_bind(nullptr), -1);
}

// A connection without a family: every batch call answers its own refusal
// and touches nothing.
TEST(CoprinNull, BatchCallsWithoutFamily)
{
    // A real buffer from the IPv6 core, so that the refusals below come from the null connection
    // and not from a null buffer.
    rib_batch_buffer *b = coprin6_batch_buffer_allocate(0);
    ASSERT_NE(b, nullptr);
    uint8_t a[16] = {};
    EXPECT_EQ(coprin_batch_buffer_allocate(nullptr), nullptr);
    EXPECT_EQ(coprin_batch_proto_buffer_allocate(nullptr, 1), nullptr);
    EXPECT_EQ(coprin_batch_args_out_allocate(nullptr), nullptr);
    EXPECT_EQ(coprin_batch_buffer_init(nullptr, b, 1, 2), 0xFFFFFFFFu);
    EXPECT_EQ(coprin_batch_buffer_add_route(nullptr, b, a, 24, 0, 0), 3);
    EXPECT_EQ(coprin_batch_buffer_add_route_lite(nullptr, b, a, 24, 0, 0, 0), 3);
    EXPECT_EQ(coprin_batch_buffer_add_path(nullptr, b, 0, 0, a, 0, nullptr, 0, 0, 0), 3);
    EXPECT_EQ(coprin_batch_buffer_delete_path(nullptr, b, a, 0, 0), 3);
    EXPECT_EQ(coprin_batch_buffer_complete(nullptr, b), 3);
    // Without a family both questions are answered with 0, even is_empty for a buffer that is
    // empty. The IPv6 core's own call answers 1 for the same buffer at the end of the test.
    EXPECT_EQ(coprin_batch_buffer_route_fits(nullptr, b, 1), 0);
    EXPECT_EQ(coprin_batch_buffer_is_empty(nullptr, b), 0);
    EXPECT_EQ(coprin_batch_buffer_send(nullptr, b, nullptr), -5);
    // The cast brings the result to the unsigned type of the error code, so that the two compare
    // as the same 32 bits.
    EXPECT_EQ((uint32_t)coprin_batch_table_init(nullptr, b, 1, 2), RIB_ERR_BAD_AFI);
    EXPECT_EQ(coprin_batch_buffer_add_proto(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ((uint32_t)coprin_batch_proto_buffer_send(nullptr, nullptr, nullptr, 0, nullptr), RIB_ERR_BAD_AFI);
    // The IID requests are the IPv6 core's: refused without a family too.
    coprin_iid_req_t req{};
    EXPECT_EQ(coprin_batch_buffer_add_iid_req(nullptr, b, &req, 1), 3);
    EXPECT_EQ(coprin_batch_buffer_free_iid_req(nullptr, b, &req, 5, 1), 3);
    EXPECT_EQ(coprin_batch_buffer_add_iid_only_req(nullptr, b, 2, &req, 1), 3);
    EXPECT_EQ(coprin_batch_buffer_free_iid_only_req(nullptr, b, 2, &req, 5, 1), 3);
    // Still empty after all the refused calls: none of them left an item in the buffer.
    EXPECT_EQ(coprin6_batch_buffer_is_empty(b), 1);
    coprin6_batch_buffer_free(b);
}

TEST(CoprinBind, NoServerFailsAndLeavesHandle)
{
    tessa_test::TempRoot root;
    // Starts null and has to be null after each failed bind, for either family, so a caller can
    // tell from the handle alone that it has no connection.
    coprin_conn_p h = nullptr;
    EXPECT_EQ(coprin_bind(2, &h), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(coprin_bind(1, &h), -1);
    EXPECT_EQ(h, nullptr);
}

// A small buffer sends at most 62 KiB at once, yet a route begun below its
// limit can still take every path a route may hold: its paths are checked
// against the hard capacity, not the limit.
TEST(CoprinBatchSpace, SmallBufferCompletesARouteOfTheMostPaths)
{
    // The calls of both families have the same signatures, so one loop can drive them through
    // pointers. The initialisers below follow the order of these members.
    struct {
        const char *family;
        rib_batch_buffer *(*alloc)(int);
        void (*free)(rib_batch_buffer *);
        void (*init)(rib_batch_buffer *, uint32_t, uint16_t);
        int (*add_route)(rib_batch_buffer *, const void *, uint8_t, uint16_t, int);
        int (*add_path)(rib_batch_buffer *, uint32_t, uint64_t, const void *, const void *, uint32_t, uint32_t,
                        uint16_t);
    } fams[] = {
        {"IPv6", coprin6_batch_buffer_allocate, coprin6_batch_buffer_free, coprin6_batch_buffer_init,
         coprin6_batch_buffer_add_route, coprin6_batch_buffer_add_path},
        {"IPv4", coprin4_batch_buffer_allocate, coprin4_batch_buffer_free, coprin4_batch_buffer_init,
         coprin4_batch_buffer_add_route, coprin4_batch_buffer_add_path},
    };
    for (const auto &f : fams) {
        // 1 asks for the small buffer; the tests that are not about its limit pass 0.
        rib_batch_buffer *b = f.alloc(1);
        ASSERT_NE(b, nullptr) << f.family;
        f.init(b, 0xE0000000u, 1);
        const uint8_t prefix[16] = {10}, nh[16] = {10, 0, 0, 1}, src[16] = {};
        ASSERT_EQ(f.add_route(b, prefix, 8, 0, 0), 1) << f.family;
        int last = 0;
        // 2048 IPv6 paths of 280 bytes come to 573440 bytes behind a route of 336, against a limit
        // of 63488. The limit is passed after about 225 paths. From then on the answer is 2
        // instead of 1, and both mean that the path was taken.
        for (int i = 0; i < 2048; i++) {
            last = f.add_path(b, 1, 0, nh, src, 0, 0, 0);
            ASSERT_TRUE(last == 1 || last == 2) << f.family << " path " << i << ": " << last;
        }
        EXPECT_EQ(last, 2) << f.family;  // past the limit: the route goes whole with the next send
        f.free(b);
    }
}

// Routes and complete paths are written over whatever a buffer held
// before: the items come out as they do in a fresh buffer.
template <class F>
std::vector<uint8_t> items_written(const F &f, bool stale)
{
    // Both runs give the writers the same input, so their output can differ only through what the
    // buffer held before.
    rib_batch_buffer *b = f.alloc(0);
    if (!b)
        return {};
    f.init(b, 0xE0000000u, 1);
    // Filled after init and from byte 48 on: the header that init wrote stays intact while the
    // item area holds 0xab. If a writer leaves out a byte of its record, padding included, the
    // 0xab stays there and the comparison with the fresh run finds it.
    if (stale)
        memset(b->msg + 48, 0xab, b->capacity);
    const uint8_t prefix[16] = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9}, nh[16] = {10, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const uint8_t src[16] = {192, 0, 2, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    const uint64_t comms[2] = {0x0102030405060708ull, 9};
    const coprin_batch_ecomm_array ecomms{2, 3, comms};
    const coprin_batch_qaddr v4src{1, src}, v6src{2, src};
    // Three routes and five paths. Optional arguments are given in some calls and null in others,
    // and add_path3 gets its source once as an IPv4 and once as an IPv6 address, so fields that
    // are filled only in part are compared too.
    f.add_route(b, prefix, 24, 5, 0);
    f.add_path(b, 7, 0x0000000100000002ull, nh, src, 20, 30, 4);
    f.add_path(b, 0, 0, nh, nullptr, 0, 0, 0);
    f.add_route2(b, prefix, 16, 6, 0x11, 99, 0, 4, 2);
    f.add_path2(b, 1, 2, nh, 88, src, 3, 4, 5, 6, &ecomms);
    f.add_path3(b, 1, 2, nh, 88, 3, &v4src, 11, 4, 5, 0x100001, nullptr);
    f.add_path3(b, 1, 2, nh, 88, 3, &v6src, 11, 4, 5, 0x100001, &ecomms);
    f.add_route(b, prefix, 8, 0, 1);
    // data_len counts the items without the 48-byte header. The bytes are copied out here because
    // the buffer is freed before the return.
    std::vector<uint8_t> out(b->msg + 48, b->msg + 48 + b->data_len);
    f.free(b);
    return out;
}

TEST(CoprinBatchSpace, ItemsOverStaleBytesMatchAFreshBuffer)
{
    struct fam {
        const char *family;
        rib_batch_buffer *(*alloc)(int);
        void (*free)(rib_batch_buffer *);
        void (*init)(rib_batch_buffer *, uint32_t, uint16_t);
        int (*add_route)(rib_batch_buffer *, const void *, uint8_t, uint16_t, int);
        int (*add_route2)(rib_batch_buffer *, const void *, uint8_t, uint16_t, uint32_t, uint32_t, int, uint32_t,
                          uint8_t);
        int (*add_path)(rib_batch_buffer *, uint32_t, uint64_t, const void *, const void *, uint32_t, uint32_t,
                        uint16_t);
        int (*add_path2)(rib_batch_buffer *, uint32_t, uint64_t, const void *, uint32_t, const void *, uint32_t,
                         uint16_t, uint32_t, uint32_t, const coprin_batch_ecomm_array *);
        int (*add_path3)(rib_batch_buffer *, uint32_t, uint64_t, const void *, uint32_t, uint32_t,
                         const coprin_batch_qaddr *, uint32_t, uint16_t, uint32_t, uint32_t,
                         const coprin_batch_ecomm_array *);
    } fams[] = {
        {"IPv6", coprin6_batch_buffer_allocate, coprin6_batch_buffer_free, coprin6_batch_buffer_init,
         coprin6_batch_buffer_add_route, coprin6_batch_buffer_add_route2, coprin6_batch_buffer_add_path,
         coprin6_batch_buffer_add_path2, coprin6_batch_buffer_add_path3},
        {"IPv4", coprin4_batch_buffer_allocate, coprin4_batch_buffer_free, coprin4_batch_buffer_init,
         coprin4_batch_buffer_add_route, coprin4_batch_buffer_add_route2, coprin4_batch_buffer_add_path,
         coprin4_batch_buffer_add_path2, coprin4_batch_buffer_add_path3},
    };
    for (const auto &f : fams) {
        const std::vector<uint8_t> fresh = items_written(f, false), stale = items_written(f, true);
        // The fourth character of the name tells the family. The items come to 3 * 336 + 5 * 280 +
        // 2 * 24 = 2456 bytes for IPv6 and to 2352 for IPv4; the two times 24 belong to the two
        // calls that pass ecomms.
        const uint32_t route_len = f.family[3] == '6' ? 336 : 328, path_len = f.family[3] == '6' ? 280 : 264;
        ASSERT_EQ(fresh.size(), 3 * route_len + 5 * path_len + 2 * 24) << f.family;
        // Has to hold before the loop, which indexes stale by the length of fresh.
        ASSERT_EQ(stale.size(), fresh.size()) << f.family;
        for (size_t i = 0; i < fresh.size(); i++)
            ASSERT_EQ(stale[i], fresh[i]) << f.family << " byte " << i;
    }
}

// Once a path carries VPN attributes nothing more is set on it, its
// binding label included; before them the label is taken.
TEST(CoprinBatchSpace, BindingLabelIsRefusedAfterVpnAttributes)
{
    // path_init opens a path and done closes it; mvpn and binding work on the path that is open in
    // between, so the order of the calls in the loop is part of what is tested.
    struct {
        const char *family;
        rib_batch_buffer *(*alloc)(int);
        void (*free)(rib_batch_buffer *);
        void (*init)(rib_batch_buffer *, uint32_t, uint16_t);
        int (*add_route)(rib_batch_buffer *, const void *, uint8_t, uint16_t, int);
        int (*path_init)(rib_batch_buffer *, const void *, const coprin_batch_path_params *);
        int (*mvpn)(rib_batch_buffer *, const void *);
        int (*binding)(rib_batch_buffer *, uint32_t);
        int (*done)(rib_batch_buffer *);
    } fams[] = {
        {"IPv6", coprin6_batch_buffer_allocate, coprin6_batch_buffer_free, coprin6_batch_buffer_init,
         coprin6_batch_buffer_add_route, coprin6_batch_buffer_add_path_init, coprin6_batch_buffer_path_set_mvpn_attr,
         coprin6_batch_buffer_path_set_binding_label, coprin6_batch_buffer_add_path_done},
        {"IPv4", coprin4_batch_buffer_allocate, coprin4_batch_buffer_free, coprin4_batch_buffer_init,
         coprin4_batch_buffer_add_route, coprin4_batch_buffer_add_path_init, coprin4_batch_buffer_path_set_mvpn_attr,
         coprin4_batch_buffer_path_set_binding_label, coprin4_batch_buffer_add_path_done},
    };
    for (const auto &f : fams) {
        // Adds the family to every failure in this round, as the checks below do not print it
        // themselves.
        SCOPED_TRACE(f.family);
        rib_batch_buffer *b = f.alloc(0);
        ASSERT_NE(b, nullptr);
        f.init(b, 0xE0000000u, 1);
        const uint8_t prefix[16] = {10}, nh[16] = {10, 0, 0, 1}, mvpn[24] = {1};
        ASSERT_EQ(f.add_route(b, prefix, 8, 0, 0), 1);
        coprin_batch_path_params prm{};
        ASSERT_EQ(f.path_init(b, nh, &prm), 1);
        // Taken while the path has no VPN attributes; after mvpn the same call answers -1. The
        // done call must still succeed, so a refused setter leaves the path open and fit to be
        // finished.
        EXPECT_EQ(f.binding(b, 24001), 1);
        ASSERT_EQ(f.mvpn(b, mvpn), 1);
        EXPECT_EQ(f.binding(b, 24002), -1);
        EXPECT_EQ(f.done(b), 1);
        f.free(b);
    }
}

// Every path delete form clears the route's "flags absent" marks (route
// flag bit 15, extended flag bit 7) and stops at 2048 paths under a route,
// leaving the route's path count as it was.
TEST(CoprinBatchSpace, PathDeletesClearTheRouteMarksAndStopAt2048Paths)
{
    struct {
        const char *form;
        rib_batch_buffer *(*alloc)(int);
        void (*free)(rib_batch_buffer *);
        void (*init)(rib_batch_buffer *, uint32_t, uint16_t);
        int (*add_route)(rib_batch_buffer *, const void *, uint8_t, uint16_t, int);
        // The delete forms differ in their arguments, the second taking one more, so each is
        // wrapped in a lambda that leaves only the buffer and nh to pass.
        std::function<int(rib_batch_buffer *, const void *)> del;
    } forms[] = {
        {"IPv6 first form", coprin6_batch_buffer_allocate, coprin6_batch_buffer_free, coprin6_batch_buffer_init,
         coprin6_batch_buffer_add_route,
         [](rib_batch_buffer *b, const void *nh) { return coprin6_batch_buffer_delete_path(b, nh, 1, 0); }},
        {"IPv4 first form", coprin4_batch_buffer_allocate, coprin4_batch_buffer_free, coprin4_batch_buffer_init,
         coprin4_batch_buffer_add_route,
         [](rib_batch_buffer *b, const void *nh) { return coprin4_batch_buffer_delete_path(b, nh, 1, 0); }},
        {"IPv6 second form", coprin6_batch_buffer_allocate, coprin6_batch_buffer_free, coprin6_batch_buffer_init,
         coprin6_batch_buffer_add_route,
         [](rib_batch_buffer *b, const void *nh) { return coprin6_batch_buffer_delete_path2(b, nh, 0, 1, 0); }},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.form);
        rib_batch_buffer *b = f.alloc(0);
        ASSERT_NE(b, nullptr);
        f.init(b, 0xE0000000u, 1);
        const uint8_t prefix[16] = {10}, nh[16] = {10, 0, 0, 1};
        ASSERT_EQ(f.add_route(b, prefix, 8, 0, 0), 1);
        // The route is the first item and starts right behind the header. Paths are added after
        // it, so the pointer can be kept through the whole loop.
        const uint8_t *r = b->msg + 48;
        // The route flags are the four bytes from 8 on, which puts bit 15 at the top of byte 10.
        // The extended flags are the four from 28 on, with bit 7 in byte 31.
        EXPECT_EQ(r[10], 0x80);  // route flags 0x8000, big-endian
        EXPECT_EQ(r[31], 0x80);  // extended flags 0x80
        // nh is the same each time: equal paths are not merged, so each call counts and 2048 of
        // them fill the route. A result of 2 is accepted as well as 1, as in the small buffer
        // above.
        for (int i = 0; i < 2048; i++) {
            const int res = f.del(b, nh);
            ASSERT_TRUE(res == 1 || res == 2) << "path " << i << ": " << res;
        }
        EXPECT_EQ(r[10], 0);
        EXPECT_EQ(r[31], 0);
        EXPECT_EQ(f.del(b, nh), -1);
        // Bytes 08 00, read as big-endian. If the refused call had been counted, this would give
        // 2049.
        EXPECT_EQ(r[4] << 8 | r[5], 2048);
        f.free(b);
    }
}

// A path's SID list is checked before it is taken: its size, its headend
// behaviour, each SID's structure in this image's layout, then every SID
// as the client's SID validation sees it; each refusal leaves the path's
// attribute set as it was. Both the add and the delete form.
TEST(CoprinBatchSpace, SidListSettersValidateTheList)
{
    tessa_test::TempRoot root;
    // Builds one SID: bytes fills the front of the address and the rest stays zero. b, n and f are
    // the lengths in bits of block, node and function, and len is that of the SID as a whole.
    auto sid = [](uint32_t fmt, std::vector<uint8_t> bytes, uint8_t len, uint8_t b, uint8_t n, uint8_t f) {
        coprin_srv6_sid_info r{};
        r.behavior = 0xffff;
        r.fmt = fmt;
        memcpy(r.sid, bytes.data(), bytes.size());
        r.sid_len = len;
        r.block_len = b;
        r.node_len = n;
        r.func_len = f;
        return r;
    };
    // 48 bits in all: the block fc bb bb 00, 32 bits, and the node 01 00, 16 bits, with no
    // function part. The second SID differs from it only in the node.
    const coprin_srv6_sid_info ok1 = sid(2, {0xfc, 0xbb, 0xbb, 0x00, 0x01}, 48, 32, 16, 0);
    const coprin_srv6_sid_info ok2 = sid(2, {0xfc, 0xbb, 0xbb, 0x00, 0x02}, 48, 32, 16, 0);
    // Some of the bad lists begin with a good SID, so the refusal comes at the second one and must
    // not leave the first behind. 64 + 64 + 8 makes 136 bits, past 128. 40 + 8 does add up to 48
    // but is a split that format 2 refuses. In the last case 48 bits cover six bytes and the
    // seventh is not zero.
    struct {
        const char *what;
        uint32_t headend;
        std::vector<coprin_srv6_sid_info> sids;
        // What the setter must answer: 1 when the list is taken, otherwise the code of the check
        // that refused it. Both faults of structure give 18.
        int want;
    } cases[] = {
        {"valid", 4, {ok1, ok2}, 1},
        {"no SID", 4, {}, -1},
        {"25 SIDs", 4, std::vector<coprin_srv6_sid_info>(25, ok1), 7},
        {"no headend behaviour", 0, {ok1}, 8},
        {"headend the platform does not offer", 8, {ok1}, 8},
        {"structure past 128 bits", 4, {ok1, sid(2, {0xfc, 0xbb, 0xbb, 0x00, 0x03}, 48, 64, 64, 8)}, 18},
        {"unknown format", 4, {sid(3, {0xfc, 0xbb, 0xbb, 0x00, 0x01}, 48, 32, 16, 0)}, 16},
        {"structure the format refuses", 4, {sid(2, {0xfc, 0xbb, 0xbb, 0x00, 0x01}, 48, 40, 8, 0)}, 18},
        {"bits past the SID length", 4, {ok1, sid(2, {0xfc, 0xbb, 0xbb, 0x00, 0x01, 0x00, 0x01}, 48, 32, 16, 0)}, 19},
    };
    struct {
        const char *form;
        int (*init)(rib_batch_buffer *, const void *, const coprin_batch_path_params *);
        int (*set)(rib_batch_buffer *, const void *);
        // Byte offset of the attribute set's length within the open path; add and delete records
        // have it at different places.
        uint32_t set_len_at;
    } forms[] = {
        {"add", coprin6_batch_buffer_add_path_init, coprin6_batch_buffer_path_set_srv6_sid_list, 272},
        {"delete", coprin6_batch_buffer_del_path_init, coprin6_batch_buffer_path_del_srv6_sid_list, 240},
    };
    for (const auto &f : forms) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(f.form) + ": " + c.what);
            rib_batch_buffer *b = coprin6_batch_buffer_allocate(0);
            ASSERT_NE(b, nullptr);
            coprin6_batch_buffer_init(b, 0xE0000000u, 1);
            const uint8_t prefix[16] = {0x20, 0x01}, nh[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            ASSERT_EQ(coprin6_batch_buffer_add_route(b, prefix, 32, 0, 0), 1);
            coprin_batch_path_params prm{};
            // Opens the path with num_sids at 24; the case of 25 SIDs goes one over that.
            prm.num_sids = 24;
            ASSERT_EQ(f.init(b, nh, &prm), 1);
            // A list is a head of 16 bytes with 48 bytes for each SID behind it, built in a byte
            // vector because its length varies by case. max keeps room for one SID even when the
            // case has none.
            std::vector<uint8_t> list(16 + 48 * std::max<size_t>(c.sids.size(), 1));
            auto *l = reinterpret_cast<coprin_srv6_sid_info_list *>(list.data());
            l->count = (uint8_t)c.sids.size();
            l->headend_behavior = c.headend;
            for (size_t i = 0; i < c.sids.size(); i++)
                l->sids[i] = c.sids[i];
            EXPECT_EQ(f.set(b, l), c.want);
            // data_len does not count a path that is still open, so the path starts where the
            // finished items end.
            const uint8_t *p = b->msg + 48 + b->data_len;
            const uint16_t set_len = rib_host_rd<uint16_t>(p + f.set_len_at);  // the path is still open
            // The two SIDs of the valid case give 4 + 16 + 2 * 32 = 84. After a refusal the length
            // has to be 0, since nothing else has been set on this path.
            EXPECT_EQ(set_len, c.want == 1 ? 4 + 16 + 32 * c.sids.size() : 0u);
            if (c.want == 1) {
                EXPECT_EQ(p[f.set_len_at + 4], 4);  // entry type: SRv6 SID list
            }
            coprin6_batch_buffer_free(b);
        }
    }
}

// A route opened in steps stays in host order while it is open: the
// caller may set its fields in place, and the finish converts them (the
// flag byte from its host form: delete bit 7, explicit-delete bit 5).
template <uint32_t A>
void open_route_fields_in_place(rib_batch_buffer *(*alloc)(int), void (*free_buf)(rib_batch_buffer *),
                                void (*init)(rib_batch_buffer *, uint32_t, uint16_t),
                                int (*init_route)(rib_batch_buffer *, const void *, uint8_t),
                                int (*set_label)(rib_batch_buffer *, uint32_t), int (*finish)(rib_batch_buffer *))
{
    rib_batch_buffer *b = alloc(0);
    ASSERT_NE(b, nullptr);
    init(b, 0xE0000000u, 1);
    const uint8_t prefix[16] = {10, 1};
    ASSERT_EQ(init_route(b, prefix, 16), 1);
    // Taken before the finish, while the open route still starts at data_len; the same pointer
    // then serves to read the finished bytes.
    uint8_t *r = b->msg + 48 + b->data_len;
    auto *f = reinterpret_cast<rib_batch_route_fixed_in<A> *>(r);
    // What a route holds before the caller sets anything. The label is replaced by the setter
    // below; the extended flags keep 0x80 and gain 0x100, so 0x180 has to come out.
    EXPECT_EQ(f->borfi_local_label, 0x100001u);
    EXPECT_EQ(f->borfi_ext_flags, 0x80u);
    f->borfi_distance = 110;
    f->borfi_flags = 0x40000;
    f->borfi_tag = 0x01020304;
    f->borfi_ext_flags |= 0x100;
    f->borfi_flag_bits = 0x80 | 0x20;
    ASSERT_EQ(set_label(b, 24005), 1);
    ASSERT_EQ(finish(b), 1);
    // The first 40 bytes after the finish. The distance 110 is byte 7. Flags 0x40000 come out as
    // 00 04 80 00 in bytes 8 to 11, so the finish has added 0x8000. Label 24005 ends in 5d c5. The
    // host flag byte 0xa0 becomes 05 in byte 32: bit 7 turns up as bit 0 and bit 5 as bit 2.
    const uint8_t want[40] = {1,    16,   14,   0,    0,    0,    0,    110,  0,    4,    0x80, 0,    1,    2,
                              3,    4,    0,    0,    0,    0,    0,    0,    0x5d, 0xc5, 0,    0,    0,    0,
                              0,    0,    1,    0x80, 0x05, 0,    0,    0,    0,    0,    0,    0};
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(r[i], want[i]) << "byte " << i;
    free_buf(b);
}

TEST(CoprinBatchSpace, OpenRouteStaysInHostOrderUntilFinished)
{
    {
        SCOPED_TRACE("IPv6");
        // The template argument is the address size in bytes and has to go with the core: 16 for
        // the IPv6 calls, 4 for the IPv4 ones. A failed ASSERT leaves only the helper, so the IPv4
        // part still runs.
        open_route_fields_in_place<16>(coprin6_batch_buffer_allocate, coprin6_batch_buffer_free,
                                       coprin6_batch_buffer_init, coprin6_batch_buffer_init_route,
                                       coprin6_batch_buffer_route_set_local_label, coprin6_batch_buffer_add_route3);
    }
    {
        SCOPED_TRACE("IPv4");
        open_route_fields_in_place<4>(coprin4_batch_buffer_allocate, coprin4_batch_buffer_free,
                                      coprin4_batch_buffer_init, coprin4_batch_buffer_init_route,
                                      coprin4_batch_buffer_route_set_local_label, coprin4_batch_buffer_add_route3);
    }
}

// A path opened in steps is in host order until its done call: the caller
// sets fields in place, the setters keep to host order, and the done call
// turns the fixed part to the wire form.
struct OpenPathCalls {
    rib_batch_buffer *(*alloc)(int);
    void (*free_buf)(rib_batch_buffer *);
    void (*init)(rib_batch_buffer *, uint32_t, uint16_t);
    int (*add_route)(rib_batch_buffer *, const void *, uint8_t, uint16_t, int);
    int (*add_init)(rib_batch_buffer *, const void *, const coprin_batch_path_params *);
    int (*grouping)(rib_batch_buffer *, uint32_t);
    int (*path_rt)(rib_batch_buffer *, const void *);
    int (*add_done)(rib_batch_buffer *);
    int (*del_init)(rib_batch_buffer *, const void *, const coprin_batch_path_params *);
    int (*del_via_aft)(rib_batch_buffer *, const coprin_via_aft_id *);
    int (*del_done)(rib_batch_buffer *);
};

// Puts an add path and a delete path under one route, as both follow the same rule. Each is
// opened, changed in place and through setters, finished and then read back as big-endian bytes. A
// is the address size in bytes and selects the record layouts.
template <uint32_t A>
void open_path_fields_in_place(const OpenPathCalls &c)
{
    rib_batch_buffer *b = c.alloc(0);
    ASSERT_NE(b, nullptr);
    c.init(b, 0xE0000000u, 1);
    const uint8_t prefix[16] = {10, 1}, nh[16] = {10, 9, 9, 1};
    ASSERT_EQ(c.add_route(b, prefix, 16, 0, 0), 1);
    coprin_batch_path_params prm{};
    prm.ifh = 0x0a0b0c0d;
    prm.nh_tableid = 0xE0000010u;
    prm.tunnel_id = 7;
    ASSERT_EQ(c.add_init(b, nh, &prm), 1);
    // The open path begins at data_len. The pointer stays good after the done call, when the same
    // bytes are read again in wire form.
    uint8_t *p = b->msg + 48 + b->data_len;
    auto *a = reinterpret_cast<rib_batch_add_path_in<A> *>(p);
    // Taken over from prm and readable as plain numbers while the path is open. The binding label
    // is not set in prm here and starts as 0x100001.
    EXPECT_EQ(a->bapfi_ifh, 0x0a0b0c0du);
    EXPECT_EQ(a->bapfi_nh_tableid, 0xE0000010u);
    EXPECT_EQ(a->bapfi_tunnel_id, 7u);
    EXPECT_EQ(a->bapfi_binding_label, 0x100001u);
    a->bapfi_metric = 20;
    a->bapfi_tag = 0x01020304;
    a->bapfi_route_type = 3;
    a->bapfi_flags = 0x0000000100000002ull;
    // Adds 8 bytes to the attribute set. The length must read as a plain 8 through the struct: a
    // setter that stored it big-endian would show 0x0800 on a little-endian host.
    ASSERT_EQ(c.grouping(b, 99), 1);
    EXPECT_EQ(a->bapfi_set_len, 8u);
    const uint8_t rt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The route target is marked in bapfi_vpn_bits and lies behind the attribute set, so it is set
    // after the grouping id.
    ASSERT_EQ(c.path_rt(b, rt), 1);
    EXPECT_EQ(a->bapfi_vpn_bits, 2u);
    ASSERT_EQ(c.add_done(b), 1);
    // Fields read at plain numbers lie at the same place in both layouts; offsetof takes the
    // others from the layout that A selects.
    EXPECT_EQ(rib_rd_be32(p + 4), 20u);
    EXPECT_EQ(rib_rd_be64(p + 8), 0x0000000100000002ull);
    EXPECT_EQ(rib_rd_be16(p + 16), 3u);
    EXPECT_EQ(rib_rd_be32(p + 20), 0x01020304u);
    EXPECT_EQ(rib_rd_be32(p + 28), 0x100001u);
    EXPECT_EQ(rib_rd_be32(p + 40), 0x100001u);
    EXPECT_EQ(rib_rd_be32(p + 80), 512u);
    EXPECT_EQ(rib_rd_be32(p + 84), 8u);
    EXPECT_EQ(rib_rd_be32(p + 152), 0x0a0b0c0du);
    EXPECT_EQ(rib_rd_be32(p + offsetof(rib_batch_add_path_in<A>, bapfi_nh_tableid)), 0xE0000010u);
    EXPECT_EQ(rib_rd_be32(p + offsetof(rib_batch_add_path_in<A>, bapfi_tunnel_id)), 7u);
    EXPECT_EQ(rib_rd_be32(p + offsetof(rib_batch_add_path_in<A>, bapfi_vpn_bits)), 2u);
    const uint32_t set_len_at = offsetof(rib_batch_add_path_in<A>, bapfi_set_len);
    EXPECT_EQ(rib_rd_be16(p + set_len_at), 8u);
    // With 8 bytes in the set, the route target begins 16 bytes past bapfi_set_len. It is a string
    // of bytes and must come out unchanged, not converted.
    EXPECT_EQ(memcmp(p + set_len_at + 8 + 8, rt, 8), 0) << "route target right after the set";
    // The fixed part, 8 bytes of attribute set and 8 of route target. data_len takes in the path
    // only with the done call, so the sum is checked after it.
    const uint32_t route_len = A == 16 ? 336 : 328, path_len = (uint32_t)sizeof(rib_batch_add_path_in<A>) + 8 + 8;
    EXPECT_EQ(b->data_len, route_len + path_len);

    ASSERT_EQ(c.del_init(b, nh, &prm), 1);
    // Computed afresh, since the add path's done call has moved data_len; the delete path begins
    // behind it.
    uint8_t *d = b->msg + 48 + b->data_len;
    auto *dp = reinterpret_cast<rib_batch_del_path_in<A> *>(d);
    EXPECT_EQ(dp->bdpfi_ifh, 0x0a0b0c0du);
    EXPECT_EQ(dp->bdpfi_nh_tableid, 0xE0000010u);
    EXPECT_EQ(dp->bdpfi_tunnel_id, 7u);
    dp->bdpfi_last_arg = 0x11223344;
    const coprin_via_aft_id via{};
    // This id takes 28 bytes of the delete path's attribute set. Its content is not looked at,
    // only the length before and after the conversion, so an empty one will do.
    ASSERT_EQ(c.del_via_aft(b, &via), 1);
    EXPECT_EQ(dp->bdpfi_set_len, 28u);
    ASSERT_EQ(c.del_done(b), 1);
    EXPECT_EQ(rib_rd_be32(d + 40), 512u);
    EXPECT_EQ(rib_rd_be32(d + 44), 8u);
    EXPECT_EQ(rib_rd_be32(d + offsetof(rib_batch_del_path_in<A>, bdpfi_ifh)), 0x0a0b0c0du);
    EXPECT_EQ(rib_rd_be32(d + offsetof(rib_batch_del_path_in<A>, bdpfi_nh_tableid)), 0xE0000010u);
    EXPECT_EQ(rib_rd_be32(d + offsetof(rib_batch_del_path_in<A>, bdpfi_tunnel_id)), 7u);
    EXPECT_EQ(rib_rd_be32(d + offsetof(rib_batch_del_path_in<A>, bdpfi_last_arg)), 0x11223344u);
    EXPECT_EQ(rib_rd_be16(d + offsetof(rib_batch_del_path_in<A>, bdpfi_set_len)), 28u);
    // The delete path is counted with the size of the add struct as well, plus its 28 bytes of
    // attribute set.
    EXPECT_EQ(b->data_len, route_len + path_len + (uint32_t)sizeof(rib_batch_add_path_in<A>) + 28);
    c.free_buf(b);
}

TEST(CoprinBatchSpace, OpenPathStaysInHostOrderUntilDone)
{
    {
        SCOPED_TRACE("IPv6");
        // The members are filled by position. add_init and del_init have the same type, as have
        // add_done and del_done, so a swapped pair would compile and show only when the test runs.
        open_path_fields_in_place<16>({coprin6_batch_buffer_allocate, coprin6_batch_buffer_free,
                                       coprin6_batch_buffer_init, coprin6_batch_buffer_add_route,
                                       coprin6_batch_buffer_add_path_init, coprin6_batch_buffer_path_set_grouping_id,
                                       coprin6_batch_buffer_path_set_path_rt_attr, coprin6_batch_buffer_add_path_done,
                                       coprin6_batch_buffer_del_path_init, coprin6_batch_buffer_path_del_via_aft_id,
                                       coprin6_batch_buffer_del_path_done});
    }
    {
        SCOPED_TRACE("IPv4");
        open_path_fields_in_place<4>({coprin4_batch_buffer_allocate, coprin4_batch_buffer_free,
                                      coprin4_batch_buffer_init, coprin4_batch_buffer_add_route,
                                      coprin4_batch_buffer_add_path_init, coprin4_batch_buffer_path_set_grouping_id,
                                      coprin4_batch_buffer_path_set_path_rt_attr, coprin4_batch_buffer_add_path_done,
                                      coprin4_batch_buffer_del_path_init, coprin4_batch_buffer_path_del_via_aft_id,
                                      coprin4_batch_buffer_del_path_done});
    }
}
