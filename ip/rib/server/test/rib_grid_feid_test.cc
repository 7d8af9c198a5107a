// Encapsulation ids of paths against the process's service, and the GRID
// queue that carries them to the receiver.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <map>
#include <vector>

#include "fib_upd_msg_encode.h"
#include "plat_root.h"
#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_db.h"
#include "rib_gc.h"
#include "rib_io.h"
#include "rib_local_label.h"
#include "rib_path.h"
#include "rib_path_inst.h"
#include "rib_redist_grid.h"
#include "rib_role.h"
#include "rib_route.h"
#include "rib_route_ops.h"
#include "rib_server_acct.h"
#include "rib_proto.h"
#include "rib_proto_reg.h"
#include "rib_queue.h"
#include "rib_redist_links.h"
#include "rib_timer_handlers.h"
#include "rib_server_feid.h"
#include "rib_server_grid_ha.h"
#include "rib_server_redist.h"
#include "rib_server_redist_fib.h"
#include "rib_server_nhid.h"
#include "rib_stats.h"
#include "rib_test_db.h"
#include "rib_vpn_attr.h"
#include "sidmgr_server.h"
#include "srv6_util.h"
#include "tessa_test.h"

event_mgr_t *rib_test_timer_evm();

namespace {
using rib_test::kTable;

rib_client_id_t grid_client()
{
    rib_client_t *c = rib_client_create(0);
    rib_client_id_t id = 0;
    EXPECT_EQ(rib_client_create_element(&id, c, 0), 0u);
    rib_client_count_inc(c, 0);
    rib_client_release(c, "test");
    return id;
}

fib_encap_id_path_key_t label_key(uint8_t last, uint8_t nlabels)
{
    fib_encap_id_path_key_t k{};
    k.version = 1;
    k.table_id = kTable;
    k.prefix.af = 10;
    k.prefix.len = 16;
    k.prefix.addr[15] = last;
    k.prefix_len = 128;
    k.key_type = FIB_ENCAP_ID_KEY_LABEL;
    k.num_labels = nlabels;
    for (uint8_t i = 0; i < nlabels && i < FIB_ENCAP_ID_MAX_LABELS; i++)
        k.labels[i] = 16000 + i;
    k.label_kind = nlabels ? 2 : 0;
    return k;
}

// A route's flags, SRv6 behaviour, attribute word, and its path's
// interface and public flags.
struct route_args {
    uint32_t flags = 0, srv6 = 0;
    uint16_t ext = 0x80;
    uint32_t ifh = 0x40, pub = 0;
};

class RibFeid : public ::testing::Test {
protected:
    // Version 1 unless v2; the service is ready before a case starts.
    void open(bool v2, const char *facts = "")
    {
        rib_test_timer_evm();
        ASSERT_EQ(rib_stats_init(), 0u);
        plat_mkdirs((root_.path() + "/etc").c_str(), 0755);
        std::ofstream(root_.path() + "/etc/platform.conf") << "fib_encap_id_v2=" << (v2 ? 1 : 0) << "\n" << facts;
        plat_fact_reload();
        rib_server_set_ha_role(ROLE_ACTIVE);
        rib_db_set_afi(2);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_vpn_attrib_db_create(), 0u);
        ASSERT_EQ(rib_server_create_db(kTable, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        grid_ = grid_client();
        rib_redist_register_grid_updates(grid_);
        ASSERT_TRUE(rib_grid_collection_exists());
        ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
        ASSERT_EQ(rib_feid_mgr_init(loop_.evm, nullptr, nullptr), 0u);
        ASSERT_TRUE(tessa_test::wait_for([] { return rib_feid_is_init_ready(); }));

        cp_ = rib_client_proto_t{};
        cp_.reg_flags = 0x100;
        inet_pton(AF_INET6, "2001:db8::5", head_.prefix);
        head_.prefix_length = 128;
        head_.routes = &route_;
        route_.head = &head_;
        rib_path_mutable_create(db_, &path_);
        uint8_t nh[16];
        inet_pton(AF_INET6, "fe80::1", nh);
        rib_path_inst_address_afi_set(&path_.inst, 2, nh);
        rib_path_inst_ifhandle_set(&path_.inst, 0x40);
    }
    void TearDown() override
    {
        if (!db_)
            return;
        while (rib_grid_list_t *l = rib_grid_collection_item_dequeue())
            rib_grid_collection_item_free(l);
        rib_path_mutable_free(db_, &path_);
        rib_db_release(db_, "test");
        // A wake still running looks the receiver up: it ends first.
        rib_grid_wake_detach();
        rib_server_close_client(grid_);
        rib_client_gc();
        rib_client_collection_destroy();
        rib_feid_mgr_close_for_test();
        rib_db_collection_destroy();
        rib_vpn_attrib_db_delete();
        rib_server_set_ha_role(ROLE_NOT_KNOWN);
        plat_fact_reload();
    }
    // The path carries two VPN labels.
    void add_labels(rib_path_t *p = nullptr)
    {
        p = p ? p : &path_;
        uint8_t v[64] = {};
        ASSERT_LE(rib_vpn_attrib_value_size(rib_attrib_vpnpath_info), sizeof v);
        uint32_t binding = 0x100001, n = 2, l0 = 24001, l1 = 24002;
        memcpy(v + 4, &binding, 4);
        memcpy(v + 8, &n, 4);
        memcpy(v + 12, &l0, 4);
        memcpy(v + 16, &l1, 4);
        ASSERT_EQ(rib_add_vpn_attrib(&p->inst.attr_chain, rib_attrib_vpnpath_info, v), 1);
    }
    fib_encap_id_path_key_t key()
    {
        fib_encap_id_path_key_t k;
        EXPECT_EQ(rib_feid_key_create(db_, &head_, &path_.inst, &k), 0u);
        return k;
    }
    rib_stats_grid_t stats() { return rib_stats_grid_get(); }
    // Routes of 2001:db8:1::/64 through the database: one of the protocol
    // over nh (interface 0x40 unless given), its delete, the protocol's
    // label item, and the head packed for forwarding (ids taken).
    void add_route(rib_proto_t *p, uint16_t client, uint32_t distance, const char *nh, route_args x = {})
    {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, pfx_, 64);
        a.route.present = true;
        a.route.distance = distance;
        a.route.route_flags = x.flags;
        a.route.srv6_func = x.srv6;
        a.route.ext_flags = x.ext;
        inet_pton(AF_INET6, nh, a.path.path.nh);
        a.path.path.ifh = x.ifh;
        if (x.pub)
            a.path.path.client_flags = rib_path_public_flags_to_args(x.pub);
        zumet err = 0;
        EXPECT_GE(rib_server_route_add(db_, p, client, &cp_, &a, nullptr, nullptr, nullptr, &err), 0);
    }
    void del_route(rib_proto_t *p, uint16_t client)
    {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, pfx_, 64);
        zumet err = 0;
        uint32_t n = 0;
        rib_server_route_delete(db_, p, client, &a, nullptr, &n, &err);
    }
    void set_label(rib_proto_t *p, uint32_t value)
    {
        rib_client_t client{};
        client.client_id = 1;
        rib_local_label_args la{};
        la.label = value;
        rib_server_route_history hist{};
        zumet err = 0;
        rib_server_route_local_label_update(db_, p, &client, &cp_, pfx_, 64, &la, false, 0, nullptr, 0, nullptr,
                                            &err, &hist);
    }
    rib_route_head_t *head() { return rib_server_db_lookup_exact_head(db_, pfx_, 64); }
    void send_fib()
    {
        rib_route_head_t *h = head();
        ASSERT_NE(h, nullptr);
        std::vector<uint8_t> mem(8192);
        fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
        uint16_t entries = 0;
        EXPECT_EQ(rib_server_redist_pack_fib_route(b, nullptr, h, nullptr, nullptr, 0, db_, &entries, false, true), 1);
        fib_upd_msg_encode_buffer_free(b);
    }
    rib_proto_t *protocol(const char *name, const char *inst)
    {
        rib_proto_t *p = nullptr;
        EXPECT_EQ(rib_proto_lookup(&db_->protos, rib_proto_create(&db_->protos, name, inst, kTable), &p), 0u);
        return p;
    }

    tessa_test::TempRoot root_;
    rib_test::EventLoop loop_;
    rib_db_t *db_ = nullptr;
    rib_client_id_t grid_ = 0;
    rib_route_head_t head_{};
    rib_route_proto_t route_{};
    rib_path_t path_{};
    uint8_t pfx_[16] = {0x20, 0x01, 0x0d, 0xb8, 0x00, 0x01};
    rib_client_proto_t cp_{};
};

// A labelled path gets its id once; a second update only looks it up; the
// GRID receiver gets one add with the id.
TEST_F(RibFeid, LabelledPathGetsItsIdOnceAndQueuesOneAdd)
{
    open(false);
    add_labels();
    auto k = key();
    EXPECT_EQ(FIB_ENCAP_ID_KEY_LABEL, k.key_type);
    EXPECT_EQ(2u, k.num_labels);
    EXPECT_EQ(24001u, k.labels[0]);
    EXPECT_EQ(2u, k.label_kind);
    EXPECT_EQ(0x40u, k.ifh);

    fib_encap_id_t id, again;
    ASSERT_EQ(0u, rib_feid_path_get(db_, &route_, &path_.inst, &id, 0));
    EXPECT_TRUE(rib_feid_is_valid(id));
    EXPECT_TRUE(rib_path_feid_is_set(&route_, &path_.inst));
    ASSERT_EQ(0u, rib_feid_path_get(db_, &route_, &path_.inst, &again, 0));
    EXPECT_EQ(id, again);
    EXPECT_EQ(1u, fib_encap_id_mpls_refs(rib_feid_handle_get(), &k));

    EXPECT_EQ(1u, stats().num_in_queue);
    rib_grid_list_t *l = rib_grid_collection_item_dequeue();
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(1u, l->add);
    ASSERT_EQ(1u, l->num_keys);
    ASSERT_NE(nullptr, l->ids);
    EXPECT_EQ(id, l->ids[0]);
    EXPECT_EQ(24002u, l->keys[0].u.label.labels[1]);
    rib_grid_collection_item_free(l);
    EXPECT_EQ(nullptr, rib_grid_collection_item_dequeue());
}

// Releasing while the service holds another reference counts a skipped
// delete and queues nothing; releasing the last one queues a delete.
TEST_F(RibFeid, ReleaseQueuesADeleteOnlyForTheLastReference)
{
    open(false);
    add_labels();
    auto k = key();
    fib_encap_id_t id, extra;
    ASSERT_EQ(0u, rib_feid_path_get(db_, &route_, &path_.inst, &id, 0));
    rib_grid_collection_item_free(rib_grid_collection_item_dequeue());
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(rib_feid_handle_get(), &k, 1, &extra));

    EXPECT_EQ(0, rib_feid_path_release(db_, &route_, &path_.inst));
    EXPECT_FALSE(rib_path_feid_is_set(&route_, &path_.inst));
    EXPECT_EQ(1u, stats().num_enqueue_del_skipped);
    EXPECT_EQ(0u, stats().num_in_queue);

    ASSERT_EQ(0u, rib_feid_path_get(db_, &route_, &path_.inst, &id, 0));
    rib_grid_collection_item_free(rib_grid_collection_item_dequeue());
    ASSERT_EQ(0u, fib_encap_id_mpls_del(rib_feid_handle_get(), &k, 1));
    EXPECT_EQ(0, rib_feid_path_release(db_, &route_, &path_.inst));
    rib_grid_list_t *l = rib_grid_collection_item_dequeue();
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(0u, l->add);
    EXPECT_EQ(nullptr, l->ids);
    rib_grid_collection_item_free(l);
    // A path holding no id releases nothing.
    EXPECT_EQ(0, rib_feid_path_release(db_, &route_, &path_.inst));
    EXPECT_EQ(nullptr, rib_grid_collection_item_dequeue());
}

// A SID list of more carriers than a key holds is keyed by its first ones.
TEST_F(RibFeid, LongSidListIsKeyedByItsFirstCarriers)
{
    open(true);
    rib_vpn_attrib_container_t *c = nullptr;
    ASSERT_EQ(1, rib_vpn_attrib_cont_add_empty(&path_.inst.attr_chain, rib_attrib_srv6_sid, &c));
    alignas(8) uint8_t carrier[FIB_ENCAP_ID_MAX_CARRIERS][sizeof(rib_vpn_attrib_t) + 32] = {};
    for (int i = 0; i < FIB_ENCAP_ID_MAX_CARRIERS; i++) {
        auto *v = reinterpret_cast<rib_vpn_attrib_t *>(carrier[i]);
        v->value[0] = 0xfc;
        v->value[15] = (uint8_t)i;
        v->value[RIB_SRV6_CARRIER_LEN_OFF] = 64;
        c->u.sid_list.carriers[i] = v;
    }
    c->u.sid_list.format = 2;
    struct {
        uint8_t given, keyed;
    } cases[] = {{3, 3}, {12, 12}, {13, 12}, {255, 12}};
    for (auto &cs : cases) {
        c->u.sid_list.num_carriers = cs.given;
        auto k = key();
        EXPECT_EQ(FIB_ENCAP_ID_KEY_SRV6, k.key_type) << (int)cs.given;
        EXPECT_EQ(cs.keyed, k.num_carriers) << (int)cs.given;
        EXPECT_EQ(cs.keyed - 1, k.carriers[cs.keyed - 1].sid[15]);
        EXPECT_EQ(2u, k.carriers[0].usid_slots);
    }
    c->u.sid_list.num_carriers = 0;
    for (auto &p : c->u.sid_list.carriers)
        p = nullptr;
}

// The first item on an empty queue wakes the receiver, the next does not;
// a requeued item is read first; a deletion carries no ids.
TEST_F(RibFeid, QueueWakesOnceAndRequeuesAtTheHead)
{
    open(true);
    auto a = label_key(1, 1), b = label_key(2, 0);
    fib_encap_id_t ids[1] = {0x1234};
    uint32_t wakes = rib_grid_wakes_for_test();
    ASSERT_EQ(0u, rib_grid_collection_list_enqueue(ids, &a, 1, 1));
    // The wake runs on the service's manager, not the enqueuer's thread.
    EXPECT_TRUE(tessa_test::wait_for([&] { return rib_grid_wakes_for_test() == wakes + 1; }));
    ASSERT_EQ(0u, rib_grid_collection_list_enqueue(nullptr, &b, 1, 0));
    EXPECT_EQ(wakes + 1, rib_grid_wakes_for_test());
    EXPECT_EQ(0, rib_grid_collection_queue_empty(rib_client_from_id(grid_)));

    rib_grid_list_t *first = rib_grid_collection_item_dequeue();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(0x1234u, first->ids[0]);
    EXPECT_EQ(1u, stats().num_in_queue);
    // A requeue is reported with the next change.
    rib_grid_collection_item_requeue(first);
    EXPECT_EQ(first, rib_grid_collection_item_dequeue());
    EXPECT_EQ(1u, stats().num_in_queue);
    EXPECT_EQ(1u, stats().num_requeue);
    EXPECT_EQ(2u, stats().num_dequeue);
    rib_grid_collection_item_free(first);
    rib_grid_list_t *del = rib_grid_collection_item_dequeue();
    ASSERT_NE(nullptr, del);
    EXPECT_EQ(0u, del->add);
    EXPECT_EQ(nullptr, del->ids);
    rib_grid_collection_item_free(del);
    EXPECT_EQ(1, rib_grid_collection_queue_empty(rib_client_from_id(grid_)));
}

// A detach returns only once a wake still running has ended: the client
// collection the wake looks its receiver up in may go right after it.
TEST_F(RibFeid, WakeDetachWaitsForTheRunningWake)
{
    open(true);
    auto a = label_key(1, 1);
    fib_encap_id_t ids[1] = {0x1234};
    uint32_t wakes = rib_grid_wakes_for_test();
    // The wake's look-up waits while the collection is held for writing.
    rib_collection_t *clients = rib_client_collection_get();
    rib_pthread_rwlock_wrlock(clients->lock, "test");
    ASSERT_EQ(0u, rib_grid_collection_list_enqueue(ids, &a, 1, 1));
    // The lock's history names the wake once it asks for the lock.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        bool asked = false;
        rib_lock_hist_walk(
            &clients->lock->hist,
            [](void *arg, int, const char *context, const char *, uint32_t) {
                if (context && strcmp(context, "rib_grid_wake") == 0)
                    *static_cast<bool *>(arg) = true;
            },
            &asked);
        return asked;
    }));
    std::atomic<bool> detached{false};
    std::thread t([&] {
        rib_grid_wake_detach();
        detached.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(detached.load());
    rib_pthread_rwlock_unlock(clients->lock, "test");
    t.join();
    EXPECT_EQ(wakes + 1, rib_grid_wakes_for_test());
}

// A wake posted to an attachment that went is owed to the items it was
// for: once they are gone, the next receiver is woken on its first item
// only, not again on its second.
TEST_F(RibFeid, WakeLostWithItsItemsIsNotOwedToTheNext)
{
    open(false);  // the collection comes back without marking tables
    event_mgr_t *idle = event_manager_create(nullptr, 0, 0, 0);
    ASSERT_NE(nullptr, idle);
    ASSERT_EQ(0u, rib_grid_wake_attach(idle));
    auto a = label_key(1, 1), b = label_key(2, 1);
    fib_encap_id_t ids[1] = {0x1234};
    ASSERT_EQ(0u, rib_grid_collection_list_enqueue(ids, &a, 1, 1));  // posted, never run
    ASSERT_EQ(0u, rib_grid_collection_destroy());
    ASSERT_EQ(0u, rib_grid_collection_init());
    ASSERT_EQ(0u, rib_grid_wake_attach(loop_.evm));
    uint32_t wakes = rib_grid_wakes_for_test();
    ASSERT_EQ(0u, rib_grid_collection_list_enqueue(ids, &a, 1, 1));
    EXPECT_TRUE(tessa_test::wait_for([&] { return rib_grid_wakes_for_test() == wakes + 1; }));
    ASSERT_EQ(0u, rib_grid_collection_list_enqueue(ids, &b, 1, 1));
    // A second wake would be posted at once; give it the time to run.
    EXPECT_FALSE(tessa_test::wait_for([&] { return rib_grid_wakes_for_test() != wakes + 1; },
                                       std::chrono::milliseconds(200)));
    event_manager_destroy(idle);
}

// Items queued while no attachment was live get their wake from the next
// attach, not from an enqueue that may never come.
TEST_F(RibFeid, AttachWakesForItemsQueuedWhileDetached)
{
    open(true);
    rib_grid_wake_detach();
    auto a = label_key(1, 1);
    fib_encap_id_t ids[1] = {0x1234};
    uint32_t wakes = rib_grid_wakes_for_test();
    ASSERT_EQ(0u, rib_grid_collection_list_enqueue(ids, &a, 1, 1));
    EXPECT_EQ(wakes, rib_grid_wakes_for_test());
    ASSERT_EQ(0u, rib_grid_wake_attach(loop_.evm));
    EXPECT_TRUE(tessa_test::wait_for([&] { return rib_grid_wakes_for_test() == wakes + 1; }));
}

namespace {
// Pulses run in order on the one loop thread: true once one sent now has
// run, so whatever was posted before it has too.
bool loop_ran_on(event_mgr_t *evm)
{
    std::atomic<bool> ran{false};
    int code = event_async_attach(
        evm, EVENT_ASYNC_ANY,
        [](event_context_t *, void *arg) {
            static_cast<std::atomic<bool> *>(arg)->store(true);
            return 0;
        },
        &ran);
    if (code < 0)
        return false;
    bool sent = event_async_send(evm, code, 0) == 0;
    bool ok = sent && tessa_test::wait_for([&] { return ran.load(); });
    event_async_detach(evm, code);
    return ok;
}
}  // namespace

// A wake that runs before the receiver is known (its registration makes
// the collection first) is owed: the registration wakes it for the items
// that wait, with no further enqueue.
TEST_F(RibFeid, ReceiverKnownLaterIsWokenForItemsQueuedBefore)
{
    open(false);  // the collection comes back without marking tables
    rib_redist_grid_client_gone(rib_client_from_id(grid_));
    ASSERT_EQ(0u, rib_grid_collection_init());
    ASSERT_EQ(RIB_CLIENT_ID_INVALID, rib_redist_grid_client());
    auto a = label_key(1, 1);
    fib_encap_id_t ids[1] = {0x1234};
    uint32_t wakes = rib_grid_wakes_for_test();
    ASSERT_EQ(0u, rib_grid_collection_list_enqueue(ids, &a, 1, 1));
    // Once this pulse ran, the wake did, and found no receiver.
    ASSERT_TRUE(loop_ran_on(loop_.evm));
    EXPECT_EQ(wakes, rib_grid_wakes_for_test());
    rib_redist_register_grid_updates(grid_);
    EXPECT_TRUE(tessa_test::wait_for([&] { return rib_grid_wakes_for_test() == wakes + 1; }));
    EXPECT_EQ(0, rib_grid_collection_queue_empty(rib_client_from_id(grid_)));
}

// A wake whose receiver, though known, cannot be looked up is owed: the
// next enqueue wakes it, though items already waited.
TEST_F(RibFeid, WakeThatCannotLookTheReceiverUpIsOwedToTheNextEnqueue)
{
    open(false);
    rib_collection_t *clients = rib_client_collection_get();
    // The id stays set while its client is out of the collection.
    rib_pthread_rwlock_wrlock(clients->lock, "test");
    void *grid = rib_array_remove(clients->array, grid_);
    rib_pthread_rwlock_unlock(clients->lock, "test");
    EXPECT_EQ(grid_, rib_redist_grid_client());
    auto a = label_key(1, 1), b = label_key(2, 1);
    fib_encap_id_t ids[1] = {0x1234};
    uint32_t wakes = rib_grid_wakes_for_test();
    EXPECT_EQ(0u, rib_grid_collection_list_enqueue(ids, &a, 1, 1));
    EXPECT_TRUE(loop_ran_on(loop_.evm));
    EXPECT_EQ(wakes, rib_grid_wakes_for_test());
    rib_index_td back = RIB_INDEX_NONE;
    rib_pthread_rwlock_wrlock(clients->lock, "test");
    EXPECT_EQ(0u, rib_array_insert(clients->array, grid, &back));
    rib_pthread_rwlock_unlock(clients->lock, "test");
    ASSERT_EQ(grid_, back);
    ASSERT_EQ(0u, rib_grid_collection_list_enqueue(ids, &b, 1, 1));
    EXPECT_TRUE(tessa_test::wait_for([&] { return rib_grid_wakes_for_test() == wakes + 1; }));
}

// Counts come from outside on the standby: beyond 2 backups, 12 labels or
// 12 carriers a key is refused both ways and nothing is queued.
TEST_F(RibFeid, KeyCountsBeyondTheArraysAreRefused)
{
    open(true);
    struct {
        const char *what;
        void (*spoil)(fib_encap_id_path_key_t *);
    } cases[] = {{"3 backups", [](fib_encap_id_path_key_t *k) { k->num_backups = 3; }},
                 {"13 labels", [](fib_encap_id_path_key_t *k) { k->num_labels = 13; }},
                 {"13 carriers",
                  [](fib_encap_id_path_key_t *k) {
                      k->key_type = FIB_ENCAP_ID_KEY_SRV6;
                      k->num_carriers = 13;
                  }},
                 {"type 9", [](fib_encap_id_path_key_t *k) { k->key_type = 9; }}};
    fib_encap_id_t id = 0x99;
    for (auto &c : cases) {
        auto k = label_key(1, 1);
        c.spoil(&k);
        rib_grid_key_t rk;
        EXPECT_EQ(0xa2d28000u, rib_grid_copy_path_key_to_feid_key(&rk, &k)) << c.what;
        EXPECT_EQ(0xa2d28000u, rib_grid_collection_list_enqueue(&id, &k, 1, 1)) << c.what;
    }
    EXPECT_EQ(0u, stats().num_in_queue);
    // The reverse refuses a received count too.
    rib_grid_key_t rk{};
    rk.key_type = FIB_ENCAP_ID_KEY_LABEL;
    rk.u.label.count = 200;
    fib_encap_id_path_key_t k;
    EXPECT_EQ(0xa2d28000u, rib_grid_copy_feid_key_to_path_key(&k, &rk));
    // A labelled key without labels comes back with the no-label mark.
    auto plain = label_key(3, 0);
    ASSERT_EQ(0u, rib_grid_copy_path_key_to_feid_key(&rk, &plain));
    ASSERT_EQ(0u, rib_grid_copy_feid_key_to_path_key(&k, &rk));
    EXPECT_EQ(0x100001u, k.labels[0]);
    plain.labels[0] = 0x100001;
    EXPECT_EQ(0, memcmp(&k, &plain, sizeof k));
}

// An NHID entry asks the service for its encapsulation id once, keyed by
// its feature's type, and gives it back when it goes.
TEST_F(RibFeid, NhidEntryAsksOnceAndReleases)
{
    open(false);
    const uint32_t types[][2] = {{0, 1}, {1, 3}, {2, 2}, {3, 0}, {7, 0}};
    for (auto &t : types)
        EXPECT_EQ(rib_nhid_feature_to_feid_type(t[0]), t[1]) << t[0];
    uint8_t gw[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    rib_server_nhid_entry_t *e = rib_nhid_lookup_and_create_type(db_, 0x40, gw, 0, 0);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(-2, e->feid);
    ASSERT_EQ(0u, rib_feid_nhid_get(db_, e));
    EXPECT_TRUE(rib_feid_is_valid((fib_encap_id_t)e->feid));
    const int64_t id = e->feid;
    EXPECT_EQ(0u, rib_feid_nhid_get(db_, e));
    EXPECT_EQ(id, e->feid) << "asked once";
    ASSERT_EQ(0u, rib_feid_nhid_del(db_, e));
    EXPECT_EQ(-2, e->feid);
    EXPECT_EQ(1u, rib_nhid_free_all(db_));
}

// A route's key list (prefix, a labelled path, path list) taken with lock:
// each id goes into the FIB update route and its path record, the head is
// marked as holding ids, and a head sent one by one queues the list to the
// GRID receiver. Keys the service does not program give the route no id:
// -2 everywhere, the head unmarked. Without lock the ids are looked up.
TEST_F(RibFeid, KeyListIdsGoIntoTheFibUpdate)
{
    struct {
        const char *what;
        const char *facts;
        int32_t mark;
        zumet rc;
        bool valid, flagged, queued;
    } rows[] = {
        {"ids, sent one by one", "", 1, 0, true, true, true},
        {"ids, left to the bulk pass", "", 0, 0, true, true, false},
        {"nothing programmed", "fib_encap_id_noprog_types=1,2,3,4\n", 1, RIB_FEID_ERR_NOT_PROGRAMMED, false, false,
         false},
    };
    for (const auto &r : rows) {
        open(true, r.facts);
        add_labels();
        db_->grid_standby_outsync[head_.link.index % RIB_DB_NUM_CHANGEQ] = r.mark;
        while (rib_grid_list_t *l = rib_grid_collection_item_dequeue())
            rib_grid_collection_item_free(l);
        fib_upd_route_t *fr = fib_upd_msg_encode_route_alloc();
        ASSERT_NE(fr, nullptr);
        fib_upd_msg_encode_route_init(fr, nullptr);
        fib_upd_path_t *fp = &fr->paths[fib_upd_msg_encode_route_add_path(fr)];
        EXPECT_EQ(fr->prefix_encap_id, -2);
        EXPECT_EQ(fp->encap_id, -2);
        fib_encap_id_path_key_t keys[3];
        rib_feid_pair_t pairs[3] = {};
        uint32_t n = 0;
        const rib_feid_key_args_t prefix{FIB_ENCAP_ID_KEY_PREFIX}, plist{FIB_ENCAP_ID_KEY_PATH_LIST};
        ASSERT_EQ(rib_feid_add_key_to_list(db_, &route_, nullptr, 3, keys, nullptr, pairs, &n, false, &prefix), 0u);
        ASSERT_EQ(rib_feid_add_key_to_list(db_, &route_, &path_.inst, 3, keys, fp, pairs, &n, true, nullptr), 0u);
        ASSERT_EQ(rib_feid_add_key_to_list(db_, &route_, nullptr, 3, keys, nullptr, pairs, &n, false, &plist), 0u);
        ASSERT_EQ(n, 3u);
        EXPECT_EQ(keys[0].key_type, (uint32_t)FIB_ENCAP_ID_KEY_PREFIX) << r.what;
        EXPECT_EQ(keys[1].key_type, (uint32_t)FIB_ENCAP_ID_KEY_LABEL) << r.what;
        EXPECT_EQ(keys[2].key_type, (uint32_t)FIB_ENCAP_ID_KEY_PATH_LIST) << r.what;
        EXPECT_EQ(pairs[1].path, &path_.inst);
        EXPECT_EQ(pairs[1].fue_path, fp);
        fib_encap_id_t ids[3];
        EXPECT_EQ(rib_feid_list_get_and_encode(db_, &route_, keys, ids, fr, pairs, 3, true), r.rc) << r.what;
        for (uint32_t i = 0; i < 3; i++)
            EXPECT_EQ(rib_feid_is_valid(ids[i]), r.valid) << r.what << " " << i;
        EXPECT_EQ(fr->prefix_encap_id, (int64_t)ids[0]) << r.what;
        EXPECT_EQ(fp->encap_id, (int64_t)ids[1]) << r.what;
        EXPECT_EQ(fr->pl_encap_id, (int64_t)ids[2]) << r.what;
        if (!r.valid) {
            EXPECT_EQ(fr->pl_encap_id, -2) << r.what;
        }
        EXPECT_EQ((head_.flags & RIB_HEAD_FLAG_FEID) != 0, r.flagged) << r.what;
        rib_grid_list_t *l = rib_grid_collection_item_dequeue();
        EXPECT_EQ(l != nullptr, r.queued) << r.what;
        if (l) {
            EXPECT_EQ(l->num_keys, 3u);
            EXPECT_EQ(l->ids[1], ids[1]);
            rib_grid_collection_item_free(l);
        }
        // Looked up without lock: the same ids, nothing queued.
        fib_encap_id_t again[3];
        fib_upd_msg_encode_route_init(fr, nullptr);
        EXPECT_EQ(rib_feid_list_get_and_encode(db_, &route_, keys, again, fr, pairs, 3, false), r.rc) << r.what;
        EXPECT_EQ(memcmp(again, ids, sizeof ids), 0) << r.what;
        EXPECT_EQ(fr->prefix_encap_id, (int64_t)ids[0]) << r.what;
        EXPECT_EQ(rib_grid_collection_item_dequeue(), nullptr) << r.what;
        fib_upd_msg_encode_route_free(fr);
        head_.flags = 0;
        TearDown();
        db_ = nullptr;
    }
}

// A head's FIB route: under the second version its prefix, path and
// path-list ids, taken by an ordinary group's walk and looked up again by
// a check; under the first version the path's own id, which a check only
// looks up. The path names its NHID either way.
TEST_F(RibFeid, FibRouteCarriesTheIdsOfItsRouteAndPaths)
{
    struct {
        const char *what;
        bool v2, lock, prefix, path, pl, flagged;
    } rows[] = {
        {"second version, an ordinary group", true, true, true, true, true, true},
        {"second version, a check of a route never sent", true, false, false, false, false, false},
        {"first version, an ordinary group", false, true, false, true, false, false},
        {"first version, a check of a route never sent", false, false, false, false, false, false},
    };
    for (const auto &r : rows) {
        open(r.v2);
        db_->grid_standby_outsync[head_.link.index % RIB_DB_NUM_CHANGEQ] = 1;
        route_.pl = rib_pathlist_alloc(1);
        route_.pl->count = 1;
        rib_path_t *p = &route_.pl->paths[0];
        rib_path_mutable_create(db_, p);
        uint8_t nh[16];
        inet_pton(AF_INET6, "fe80::2", nh);
        rib_path_inst_address_afi_set(&p->inst, 2, nh);
        rib_path_inst_ifhandle_set(&p->inst, 0x40);
        add_labels(p);
        uint8_t gid[16] = {0x50, 0x51};
        ASSERT_LE(rib_vpn_attrib_value_size(rib_attrib_grouping_id), sizeof gid);
        ASSERT_EQ(rib_add_vpn_attrib(&p->inst.attr_chain, rib_attrib_grouping_id, gid), 1);
        rib_server_nhid_entry_t nhid{};
        nhid.nhid = 0x20007;
        p->nhid_handle = &nhid;
        auto pack = [&](bool lock, fib_upd_route_t *out) {
            std::vector<uint8_t> mem(4096);
            fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
            uint16_t entries = 0;
            EXPECT_EQ(rib_server_redist_pack_fib_route(b, nullptr, &head_, nullptr, nullptr, 0, db_, &entries, false,
                                                       lock),
                      1)
                << r.what;
            size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(b);
            fib_upd_msg_encode_buffer_free(b);
            plat_cursor c;
            cursor_init(&c, mem.data(), len);
            fib_upd_head_t h;
            fib_upd_rec_t rec;
            ASSERT_EQ(fib_upd_msg_decode_head(&c, &h), 0);
            ASSERT_EQ(fib_upd_msg_decode_next(&c, &rec), 0);
            ASSERT_EQ(fib_upd_msg_decode_route(&rec, out), 0) << r.what;
        };
        while (rib_grid_list_t *l = rib_grid_collection_item_dequeue())
            rib_grid_collection_item_free(l);
        static fib_upd_route_t got, again;
        pack(r.lock, &got);
        ASSERT_EQ(got.npaths, 1) << r.what;
        EXPECT_EQ(got.paths[0].nhid, 0x20007u) << r.what;
        // The chain's VPN labels are the out labels, its grouping id the path's.
        ASSERT_EQ(got.paths[0].nlabels, 2) << r.what;
        EXPECT_EQ(got.paths[0].labels[0], 24001u) << r.what;
        EXPECT_EQ(got.paths[0].labels[1], 24002u) << r.what;
        EXPECT_EQ(got.paths[0].grouping_id, 0x5150u) << r.what;
        EXPECT_EQ(rib_feid_is_valid((fib_encap_id_t)got.prefix_encap_id), r.prefix) << r.what;
        EXPECT_EQ(rib_feid_is_valid((fib_encap_id_t)got.paths[0].encap_id), r.path) << r.what;
        EXPECT_EQ(rib_feid_is_valid((fib_encap_id_t)got.pl_encap_id), r.pl) << r.what;
        EXPECT_EQ((head_.flags & RIB_HEAD_FLAG_FEID) != 0, r.flagged) << r.what;
        rib_grid_list_t *l = rib_grid_collection_item_dequeue();
        EXPECT_EQ(l != nullptr, r.lock) << r.what << ": what was taken goes to the receiver";
        if (l)
            rib_grid_collection_item_free(l);
        if (r.lock) {
            // A check of the sent route finds the same ids and takes none.
            pack(false, &again);
            EXPECT_EQ(again.prefix_encap_id, got.prefix_encap_id) << r.what;
            EXPECT_EQ(again.paths[0].encap_id, got.paths[0].encap_id) << r.what;
            EXPECT_EQ(again.pl_encap_id, got.pl_encap_id) << r.what;
        }
        if (r.lock && r.prefix) {
            // Sent again by a group, the route keeps its ids and takes no
            // second reference, so its deletion gives the prefix id back.
            pack(true, &again);
            EXPECT_EQ(again.prefix_encap_id, got.prefix_encap_id) << r.what;
            EXPECT_EQ(again.paths[0].encap_id, got.paths[0].encap_id) << r.what;
            fib_encap_id_path_key_t pk;
            ASSERT_EQ(rib_feid_key_create(db_, &head_, nullptr, &pk), 0u);
            EXPECT_EQ(fib_encap_id_mpls_refs(rib_feid_handle_get(), &pk), 1u) << r.what;
            EXPECT_EQ(rib_feid_del_all_for_prefix(db_, &head_), 0u) << r.what;
            EXPECT_EQ(fib_encap_id_mpls_refs(rib_feid_handle_get(), &pk), 0u) << r.what;
            EXPECT_EQ(head_.flags & RIB_HEAD_FLAG_FEID, 0) << r.what;
            while (rib_grid_list_t *l = rib_grid_collection_item_dequeue())
                rib_grid_collection_item_free(l);
        }
        rib_path_mutable_free(db_, p);
        rib_pathlist_free(route_.pl);
        route_.pl = nullptr;
        head_.flags = 0;
        TearDown();
        db_ = nullptr;
    }
}

// Under the second version two heads sharing a path list, packed in one
// walk pass, each send their own path's id: the one the service holds for
// the path's key with that head's prefix. A path changed between two
// passes is keyed as it is now.
TEST_F(RibFeid, HeadsSharingPathsAreKeyedEachWithItsOwnPrefix)
{
    open(true);
    rib_feid_sid_block_t none{};
    for (uint32_t mode = 0; mode < 3; mode++)
        rib_feid_sid_block_set(mode, &none);
    rib_pathlist_t *pl = rib_pathlist_alloc(1);
    pl->count = 1;
    rib_path_t *p = &pl->paths[0];
    rib_path_mutable_create(db_, p);
    uint8_t nh[16];
    inet_pton(AF_INET6, "fe80::2", nh);
    rib_path_inst_address_afi_set(&p->inst, 2, nh);
    rib_path_inst_ifhandle_set(&p->inst, 0x40);
    add_labels(p);
    rib_server_nhid_entry_t nhid{};
    nhid.nhid = 0x20007;
    p->nhid_handle = &nhid;
    rib_route_head_t other{};
    rib_route_proto_t other_route{};
    inet_pton(AF_INET6, "2001:db8::6", other.prefix);
    other.prefix_length = 128;
    other.routes = &other_route;
    other_route.head = &other;
    route_.pl = pl;
    other_route.pl = pl;
    rib_route_head_t *heads[] = {&head_, &other};
    // The path id forwarding was given for the head.
    auto pack = [&](rib_route_head_t *h) -> fib_encap_id_t {
        std::vector<uint8_t> mem(4096);
        fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
        uint16_t entries = 0;
        EXPECT_EQ(rib_server_redist_pack_fib_route(b, nullptr, h, nullptr, nullptr, 0, db_, &entries, false, true), 1);
        size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(b);
        fib_upd_msg_encode_buffer_free(b);
        plat_cursor c;
        cursor_init(&c, mem.data(), len);
        fib_upd_head_t uh;
        fib_upd_rec_t rec;
        static fib_upd_route_t got;
        if (fib_upd_msg_decode_head(&c, &uh) != 0 || fib_upd_msg_decode_next(&c, &rec) != 0 ||
            fib_upd_msg_decode_route(&rec, &got) != 0 || got.npaths != 1) {
            ADD_FAILURE() << "one route of one path";
            return FIB_ENCAP_ID_NONE;
        }
        return (fib_encap_id_t)got.paths[0].encap_id;
    };
    // What the service holds for the head's path key as the path is now.
    auto held = [&](rib_route_head_t *h) {
        fib_encap_id_path_key_t k;
        fib_encap_id_t id = FIB_ENCAP_ID_NONE;
        EXPECT_EQ(rib_feid_key_create(db_, h, &p->inst, &k), 0u);
        EXPECT_EQ(fib_encap_id_mpls_lookup(rib_feid_handle_get(), &k, 1, &id), 0u) << "the head's own key is held";
        return id;
    };
    fib_encap_id_t sent[2];
    rib_server_redist_pack_fib_pass(true);
    for (int i = 0; i < 2; i++)
        sent[i] = pack(heads[i]);
    rib_server_redist_pack_fib_pass(false);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(rib_feid_is_valid(sent[i]));
        EXPECT_EQ(sent[i], held(heads[i]));
    }
    EXPECT_NE(sent[0], sent[1]);
    // The path takes another interface in place, as a path made where a
    // freed one was would: the next pass keys it afresh.
    rib_path_inst_ifhandle_set(&p->inst, 0x41);
    rib_server_redist_pack_fib_pass(true);
    fib_encap_id_t now = pack(&other);
    rib_server_redist_pack_fib_pass(false);
    EXPECT_TRUE(rib_feid_is_valid(now));
    EXPECT_EQ(now, held(&other));
    EXPECT_NE(now, sent[1]);
    for (rib_route_head_t *h : heads)
        rib_feid_del_all_for_prefix(db_, h);
    rib_path_mutable_free(db_, p);
    rib_pathlist_free(pl);
    route_.pl = nullptr;
    head_.flags = 0;
}

// Heads packed one after another in a walk pass through the walk's cached
// route record: each head's record is the one it gets packed alone, whether
// the head before it shared its path list (whose paths the record then
// holds already) or had a list of its own, with an attribute set, or a list
// alike but for its next hops, in between.
TEST_F(RibFeid, HeadsPackedInTurnGetTheRecordsTheyGetAlone)
{
    open(true);
    rib_server_nhid_entry_t nhids[3]{};
    auto list = [&](uint16_t n, uint8_t nh_byte) {
        rib_pathlist_t *pl = rib_pathlist_alloc(n);
        pl->count = n;
        for (uint16_t i = 0; i < n; i++) {
            rib_path_t *p = &pl->paths[i];
            rib_path_mutable_create(db_, p);
            uint8_t nh[16];
            inet_pton(AF_INET6, "fe80::1", nh);
            nh[15] = (uint8_t)(nh_byte + i);
            rib_path_inst_address_afi_set(&p->inst, 2, nh);
            rib_path_inst_ifhandle_set(&p->inst, 0x40u + i);
            p->load_metric = i;
            nhids[i % 3].nhid = 0x20000u + i;
            p->nhid_handle = &nhids[i % 3];
        }
        return pl;
    };
    // Shared: a labelled path of load 0 (round robin) with the flag that
    // marks the route, a plain one, and one forwarding is not sent.
    rib_pathlist_t *shared = list(3, 0x10), *own = list(1, 0x20), *twin = list(3, 0x30);
    // The other list's path carries an attribute set (one entry of a kind
    // that is not forwarding's): a path packed anew each time.
    rib_path_t *attred = &own->paths[0];
    attred->attr_len = 8;
    attred->attr = static_cast<uint8_t *>(calloc(1, attred->attr_len));
    attred->attr[0] = 1;
    attred->attr[2] = 4;
    // The twin's paths are the shared list's but for their next hops.
    for (rib_pathlist_t *pl : {shared, twin}) {
        add_labels(&pl->paths[0]);
        pl->paths[0].pub_flags |= 0x200000;
        pl->paths[2].pub_flags |= 0x1000;
    }
    rib_route_head_t heads[4]{};
    rib_route_proto_t routes[4]{};
    const char *prefixes[] = {"2001:db8::a", "2001:db8::b", "2001:db8::c", "2001:db8::d"};
    rib_pathlist_t *lists[] = {shared, own, shared, twin};
    for (int i = 0; i < 4; i++) {
        inet_pton(AF_INET6, prefixes[i], heads[i].prefix);
        heads[i].prefix_length = 128;
        heads[i].version = 7u + (uint64_t)i;
        heads[i].routes = &routes[i];
        routes[i].head = &heads[i];
        routes[i].pl = lists[i];
    }
    // The head's record as forwarding gets it.
    auto packed = [&](rib_route_head_t *h, fib_upd_route_t **cache) {
        std::vector<uint8_t> mem(8192);
        fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
        uint16_t entries = 0;
        EXPECT_EQ(rib_server_redist_pack_fib_route(b, cache, h, nullptr, nullptr, 0, db_, &entries, false, true), 1);
        mem.resize(fib_upd_msg_encode_buffer_bake_for_fundle(b));
        fib_upd_msg_encode_buffer_free(b);
        return mem;
    };
    std::vector<uint8_t> alone[4];
    for (int i = 0; i < 4; i++) {
        rib_server_redist_pack_fib_pass(true);
        alone[i] = packed(&heads[i], nullptr);
        rib_server_redist_pack_fib_pass(false);
    }
    // In turn: the first and the one after it share a list, the twin's
    // head comes after them, then the other list's head, then the shared
    // list's heads again.
    // Each into a buffer of its own, and all into one buffer, as a walk
    // fills it.
    const int order[] = {0, 2, 3, 1, 2, 0};
    fib_upd_route_t *cache = nullptr;
    rib_server_redist_pack_fib_pass(true);
    for (int i : order)
        EXPECT_EQ(packed(&heads[i], &cache), alone[i]) << prefixes[i];
    rib_server_redist_pack_fib_pass(false);
    // The record bodies of a baked buffer.
    auto bodies = [](const std::vector<uint8_t> &mem) {
        std::vector<std::vector<uint8_t>> out;
        plat_cursor c;
        cursor_init(&c, mem.data(), mem.size());
        fib_upd_head_t uh;
        fib_upd_rec_t rec;
        if (fib_upd_msg_decode_head(&c, &uh) == 0)
            for (uint32_t k = 0; k < uh.count && fib_upd_msg_decode_next(&c, &rec) == 0; k++)
                out.emplace_back(rec.body, rec.body + rec.len);
        return out;
    };
    std::vector<uint8_t> mem(16384);
    fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
    rib_server_redist_pack_fib_pass(true);
    uint16_t entries = 0;
    for (int i : order)
        EXPECT_EQ(rib_server_redist_pack_fib_route(b, &cache, &heads[i], nullptr, nullptr, 0, db_, &entries, false, true),
                  1);
    rib_server_redist_pack_fib_pass(false);
    mem.resize(fib_upd_msg_encode_buffer_bake_for_fundle(b));
    fib_upd_msg_encode_buffer_free(b);
    const auto together = bodies(mem);
    ASSERT_EQ(together.size(), std::size(order));
    for (size_t k = 0; k < together.size(); k++)
        EXPECT_EQ(together[k], bodies(alone[order[k]]).at(0)) << prefixes[order[k]];
    fib_upd_msg_encode_route_free(cache);
    for (rib_route_head_t &h : heads)
        rib_feid_del_all_for_prefix(db_, &h);
    for (rib_pathlist_t *pl : {shared, own, twin}) {
        for (uint16_t i = 0; i < pl->count; i++)
            rib_path_mutable_free(db_, &pl->paths[i]);
        rib_pathlist_free(pl);
    }
}

// Under the second version a route's ids follow its FIB downloads: paths
// added, replaced and gone, sent by one group or two, and the route's
// deletion leave the service holding nothing once the route is gone.
TEST_F(RibFeid, RouteIdsFollowItsDownloadsAndGoWithIt)
{
    // Each step: the route's paths by next-hop byte (0: the route is
    // deleted), how many groups send it, the path keys held afterwards
    // (prefix, paths, path list).
    struct step {
        std::vector<uint8_t> nhs;
        int sends;
        uint32_t held;
    };
    struct {
        const char *what;
        std::vector<step> steps;
    } cases[] = {
        {"added and deleted", {{{2}, 1, 3}, {{}, 0, 0}}},
        {"sent by two groups", {{{2}, 2, 3}, {{}, 0, 0}}},
        {"a path added, then gone", {{{2}, 1, 3}, {{2, 3}, 1, 4}, {{3}, 1, 3}, {{}, 0, 0}}},
        {"its paths replaced", {{{2, 3}, 1, 4}, {{4, 5}, 1, 4}, {{6}, 2, 3}, {{}, 0, 0}}},
        {"deleted before it was sent again", {{{2}, 1, 3}, {{2, 3, 4}, 0, 3}, {{}, 0, 0}}},
    };
    for (const auto &c : cases) {
        open(true);
        db_->grid_standby_outsync[head_.link.index % RIB_DB_NUM_CHANGEQ] = 1;
        for (const step &st : c.steps) {
            if (route_.pl) {
                for (uint16_t i = 0; i < route_.pl->count; i++)
                    rib_path_mutable_free(db_, &route_.pl->paths[i]);
                rib_pathlist_free(route_.pl);
                route_.pl = nullptr;
            }
            if (st.nhs.empty()) {
                EXPECT_EQ(rib_feid_del_all_for_prefix(db_, &head_), 0u) << c.what;
                EXPECT_FALSE(rib_feid_route_or_path_has_encap_id(&head_, &route_, nullptr)) << c.what;
            } else {
                route_.pl = rib_pathlist_alloc((uint16_t)st.nhs.size());
                route_.pl->count = (uint16_t)st.nhs.size();
                for (size_t i = 0; i < st.nhs.size(); i++) {
                    rib_path_t *p = &route_.pl->paths[i];
                    rib_path_mutable_create(db_, p);
                    uint8_t nh[16] = {0xfe, 0x80};
                    nh[15] = st.nhs[i];
                    rib_path_inst_address_afi_set(&p->inst, 2, nh);
                    rib_path_inst_ifhandle_set(&p->inst, 0x40);
                    add_labels(p);
                }
            }
            for (int k = 0; k < st.sends; k++) {
                std::vector<uint8_t> mem(8192);
                fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
                uint16_t entries = 0;
                EXPECT_EQ(rib_server_redist_pack_fib_route(b, nullptr, &head_, nullptr, nullptr, 0, db_, &entries,
                                                           false, true),
                          1)
                    << c.what;
                fib_upd_msg_encode_buffer_free(b);
                EXPECT_TRUE(rib_feid_route_or_path_has_encap_id(&head_, &route_, nullptr)) << c.what;
            }
            EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), st.held)
                << c.what << ", " << st.nhs.size() << " paths";
        }
        while (rib_grid_list_t *l = rib_grid_collection_item_dequeue())
            rib_grid_collection_item_free(l);
        head_.flags = 0;
        TearDown();
        db_ = nullptr;
    }
}

// The same through the route database: routes added, given another path,
// re-pointed, and deleted (whole or path by path) by a protocol, each sent
// by the FIB walk after every change, end with the service holding nothing.
TEST_F(RibFeid, RoutesOfTheDatabaseGiveTheirIdsBack)
{
    open(true);
    rib_protoid_td pid = rib_proto_create(&db_->protos, "static", "", kTable);
    rib_proto_t *proto = nullptr;
    ASSERT_EQ(rib_proto_lookup(&db_->protos, pid, &proto), 0u);
    const uint8_t kLen = 64;
    uint8_t pfx[2][16] = {};
    inet_pton(AF_INET6, "2001:db8:1::", pfx[0]);
    inet_pton(AF_INET6, "2001:db8:2::", pfx[1]);
    auto change = [&](int which, const char *nh, bool del) {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, pfx[which], kLen);
        zumet err = 0;
        if (del) {
            uint32_t n = 0;
            if (nh) {
                inet_pton(AF_INET6, nh, a.path.path.nh);
                a.path.path.ifh = 0x40;
            }
            rib_server_route_delete(db_, proto, 1, &a, nullptr, &n, &err);
        } else {
            a.route.present = true;
            a.route.distance = 1;
            inet_pton(AF_INET6, nh, a.path.path.nh);
            a.path.path.ifh = 0x40;
            rib_client_proto_t cp{};
            cp.reg_flags = 0x100;
            EXPECT_GE(rib_server_route_add(db_, proto, 1, &cp, &a, nullptr, nullptr, nullptr, &err), 0);
        }
        if (rib_route_head_t *h = rib_server_db_lookup_exact_head(db_, pfx[which], kLen)) {
            std::vector<uint8_t> mem(8192);
            fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
            uint16_t entries = 0;
            EXPECT_EQ(rib_server_redist_pack_fib_route(b, nullptr, h, nullptr, nullptr, 0, db_, &entries, false, true), 1);
            fib_upd_msg_encode_buffer_free(b);
        }
        return fib_encap_id_mpls_count(rib_feid_handle_get());
    };
    struct {
        int which;
        const char *nh;
        bool del;
        uint32_t held;
    } steps[] = {
        {0, "fe80::1", false, 3}, {1, "fe80::1", false, 6}, {0, "fe80::2", false, 7},
        {0, "fe80::1", true, 6},  {1, "fe80::3", false, 7}, {1, nullptr, true, 3},
        {0, "fe80::2", true, 0},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++)
        EXPECT_EQ(change(steps[i].which, steps[i].nh, steps[i].del), steps[i].held) << "step " << i;
    while (rib_grid_list_t *l = rib_grid_collection_item_dequeue())
        rib_grid_collection_item_free(l);
}

// A path added through the route database keeps what its producer gave as
// its attribute set: its SID list (each SID one carrier, its format and
// slots, the list's headend function), its via-SRv6-SID (second version
// only) and its segment-list id reach the key, with the route's attribute
// word. Without any of them, or an accounted route with accounting off, the
// key is a labelled one.
TEST_F(RibFeid, LivePathsGivenAttributesAreKeyed)
{
    // Set entries: SID list (4), via-SRv6-SID (7), segment-list id (12).
    auto entry = [](std::vector<uint8_t> &set, uint8_t type, const std::vector<uint8_t> &v) {
        uint16_t l = (uint16_t)v.size();
        set.insert(set.end(), {type, 0, (uint8_t)(l & 0xff), (uint8_t)(l >> 8)});
        set.insert(set.end(), v.begin(), v.end());
    };
    auto sid_list = [](uint8_t n, uint32_t format, uint32_t headend) {
        std::vector<uint8_t> v(16 + 32 * n, 0);
        v[0] = n;
        memcpy(&v[4], &headend, 4);
        for (uint8_t i = 0; i < n; i++) {
            uint8_t *r = &v[16 + 32 * i];
            memcpy(r + 4, &format, 4);
            inet_pton(AF_INET6, "fcbb:bb00::", r + 8);
            r[8 + 5] = (uint8_t)(0x10 + i);
            r[24] = 64;
        }
        return v;
    };
    std::vector<uint8_t> via(24, 0);
    inet_pton(AF_INET6, "fc00:0:9::", via.data());
    via[16] = 48;
    const std::vector<uint8_t> sl_id = {2, 0, 0, 0, 0x34, 0x12, 0, 0};
    struct {
        const char *what;
        bool v2;
        uint8_t sids;
        bool via, sl_id, acct_flag, acct_on;
        uint32_t type;
        uint8_t carriers;
        uint8_t encap_func;
    } cases[] = {
        {"SID list, first version", false, 3, false, false, false, false, FIB_ENCAP_ID_KEY_SRV6, 3, 5},
        {"SID list, second version", true, 3, false, false, false, false, FIB_ENCAP_ID_KEY_SRV6, 3, 5},
        {"a list longer than a key", true, 14, false, false, false, false, FIB_ENCAP_ID_KEY_SRV6, 12, 5},
        {"via-SRv6-SID, second version", true, 0, true, false, false, false, FIB_ENCAP_ID_KEY_SRV6, 0, 0},
        {"via-SRv6-SID, first version", false, 0, true, false, false, false, FIB_ENCAP_ID_KEY_LABEL, 0, 0},
        {"segment-list id only", false, 0, false, true, false, false, FIB_ENCAP_ID_KEY_LABEL, 0, 0},
        {"segment-list id with SIDs", true, 2, false, true, false, false, FIB_ENCAP_ID_KEY_SRV6, 2, 5},
        {"nothing given", true, 0, false, false, false, false, FIB_ENCAP_ID_KEY_LABEL, 0, 0},
        {"accounted, accounting on", false, 0, false, false, true, true, FIB_ENCAP_ID_KEY_SRV6, 0, 1},
        {"accounted, accounting off", false, 0, false, false, true, false, FIB_ENCAP_ID_KEY_LABEL, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open(c.v2);
        rib_acct_reset();
        if (c.acct_on) {
            rib_db_release(db_, "test");
            rib_acct_cfg_t on{2, 1, 1, "p"};
            rib_acct_cfg_update(4, 1, on);
            ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
        }
        rib_protoid_td pid = rib_proto_create(&db_->protos, "static", "", kTable);
        rib_proto_t *proto = nullptr;
        ASSERT_EQ(rib_proto_lookup(&db_->protos, pid, &proto), 0u);
        std::vector<uint8_t> set;
        if (c.sids)
            entry(set, 4, sid_list(c.sids, 2, 5));
        if (c.via)
            entry(set, 7, via);
        if (c.sl_id)
            entry(set, 12, sl_id);
        uint8_t pfx[16] = {};
        inet_pton(AF_INET6, "2001:db8:7::", pfx);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, pfx, 64);
        a.route.present = true;
        a.route.distance = 1;
        a.route.ext_flags = 0x0100;
        a.route.route_flags = c.acct_flag ? 0x4 : 0;
        inet_pton(AF_INET6, "fe80::1", a.path.path.nh);
        a.path.path.ifh = 0x40;
        a.path.path.attr = set.empty() ? nullptr : set.data();
        a.path.path.attr_len = (uint16_t)set.size();
        rib_client_proto_t cp{};
        cp.reg_flags = 0x100;
        zumet err = 0;
        ASSERT_GE(rib_server_route_add(db_, proto, 1, &cp, &a, nullptr, nullptr, nullptr, &err), 0);
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db_, pfx, 64);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(h->routes && h->routes->pl && h->routes->pl->count == 1);
        fib_encap_id_path_key_t k;
        ASSERT_EQ(rib_feid_key_create(db_, h, &h->routes->pl->paths[0].inst, &k), 0u);
        EXPECT_EQ(k.key_type, c.type);
        EXPECT_EQ(k.attr_word, 0x0100);
        EXPECT_EQ(k.num_carriers, c.carriers);
        EXPECT_EQ(k.encap_func, c.encap_func);
        for (uint8_t i = 0; i < c.carriers; i++) {
            EXPECT_EQ(k.carriers[i].sid[0], 0xfc);
            EXPECT_EQ(k.carriers[i].sid[5], 0x10 + i);
            EXPECT_EQ(k.carriers[i].format, 2u);
            EXPECT_EQ(k.carriers[i].usid_slots, 2u) << "a 64-bit micro-SID carrier";
        }
        EXPECT_EQ(memcmp(k.via_srv6_sid, via.data(), 16) == 0, c.via && c.v2);
        EXPECT_EQ(k.segment_list_id, c.sl_id ? 0x1234u : 0u);
        EXPECT_EQ(k.label_kind, 0u);
        rib_acct_reset();
        TearDown();
        db_ = nullptr;
    }
}

// Under the first version a path's id follows the route's local label: a
// label change gives the first route's ids back and the route, sent again,
// takes them anew (its path reaches an NHID, so it holds one throughout).
TEST_F(RibFeid, LabelChangeGivesTheFirstRoutesIdsBack)
{
    open(false);
    rib_proto_t *proto = protocol("static", "");
    ASSERT_TRUE(proto);
    add_route(proto, 1, 1, "fe80::1");
    auto send = [&] {
        send_fib();
        return fib_encap_id_mpls_count(rib_feid_handle_get());
    };
    auto label = [&](uint32_t value) {
        set_label(proto, value);
        return fib_encap_id_mpls_count(rib_feid_handle_get());
    };
    EXPECT_EQ(send(), 1u) << "the path over its NHID";
    EXPECT_EQ(label(24001), 0u) << "a label came";
    EXPECT_EQ(send(), 1u) << "the labelled route's path";
    EXPECT_EQ(send(), 1u) << "sent again, the same id";
    EXPECT_EQ(label(24002), 0u) << "the label changed";
    EXPECT_EQ(send(), 1u);
    EXPECT_EQ(label(RIB_LABEL_NONE), 0u) << "the label went";
    EXPECT_EQ(send(), 1u);
}

// The route's local label is part of its keys. Whatever changes the head's
// active label (the label item setting, changing or removing it, the
// stale-label sweep, another route becoming first and hiding it), under the
// first version the service holds exactly the ids the paths are marked
// with, each under the key it was taken with, and a route sent again is
// keyed with the label now active; under the second the head's list goes
// when a label item changes the label, else with its route whatever label
// it was taken under. Deleting the routes leaves nothing.
TEST_F(RibFeid, HeadsLabelChangesLeaveNoIdBehind)
{
    enum op { Send, Label, Unlabel, Sweep, AddHider, DelHider, DelRoute };
    struct step {
        op what;
        uint32_t label; // the label a step sets
        uint32_t held;  // path keys the service holds afterwards
        uint32_t keyed; // the label in the first route's keys afterwards
    };
    const uint32_t none = RIB_LABEL_NONE;
    struct {
        const char *what;
        std::vector<step> steps;
        bool v2 = false;
    } cases[] = {
        {"label set", {{Send, 0, 1, none}, {Label, 24001, 0, 24001}, {Send, 0, 1, 24001}, {DelRoute, 0, 0, none}}},
        {"label changed",
         {{Label, 24001, 0, 24001}, {Send, 0, 1, 24001}, {Label, 24002, 0, 24002}, {Send, 0, 1, 24002},
          {Send, 0, 1, 24002}, {DelRoute, 0, 0, none}}},
        {"label removed",
         {{Label, 24001, 0, 24001}, {Send, 0, 1, 24001}, {Unlabel, 0, 0, none}, {Send, 0, 1, none},
          {DelRoute, 0, 0, none}}},
        {"label swept",
         {{Label, 24001, 0, 24001}, {Send, 0, 1, 24001}, {Sweep, 0, 1, none}, {Send, 0, 1, none},
          {DelRoute, 0, 0, none}}},
        {"swept, then the route deleted unsent",
         {{Label, 24001, 0, 24001}, {Send, 0, 1, 24001}, {Sweep, 0, 1, none}, {DelRoute, 0, 0, none}}},
        {"label changed, then the route deleted unsent",
         {{Label, 24001, 0, 24001}, {Send, 0, 1, 24001}, {Label, 24002, 0, 24002}, {DelRoute, 0, 0, none}}},
        // A route that is no longer its head's first gives its ids back at
        // once; it takes them again when it is sent as the first again.
        {"first route changed",
         {{Label, 24001, 0, 24001}, {Send, 0, 1, 24001}, {AddHider, 0, 0, none}, {Send, 0, 1, none},
          {DelHider, 0, 0, 24001}, {Send, 0, 1, 24001}, {DelRoute, 0, 0, none}}},
        {"first route changed, the old one deleted",
         {{Label, 24001, 0, 24001}, {Send, 0, 1, 24001}, {AddHider, 0, 0, none}, {Send, 0, 1, none},
          {DelRoute, 0, 1, none}, {DelHider, 0, 0, none}}},
        // Second version: a list holds the prefix, path and path-list keys.
        // A label change gives the list back at once: a service naming
        // lists by the whole key would keep the old one otherwise.
        {"second version, label changed, then the route deleted unsent",
         {{Label, 24001, 0, 24001}, {Send, 0, 3, 24001}, {Label, 24002, 0, 24002}, {DelRoute, 0, 0, none}},
         true},
        {"second version, label changed and sent",
         {{Label, 24001, 0, 24001}, {Send, 0, 3, 24001}, {Label, 24002, 0, 24002}, {Send, 0, 3, 24002},
          {DelRoute, 0, 0, none}},
         true},
        {"second version, label removed",
         {{Label, 24001, 0, 24001}, {Send, 0, 3, 24001}, {Unlabel, 0, 0, none}, {Send, 0, 3, none},
          {DelRoute, 0, 0, none}},
         true},
        {"second version, label swept, then the route deleted unsent",
         {{Label, 24001, 0, 24001}, {Send, 0, 3, 24001}, {Sweep, 0, 3, none}, {DelRoute, 0, 0, none}}, true},
        {"second version, the route hiding the label deleted unsent",
         {{Label, 24001, 0, 24001}, {Send, 0, 3, 24001}, {AddHider, 0, 3, none}, {DelHider, 0, 0, 24001},
          {Send, 0, 3, 24001}, {DelRoute, 0, 0, none}},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open(c.v2);
        rib_proto_t *proto = protocol("static", ""), *other = protocol("bgp", "1");
        ASSERT_TRUE(proto && other);
        add_route(proto, 1, 5, "fe80::1");
        for (size_t i = 0; i < c.steps.size(); i++) {
            const step &st = c.steps[i];
            SCOPED_TRACE(i);
            switch (st.what) {
            case Send: send_fib(); break;
            case Label: set_label(proto, st.label); break;
            case Unlabel: set_label(proto, RIB_LABEL_NONE); break;
            case Sweep:
                rib_proto_mark_local_label_stale(proto, 1);
                EXPECT_EQ(rib_server_gc_sweep_client_local_labels(db_, proto, 1, 1), 1u);
                break;
            // The other protocol's route is better and asks that a label
            // of another protocol leave forwarding.
            case AddHider: add_route(other, 2, 1, "fe80::2", {1u << 29}); break;
            case DelHider: del_route(other, 2); break;
            case DelRoute: del_route(proto, 1); break;
            }
            EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), st.held);
            rib_route_head_t *h = head();
            uint32_t marked = 0;
            for (rib_route_proto_t *r = h ? h->routes : nullptr; r; r = r->next)
                for (uint16_t k = 0; r->pl && k < r->pl->count; k++) {
                    rib_path_instance_t *inst = &r->pl->paths[k].inst;
                    fib_encap_id_path_key_t key;
                    ASSERT_EQ(rib_feid_key_create(db_, h, inst, &key), 0u);
                    if (r == h->routes) {
                        EXPECT_EQ(key.local_label, st.keyed);
                    }
                    if (c.v2 || !rib_path_feid_is_set(r, inst))
                        continue;
                    marked++;
                    // Held under the key the id was taken with.
                    fib_encap_id_t id = FIB_ENCAP_ID_NONE;
                    ASSERT_EQ(rib_feid_key_create_taken(db_, h, inst, &key, r->feid_taken, false), 0u);
                    EXPECT_EQ(fib_encap_id_mpls_lookup(rib_feid_handle_get(), &key, 1, &id), 0u);
                    EXPECT_TRUE(rib_feid_is_valid(id));
                    EXPECT_EQ(rib_feid_lookup_single(db_, r, inst, &id), 0u) << "shown as held";
                }
            if (!c.v2) {
                EXPECT_EQ(marked, st.held) << "an id for each marked path, none besides";
            }
        }
        while (rib_grid_list_t *l = rib_grid_collection_item_dequeue())
            rib_grid_collection_item_free(l);
        TearDown();
        db_ = nullptr;
    }
}

// The head's active label: a record of 0x100000 counts as none, and a
// better route of another protocol that asks labels of others out of
// forwarding hides it. A path of the active route changed in place takes an
// id when the head has a label (its own VPN labels aside); a backup route or
// a standby takes none.
TEST_F(RibFeid, PathUpdateTakesAnIdUnderTheHeadsLabel)
{
    struct {
        const char *what;
        uint32_t label; // 0: none set
        bool hider;     // a better route hides the label
        bool standby;
        bool has;
        uint32_t keyed;
        uint32_t held; // path keys after the update of the labelled route's path
    } cases[] = {
        {"no label", 0, false, false, false, RIB_LABEL_NONE, 0},
        {"a label", 24001, false, false, true, 24001, 1},
        {"a record of 0x100000", 0x100000, false, false, false, RIB_LABEL_NONE, 0},
        {"hidden by a better route", 24001, true, false, false, RIB_LABEL_NONE, 0},
        {"a label on the standby", 24001, false, true, true, 24001, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open(false);
        rib_proto_t *proto = nullptr, *other = nullptr;
        ASSERT_EQ(rib_proto_lookup(&db_->protos, rib_proto_create(&db_->protos, "static", "", kTable), &proto), 0u);
        ASSERT_EQ(rib_proto_lookup(&db_->protos, rib_proto_create(&db_->protos, "bgp", "1", kTable), &other), 0u);
        uint8_t pfx[16] = {};
        inet_pton(AF_INET6, "2001:db8:1::", pfx);
        rib_client_proto_t cp{};
        cp.reg_flags = 0x100;
        auto add = [&](rib_proto_t *p, uint16_t client, uint32_t distance, uint32_t flags, const char *nh) {
            rib_server_route_mod_args a;
            rib_server_route_mod_args_init(&a, pfx, 64);
            a.route.present = true;
            a.route.distance = distance;
            a.route.route_flags = flags;
            inet_pton(AF_INET6, nh, a.path.path.nh);
            a.path.path.ifh = 0x40;
            zumet err = 0;
            ASSERT_GE(rib_server_route_add(db_, p, client, &cp, &a, nullptr, nullptr, nullptr, &err), 0);
        };
        add(proto, 1, 5, 0, "fe80::1");
        if (c.label) {
            rib_client_t client{};
            client.client_id = 1;
            rib_local_label_args la{};
            la.label = c.label;
            rib_server_route_history hist{};
            zumet err = 0;
            rib_server_route_local_label_update(db_, proto, &client, &cp, pfx, 64, &la, false, 0, nullptr, 0,
                                                nullptr, &err, &hist);
        }
        if (c.hider)
            add(other, 2, 1, 1u << 29, "fe80::2");
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db_, pfx, 64);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(rib_feid_route_has_local_label(h), c.has);
        uint32_t label = 0;
        EXPECT_EQ(rib_feid_route_local_label_get(h, &label), c.has ? 1 : 0);
        if (c.has) {
            EXPECT_EQ(label, c.label);
        }
        rib_route_proto_t *own = rib_route_head_find_proto(h, proto->protoid, 1);
        ASSERT_TRUE(own && own->pl && own->pl->count == 1);
        fib_encap_id_path_key_t k;
        ASSERT_EQ(rib_feid_key_create(db_, h, &own->pl->paths[0].inst, &k), 0u);
        EXPECT_EQ(k.local_label, c.keyed);
        EXPECT_EQ(k.label_kind, 0u) << "the path has no VPN labels";
        if (c.standby)
            rib_server_set_ha_role(ROLE_STANDBY);
        EXPECT_EQ(rib_feid_path_update(db_, own, &own->pl->paths[0].inst), 0);
        rib_server_set_ha_role(ROLE_ACTIVE);
        EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), c.held);
        rib_feid_proute_release_all(db_, own);
        EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), 0u);
        while (rib_grid_list_t *l = rib_grid_collection_item_dequeue())
            rib_grid_collection_item_free(l);
        TearDown();
        db_ = nullptr;
    }
}

// A key also reads the head's first route: its SRv6 endpoint behaviour
// (which may make the paths' keys SRv6 keys) and its attribute word. When
// another route with other values becomes first, the ids of the route that
// took them are released at once, under the key they were taken with: the
// service holds exactly what the paths are marked with (first version) and
// the head's list goes with its route or when it is taken again under
// another key (second).
TEST_F(RibFeid, FirstRouteChangeReleasesUnderTheKeyTaken)
{
    enum op { Send, AddOther, DelOther, DelRoute };
    struct step {
        op what;
        uint32_t held;        // path keys the service holds afterwards
        bool old_list_gone = false; // a delete of the first prefix key was queued
    };
    struct {
        const char *what;
        uint32_t srv6, ext; // the other route's behaviour and attribute word
        std::vector<step> steps;
        bool v2 = false;
    } cases[] = {
        {"behaviour differs, the route deleted unsent", 0x31, 0x80,
         {{Send, 1}, {AddOther, 0}, {DelRoute, 0}, {DelOther, 0}}},
        {"attribute word differs, the route deleted unsent", 0, 0x81,
         {{Send, 1}, {AddOther, 0}, {DelRoute, 0}, {DelOther, 0}}},
        {"a shift-only behaviour makes SRv6 keys, the route deleted unsent", SRV6_END_FUNC_UN_SHIFT, 0x80,
         {{Send, 1}, {AddOther, 0}, {DelRoute, 0}, {DelOther, 0}}},
        {"behaviour differs, sent, the other route deleted", 0x31, 0x81,
         {{Send, 1}, {AddOther, 0}, {Send, 1}, {DelOther, 0}, {Send, 1}, {DelRoute, 0}}},
        {"second version, behaviour differs, the other route deleted unsent", 0x31, 0x80,
         {{Send, 3}, {AddOther, 3}, {DelOther, 0}, {DelRoute, 0}}, true},
        {"second version, attribute word differs, sent again", 0, 0x81,
         {{Send, 3}, {AddOther, 3}, {Send, 3, true}, {DelOther, 0}, {DelRoute, 0}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open(c.v2);
        rib_proto_t *proto = protocol("static", ""), *other = protocol("bgp", "1");
        ASSERT_TRUE(proto && other);
        add_route(proto, 1, 5, "fe80::1");
        // The label makes every path of the head want an id.
        set_label(proto, 24001);
        rib_route_head_t *h = head();
        ASSERT_NE(h, nullptr);
        fib_encap_id_path_key_t first_prefix{};
        if (c.v2) {
            ASSERT_EQ(rib_feid_key_create(db_, h, nullptr, &first_prefix), 0u);
        }
        // The standby takes the head's changes one by one.
        for (int q = 0; q < RIB_DB_NUM_CHANGEQ; q++)
            db_->grid_standby_outsync[q] = 1;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const step &st = c.steps[i];
            SCOPED_TRACE(i);
            while (rib_grid_list_t *l = rib_grid_collection_item_dequeue())
                rib_grid_collection_item_free(l);
            switch (st.what) {
            case Send: send_fib(); break;
            case AddOther: add_route(other, 2, 1, "fe80::2", {0, c.srv6, (uint16_t)c.ext}); break;
            case DelOther: del_route(other, 2); break;
            case DelRoute: del_route(proto, 1); break;
            }
            EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), st.held);
            bool old_gone = false;
            while (rib_grid_list_t *l = rib_grid_collection_item_dequeue()) {
                old_gone |= !l->add && l->num_keys == 1 && l->keys[0].key_type == FIB_ENCAP_ID_KEY_PREFIX &&
                            l->keys[0].srv6_behavior == first_prefix.srv6_behavior &&
                            l->keys[0].attr_word == first_prefix.attr_word;
                rib_grid_collection_item_free(l);
            }
            if (st.old_list_gone) {
                EXPECT_TRUE(old_gone) << "the list under the former key given back first";
            }
            h = head();
            uint32_t marked = 0;
            for (rib_route_proto_t *r = h ? h->routes : nullptr; !c.v2 && r; r = r->next)
                for (uint16_t k = 0; r->pl && k < r->pl->count; k++) {
                    rib_path_instance_t *inst = &r->pl->paths[k].inst;
                    if (!rib_path_feid_is_set(r, inst))
                        continue;
                    marked++;
                    fib_encap_id_t id = FIB_ENCAP_ID_NONE;
                    EXPECT_EQ(rib_feid_lookup_single(db_, r, inst, &id), 0u) << "shown under the key taken";
                    EXPECT_TRUE(rib_feid_is_valid(id));
                }
            if (!c.v2) {
                EXPECT_EQ(marked, st.held) << "an id for each marked path, none besides";
            }
        }
        TearDown();
        db_ = nullptr;
    }
}

// A reader of encapsulation-id keys (another RIB process asking for them)
// that binds after the ids were taken gets them through the GRID queue
// from its table walk: under the first version each marked path's id, under
// the second the head's list (a backup route's paths in it) while the
// standby is behind on the route's change queue (caught up, the lists went
// one by one already). A reader that did not ask, or a table without ids,
// queues nothing.
TEST_F(RibFeid, ReaderBoundLateGetsTheIdsFromItsWalk)
{
    struct {
        const char *what;
        bool v2;
        const char *name;
        uint32_t opts;
        bool sent;       // the route went to forwarding: it holds ids
        int caught_up;   // the standby's mark of the head's change queue
        uint32_t keys;   // keys queued with their ids by the walk
        bool backup = false; // a second active route with a backup path
    } cases[] = {
        {"first version, the second active route's backup path too", false, "coprin6", RIB_REDIST_OPT_ENCAP_KEYS,
         true, 1, 2, true},
        {"first version", false, "coprin6", RIB_REDIST_OPT_ENCAP_KEYS, true, 1, 1},
        {"first version, keys not asked", false, "coprin6", 0, true, 1, 0},
        {"first version, a reader that may not ask", false, "bgp", RIB_REDIST_OPT_ENCAP_KEYS, true, 1, 0},
        {"first version, no ids yet", false, "coprin6", RIB_REDIST_OPT_ENCAP_KEYS, false, 1, 0},
        {"second version, standby behind", true, "coprin6", RIB_REDIST_OPT_ENCAP_KEYS, true, 0, 3},
        {"second version, the second active route's backup path in the head's list", true, "coprin6",
         RIB_REDIST_OPT_ENCAP_KEYS, true, 0, 4, true},
        {"second version, standby caught up", true, "coprin6", RIB_REDIST_OPT_ENCAP_KEYS, true, 1, 0},
        {"second version, no ids yet", true, "coprin6", RIB_REDIST_OPT_ENCAP_KEYS, false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open(c.v2);
        rib_proto_t *proto = protocol("static", "");
        ASSERT_TRUE(proto);
        // A first route over no interface lets a second one back it.
        add_route(proto, 1, 1, "fe80::1", {0, 0, 0x80, c.backup ? 0u : 0x40u});
        if (c.backup)
            add_route(protocol("bgp", "1"), 2, 200, "fe80::2", {0, 0, 0x80, 0x40, 0x10});
        set_label(proto, 24001);
        if (c.sent)
            send_fib();
        ASSERT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()),
                  c.sent ? (c.v2 ? 3u : 1u) + (c.backup ? 1u : 0u) : 0u);
        // What went to the GRID queue then is gone with the receiver of then.
        while (rib_grid_list_t *l = rib_grid_collection_item_dequeue())
            rib_grid_collection_item_free(l);
        for (auto &m : db_->grid_standby_outsync)
            m = c.caught_up;

        // The registration and the walk take the table themselves.
        rib_db_release(db_, "test");
        rib_client_t *rc = rib_client_create(0);
        rib_client_id_t id = 0;
        ASSERT_EQ(rib_client_create_element(&id, rc, 0), 0u);
        rib_client_count_inc(rc, 0);
        rc->proc_name = strdup(c.name);
        rc->node_name = strdup("node0");
        rc->version = 2;
        rib_client_release(rc, "test");
        zumet st = 1;
        rib_redist_register(id, kTable, "", "", RIB_UPD_ROUTE, 0xFFFF, 0, c.opts, 0, &st);
        ASSERT_EQ(st, 0u);
        // Fetches until the reader has the whole table.
        std::vector<uint8_t> buf(65536);
        uint32_t total = 0;
        zumet err = 0;
        for (int i = 0; i < 16; i++) {
            uint32_t n = rib_server_notify(id, buf.data(), (uint32_t)buf.size(), 4, &err);
            EXPECT_EQ(err, 0u);
            if (n <= 12)
                break;
            total += n;
        }
        EXPECT_GT(total, 0u);
        rib_server_close_client(id);
        ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);

        uint32_t keys = 0, lists = 0;
        while (rib_grid_list_t *l = rib_grid_collection_item_dequeue()) {
            lists++;
            EXPECT_TRUE(l->add);
            for (uint32_t i = 0; i < l->num_keys; i++) {
                keys++;
                EXPECT_TRUE(rib_feid_is_valid(l->ids[i]));
            }
            rib_grid_collection_item_free(l);
        }
        EXPECT_EQ(keys, c.keys);
        // The standby sets a prefix's list whole: a second one would
        // replace the first.
        if (c.v2 && c.keys) {
            EXPECT_EQ(lists, 1u);
        }
        TearDown();
        db_ = nullptr;
    }
}

// Under the second version a head backed by a second active route sends
// its first route's paths and the backup path in one list: every id
// forwarding was given stays held in the service while forwarding has it,
// and a re-send gives the same ids. When the backup route goes, its path's
// id is given back and the first route's stays.
TEST_F(RibFeid, SecondVersionBackupRouteKeepsTheFirstRoutesIds)
{
    open(true);
    rib_proto_t *proto = protocol("static", ""), *other = protocol("bgp", "1");
    ASSERT_TRUE(proto && other);
    add_route(proto, 1, 1, "fe80::1", {0, 0, 0x80, 0u});
    add_route(other, 2, 200, "fe80::2", {0, 0, 0x80, 0x40, 0x10});
    set_label(proto, 24001);
    // The path ids of one send, by next hop's last byte, each checked
    // against what the service holds for its path's key.
    auto send = [&](size_t paths) {
        std::map<uint8_t, fib_encap_id_t> got;
        rib_route_head_t *h = head();
        EXPECT_NE(h, nullptr);
        if (!h)
            return got;
        std::vector<uint8_t> mem(8192);
        fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
        fib_upd_route_t *e = nullptr;
        uint16_t entries = 0;
        EXPECT_EQ(rib_server_redist_pack_fib_route(b, &e, h, nullptr, nullptr, 0, db_, &entries, false, true), 1);
        EXPECT_TRUE(e && e->npaths == paths);
        EXPECT_TRUE(e && rib_feid_is_valid((fib_encap_id_t)e->prefix_encap_id));
        EXPECT_TRUE(e && rib_feid_is_valid((fib_encap_id_t)e->pl_encap_id));
        for (uint16_t j = 0; e && j < e->npaths; j++) {
            const fib_upd_path_t &x = e->paths[j];
            SCOPED_TRACE((int)x.nexthop[15]);
            EXPECT_TRUE(rib_feid_is_valid((fib_encap_id_t)x.encap_id));
            const rib_path_instance_t *inst = nullptr;
            for (rib_route_proto_t *q = h->routes; q && !inst; q = q->next)
                for (uint16_t i = 0; q->pl && i < q->pl->count && !inst; i++)
                    if (!memcmp(q->pl->paths[i].nh, x.nexthop, 16))
                        inst = &q->pl->paths[i].inst;
            fib_encap_id_path_key_t k;
            EXPECT_NE(inst, nullptr);
            if (!inst || rib_feid_key_create(db_, h, inst, &k) != 0) {
                ADD_FAILURE() << "no key for the path sent";
                continue;
            }
            fib_encap_id_t held = FIB_ENCAP_ID_NONE;
            EXPECT_EQ(fib_encap_id_mpls_lookup(rib_feid_handle_get(), &k, 1, &held), 0u)
                << "the service holds the id forwarding was given";
            EXPECT_EQ(held, (fib_encap_id_t)x.encap_id);
            EXPECT_EQ(fib_encap_id_mpls_refs(rib_feid_handle_get(), &k), 1u);
            got[x.nexthop[15]] = (fib_encap_id_t)x.encap_id;
        }
        fib_upd_msg_encode_route_free(e);
        fib_upd_msg_encode_buffer_free(b);
        return got;
    };
    const auto first = send(2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), 4u) << "prefix, two paths, path list";
    EXPECT_EQ(send(2), first) << "a re-send takes no new ids";
    del_route(other, 2);
    const auto alone = send(1);
    ASSERT_EQ(alone.count(1), 1u);
    EXPECT_EQ(alone.at(1), first.at(1));
    EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), 3u) << "the backup path's id given back";
    del_route(proto, 1);
    EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), 0u);
}

// Under the first version a path's own mark says it holds an id; releasing
// every path of the route gives each back.
TEST_F(RibFeid, ReleaseAllGivesBackEveryPathsId)
{
    open(false);
    route_.pl = rib_pathlist_alloc(2);
    route_.pl->count = 2;
    for (uint8_t i = 0; i < 2; i++) {
        rib_path_t *p = &route_.pl->paths[i];
        rib_path_mutable_create(db_, p);
        uint8_t nh[16] = {0xfe, 0x80};
        nh[15] = (uint8_t)(2 + i);
        rib_path_inst_address_afi_set(&p->inst, 2, nh);
        rib_path_inst_ifhandle_set(&p->inst, 0x40);
        add_labels(p);
        fib_encap_id_t id;
        ASSERT_EQ(rib_feid_path_get(db_, &route_, &p->inst, &id, 0), 0u);
        EXPECT_TRUE(rib_feid_route_or_path_has_encap_id(&head_, &route_, &p->inst));
    }
    EXPECT_FALSE(rib_feid_route_or_path_has_encap_id(&head_, &route_, &path_.inst)) << "a path never given one";
    EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), 2u);
    rib_feid_proute_release_all(db_, &route_);
    EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), 0u);
    for (uint16_t i = 0; i < 2; i++) {
        EXPECT_FALSE(rib_feid_route_or_path_has_encap_id(&head_, &route_, &route_.pl->paths[i].inst));
        rib_path_mutable_free(db_, &route_.pl->paths[i]);
    }
    rib_pathlist_free(route_.pl);
    route_.pl = nullptr;
    EXPECT_EQ(rib_feid_opaque_install_hook(nullptr, nullptr), 0);
    EXPECT_EQ(rib_feid_opaque_mirror_install_hook(nullptr, nullptr), 0);
    EXPECT_EQ(rib_feid_opaque_remove_hook(nullptr, nullptr), 0);
}

// A GRID client's registration marks every table out of sync with the
// standby under the second interface only.
TEST_F(RibFeid, RegistrationMarksTablesOnlyUnderTheSecondVersion)
{
    for (bool v2 : {false, true}) {
        open(v2);
        // A GRID client that comes once the service is open (both walk the
        // tables: none held).
        for (uint32_t q = 0; q < RIB_DB_NUM_CHANGEQ; q++)
            db_->grid_standby_outsync[q] = 0;
        rib_db_release(db_, "test");
        rib_server_close_client(grid_);
        rib_client_gc();
        grid_ = grid_client();
        rib_redist_register_grid_updates(grid_);
        ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
        for (uint32_t q = 0; q < RIB_DB_NUM_CHANGEQ; q++)
            EXPECT_EQ(db_->grid_standby_outsync[q], v2 ? 1u : 0u) << "v2 " << v2 << " queue " << q;
        TearDown();
        db_ = nullptr;
    }
}

// An entry the service refused an id is asked again at its next addition,
// and holds one once the service has room.
TEST_F(RibFeid, NhidEntryRefusedAnIdAsksAgain)
{
    open(false, "fib_encap_id_nhid_capacity=1\n");
    uint8_t gw[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    rib_server_nhid_entry_t *first = rib_nhid_lookup_and_create_type(db_, 0x40, gw, 0, 0);
    gw[15] = 10;
    rib_server_nhid_entry_t *second = rib_nhid_lookup_and_create_type(db_, 0x40, gw, 0, 0);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(0u, rib_feid_nhid_get(db_, first));
    EXPECT_NE(0u, rib_feid_nhid_get(db_, second)) << "no room";
    EXPECT_EQ(-2, second->feid);
    EXPECT_EQ(0u, second->feid_requested);
    ASSERT_EQ(0u, rib_feid_nhid_del(db_, first));
    ASSERT_EQ(0u, rib_feid_nhid_get(db_, second));
    EXPECT_TRUE(rib_feid_is_valid((fib_encap_id_t)second->feid));
    EXPECT_EQ(1u, second->feid_requested);
    EXPECT_EQ(2u, rib_nhid_free_all(db_));
}

// The validity code of a key list's ids: any valid id makes the list
// valid; with none, the last sentinel names the code.
TEST(RibFeidList, ValidityOfAnIdList)
{
    const fib_encap_id_t kNone = FIB_ENCAP_ID_NONE, kNoprog = FIB_ENCAP_ID_NOPROG, kBad = FIB_ENCAP_ID_INVALID;
    struct {
        std::vector<fib_encap_id_t> ids;
        zumet want;
    } cases[] = {
        {{}, RIB_FEID_ERR_LIST_EMPTY},    {{77}, 0u},
        {{kNone, kNone}, RIB_FEID_ERR_NONE}, {{kNone, kNoprog}, RIB_FEID_ERR_NOT_PROGRAMMED},
        {{kNoprog, kBad}, RIB_FEID_ERR_INVALID}, {{kBad, 77, kNone}, 0u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rib_feid_list_is_valid(c.ids.data(), (uint32_t)c.ids.size()), c.want) << c.ids.size();
}

// Under version 2 the prefix key of a route holding ids is deleted when
// the route goes; the GRID receiver hears of it only while the head's
// change priority is sent one by one; a head without the flag changes
// nothing. Redistribution looks a list up and queues it while the priority
// is left to the bulk pass.
TEST_F(RibFeid, PrefixKeyGoesWithItsRoute)
{
    open(true);
    fib_encap_id_path_key_t pk;
    ASSERT_EQ(rib_feid_key_create(db_, &head_, nullptr, &pk), 0u);
    struct {
        const char *what;
        int32_t mark;
        bool queued;
    } cases[] = {{"sent one by one", 1, true}, {"left to the bulk pass", 0, false}};
    for (const auto &c : cases) {
        fib_encap_id_t id = FIB_ENCAP_ID_NONE;
        ASSERT_EQ(fib_encap_id_mpls_get_and_lock(rib_feid_handle_get(), &pk, 1, &id), 0u) << c.what;
        ASSERT_TRUE(rib_feid_is_valid(id)) << c.what;
        head_.flags |= RIB_HEAD_FLAG_FEID;
        db_->grid_standby_outsync[head_.link.index % RIB_DB_NUM_CHANGEQ] = c.mark;
        while (rib_grid_list_t *l = rib_grid_collection_item_dequeue())
            rib_grid_collection_item_free(l);
        EXPECT_EQ(rib_feid_del_all_for_prefix(db_, &head_), 0u) << c.what;
        EXPECT_FALSE(head_.flags & RIB_HEAD_FLAG_FEID) << c.what;
        // The service holds the key no more.
        fib_encap_id_t after = 0;
        zumet lrc = fib_encap_id_mpls_lookup(rib_feid_handle_get(), &pk, 1, &after);
        EXPECT_TRUE(lrc != 0 || !rib_feid_is_valid(after)) << c.what;
        rib_grid_list_t *l = rib_grid_collection_item_dequeue();
        EXPECT_EQ(l != nullptr, c.queued) << c.what;
        if (l) {
            EXPECT_EQ(l->add, 0u);
            EXPECT_EQ(l->num_keys, 1u);
            EXPECT_EQ(l->keys[0].key_type, (uint32_t)FIB_ENCAP_ID_KEY_PREFIX);
            rib_grid_collection_item_free(l);
        }
        // Gone already: nothing more to do.
        EXPECT_EQ(rib_feid_del_all_for_prefix(db_, &head_), 0u) << c.what;
        EXPECT_EQ(rib_grid_collection_item_dequeue(), nullptr) << c.what;
    }
    // Redistribution of the route's list.
    fib_encap_id_t id = FIB_ENCAP_ID_NONE;
    ASSERT_EQ(fib_encap_id_mpls_get_and_lock(rib_feid_handle_get(), &pk, 1, &id), 0u);
    for (int32_t mark : {1, 0}) {
        db_->grid_standby_outsync[head_.link.index % RIB_DB_NUM_CHANGEQ] = mark;
        fib_encap_id_t got = 0;
        EXPECT_EQ(rib_feid_list_redist(db_, &route_, &pk, &got, 1), 0u) << mark;
        EXPECT_EQ(got, id) << mark;
        rib_grid_list_t *l = rib_grid_collection_item_dequeue();
        EXPECT_EQ(l != nullptr, mark == 0) << mark;
        if (l) {
            EXPECT_EQ(l->add, 1u);
            EXPECT_EQ(l->ids[0], id);
            rib_grid_collection_item_free(l);
        }
    }
    // A key the service never gave: the lookup's sentinel and its reason.
    fib_encap_id_path_key_t other = pk;
    other.prefix.addr[15] ^= 1;
    fib_encap_id_t none = 0;
    uint32_t reason = 0;
    EXPECT_NE(rib_feid_list_lookup(&other, &none, 1, &reason), 0u);
    EXPECT_EQ(reason, 90u);
}

// SID blocks are kept per operating mode under version 2 only.
void sid_block_case(bool v2)
{
    rib_feid_sid_block_t b{};
    inet_pton(AF_INET6, "fcbb:bb00::", b.prefix);
    b.len = 32;
    rib_feid_sid_block_set(2, &b);
    rib_feid_sid_block_set(3, &b);
    rib_feid_sid_block_set(1, nullptr);
    rib_feid_sid_block_t got{};
    ASSERT_TRUE(rib_feid_sid_block_get(2, &got));
    EXPECT_EQ(got.len, v2 ? 32u : 0u);
    EXPECT_EQ(memcmp(got.prefix, b.prefix, 16) == 0, v2);
    EXPECT_FALSE(rib_feid_sid_block_get(3, &got));
    rib_feid_sid_block_t zero{};
    rib_feid_sid_block_set(2, &zero);
}

TEST_F(RibFeid, SidBlocksUnderTheSecondVersion)
{
    open(true);
    sid_block_case(true);
}

TEST_F(RibFeid, NoSidBlocksUnderTheFirstVersion)
{
    open(false);
    sid_block_case(false);
}
// A path with an interface and no VPN labels is keyed as SRv6 when its
// active route asks (32-bit flag 0x4 or attribute bit 0x400) and the
// prefix lies in a SID block, or is a default route; the route carries the
// mark while it matches.
TEST_F(RibFeid, PrefixInASidBlockIsKeyedAsSrv6)
{
    open(true);
    rib_feid_sid_block_t usid{}, base{};
    inet_pton(AF_INET6, "fcbb:bb00::", usid.prefix);
    usid.len = 32;
    inet_pton(AF_INET6, "2001:db8:5::", base.prefix);
    base.len = 61;
    struct {
        const char *what, *prefix;
        uint8_t len;
        uint32_t route_flags;
        uint16_t ext_flags;
        uint32_t ifh;
        bool labels, match;
    } cases[] = {
        {"in the micro-SID block", "fcbb:bb00:1::", 48, 0, 0x400, 0x40, false, true},
        {"the block itself", "fcbb:bb00::", 32, 0, 0x400, 0x40, false, true},
        {"shorter than the block", "fcbb::", 16, 0, 0x400, 0x40, false, false},
        {"outside every block", "fcbb:bc00::", 48, 0, 0x400, 0x40, false, false},
        {"in the base block, odd length", "2001:db8:5:7::", 64, 0, 0x400, 0x40, false, true},
        {"past the odd bits", "2001:db8:5:8::", 64, 0, 0x400, 0x40, false, false},
        {"default route", "::", 0, 0, 0x400, 0x40, false, true},
        {"32-bit flag 0x4", "fcbb:bb00:1::", 48, 0x4, 0, 0x40, false, true},
        {"the route does not ask", "fcbb:bb00:1::", 48, 0, 0x200, 0x40, false, false},
        {"no interface", "fcbb:bb00:1::", 48, 0, 0x400, 0, false, false},
        {"VPN labels", "fcbb:bb00:1::", 48, 0, 0x400, 0x40, true, false},
    };
    rib_feid_sid_block_set(2, &usid);
    rib_feid_sid_block_set(1, &base);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rib_path_t p{};
        rib_path_mutable_create(db_, &p);
        uint8_t nh[16];
        inet_pton(AF_INET6, "fe80::1", nh);
        rib_path_inst_address_afi_set(&p.inst, 2, nh);
        rib_path_inst_ifhandle_set(&p.inst, c.ifh);
        if (c.labels)
            add_labels(&p);
        inet_pton(AF_INET6, c.prefix, head_.prefix);
        head_.prefix_length = c.len;
        route_.route_flags = c.route_flags;
        route_.ext_flags = c.ext_flags;
        // A mark left from an earlier match goes when this one does not.
        route_.priv_flags = RIB_PROUTE_PRIV_SID_BLOCK;
        fib_encap_id_path_key_t k;
        ASSERT_EQ(rib_feid_key_create(db_, &head_, &p.inst, &k), 0u);
        bool srv6 = c.match || (c.route_flags & 0x4);
        EXPECT_EQ(k.key_type, srv6 ? FIB_ENCAP_ID_KEY_SRV6 : FIB_ENCAP_ID_KEY_LABEL);
        EXPECT_EQ((route_.priv_flags & RIB_PROUTE_PRIV_SID_BLOCK) != 0, c.match);
        rib_path_mutable_free(db_, &p);
    }
    // Without blocks only the default route matches nothing either.
    rib_feid_sid_block_t zero{};
    rib_feid_sid_block_set(1, &zero);
    rib_feid_sid_block_set(2, &zero);
    inet_pton(AF_INET6, "::", head_.prefix);
    head_.prefix_length = 0;
    route_.route_flags = 0;
    route_.ext_flags = 0x400;
    EXPECT_EQ(key().key_type, FIB_ENCAP_ID_KEY_LABEL);
    EXPECT_EQ(route_.priv_flags & RIB_PROUTE_PRIV_SID_BLOCK, 0);
    route_.ext_flags = 0;
    route_.priv_flags = 0;
}

// The SID manager gives each operating mode the block of its first locator
// of that format (micro-segment: the 32-bit block; base: the locator), and
// a zero block when the last one goes.
TEST_F(RibFeid, SidManagerLocatorsGiveTheSidBlocks)
{
    open(true);
    rib_db_release(db_, "test");
    db_ = nullptr;
    sidmgr_server_reset();
    auto locator = [](const char *name, const char *pfx, uint32_t len, uint32_t fmt, bool create) {
        sidmgr_locator_action a{};
        snprintf(a.name, sizeof a.name, "%s", name);
        inet_pton(AF_INET6, pfx, a.prefix);
        a.prefix_len = len;
        a.create = create ? 1 : 0;
        a.arg = fmt;
        return sidmgr_locator_action_apply(&a);
    };
    auto block = [](uint32_t mode) {
        rib_feid_sid_block_t b{};
        EXPECT_TRUE(rib_feid_sid_block_get(mode, &b));
        char text[64] = "";
        inet_ntop(AF_INET6, b.prefix, text, sizeof text);
        return std::string(text) + "/" + std::to_string(b.len);
    };
    struct {
        const char *name, *pfx;
        uint32_t len, fmt;
        bool create;
        const char *base, *usid;
    } steps[] = {
        {"u1", "fccc:cc00:1::", 48, SIDMGR_FMT_USID, true, "::/0", "fccc:cc00::/32"},
        {"b1", "2001:db8:5::", 64, SIDMGR_FMT_BASE, true, "2001:db8:5::/64", "fccc:cc00::/32"},
        {"u2", "fccc:dd00:2::", 48, SIDMGR_FMT_USID, true, "2001:db8:5::/64", "fccc:cc00::/32"},
        {"u1", "fccc:cc00:1::", 48, SIDMGR_FMT_USID, false, "2001:db8:5::/64", "fccc:dd00::/32"},
        {"u2", "fccc:dd00:2::", 48, SIDMGR_FMT_USID, false, "2001:db8:5::/64", "::/0"},
        {"b1", "2001:db8:5::", 64, SIDMGR_FMT_BASE, false, "::/0", "::/0"},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(std::string(st.create ? "add " : "remove ") + st.name);
        ASSERT_EQ(locator(st.name, st.pfx, st.len, st.fmt, st.create), 0u);
        EXPECT_EQ(block(1), st.base);
        EXPECT_EQ(block(2), st.usid);
        EXPECT_EQ(block(0), "::/0");
    }
    sidmgr_server_reset();
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
}
// Forwarding learns a removed locator from a delete queued once on the
// table's SRv6 change queue: not again at a later change of other
// locators or of the SRv6 setting, and no more once the name is back.
TEST_F(RibFeid, SidManagerQueuesARemovedLocatorsDeleteOnce)
{
    open(true);
    // The manager takes the table itself; the test reads its queue between
    // the steps, with nothing else running.
    rib_db_t *db = db_;
    rib_db_release(db_, "test");
    db_ = nullptr;
    sidmgr_server_reset();
    auto locator = [](const char *name, const char *pfx, bool create) {
        sidmgr_locator_action a{};
        snprintf(a.name, sizeof a.name, "%s", name);
        inet_pton(AF_INET6, pfx, a.prefix);
        a.prefix_len = 48;
        a.create = create ? 1 : 0;
        a.arg = SIDMGR_FMT_USID;
        return sidmgr_locator_action_apply(&a);
    };
    rib_dtl_queue_t *q = &db->changeq[2];
    auto count = [q](uint16_t kind) {
        int n = 0;
        for (rib_dtl_link_t *l = q->head; l; l = l->next)
            n += rib_dtl_kind(l) == kind;
        return n;
    };
    ASSERT_EQ(locator("q1", "fccc:cc00:1::", true), 0u);
    ASSERT_EQ(locator("q2", "fccc:cc00:2::", true), 0u);
    const int adds = count(RIB_DTL_SRV6_LOCATOR), dels = count(RIB_DTL_SRV6_LOCATOR_DEL);
    ASSERT_EQ(locator("q1", "fccc:cc00:1::", false), 0u);
    EXPECT_EQ(count(RIB_DTL_SRV6_LOCATOR), adds - 1);
    EXPECT_EQ(count(RIB_DTL_SRV6_LOCATOR_DEL), dels + 1);
    // The delete is where it was queued: later changes queue only what
    // changed, behind it.
    rib_dtl_link_t *del = q->tail;
    ASSERT_EQ(rib_dtl_kind(del), RIB_DTL_SRV6_LOCATOR_DEL);
    ASSERT_EQ(locator("q3", "fccc:cc00:3::", true), 0u);
    ASSERT_EQ(sidmgr_srv6_cfg_set(true), 0u);
    EXPECT_NE(q->tail, del);
    EXPECT_EQ(rib_dtl_kind(q->tail), RIB_DTL_SRV6_LOCATOR);
    EXPECT_EQ(count(RIB_DTL_SRV6_LOCATOR_DEL), dels + 1);
    // Its name again: the same link is an add.
    ASSERT_EQ(locator("q1", "fccc:cc00:1::", true), 0u);
    EXPECT_EQ(rib_dtl_kind(del), RIB_DTL_SRV6_LOCATOR);
    EXPECT_EQ(count(RIB_DTL_SRV6_LOCATOR_DEL), dels);
    EXPECT_EQ(count(RIB_DTL_SRV6_LOCATOR), adds + 1);
    for (const char *n : {"q1", "q2", "q3"})
        EXPECT_EQ(locator(n, "::", false), 0u);
    EXPECT_EQ(count(RIB_DTL_SRV6_LOCATOR_DEL), dels + 3);
    sidmgr_server_reset();
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
}
// While the collection sweep on this thread holds the default table, the
// SID manager's work uses it as it is rather than taking it again.
TEST_F(RibFeid, SidManagerWorksOnTheTableTheSweepHolds)
{
    open(true);
    sidmgr_server_reset();
    sidmgr_set_locked(db_);
    EXPECT_EQ(sidmgr_locked_db(), db_);
    EXPECT_EQ(sidmgr_srv6_cfg_set(true), 0u);
    EXPECT_TRUE(sidmgr_srv6_cfg_get());
    sidmgr_reset_locked();
    EXPECT_EQ(sidmgr_locked_db(), nullptr);
    // Another thread takes the table itself, once this one lets it go.
    rib_db_release(db_, "test");
    std::thread other([] { EXPECT_EQ(sidmgr_srv6_cfg_set(false), 0u); });
    other.join();
    EXPECT_FALSE(sidmgr_srv6_cfg_get());
    sidmgr_server_reset();
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
}
// A client that closes gives its routes' ids back to the service: at once
// without a purge time, when the purge time runs out with one (its routes
// stale and still holding their ids until then).
TEST_F(RibFeid, ClosingClientsRoutesGiveTheirIdsBack)
{
    open(true);
    rib_db_release(db_, "test");
    db_ = nullptr;
    for (uint32_t purge : {0u, 30u}) {
        SCOPED_TRACE(purge);
        rib_client_t *c = rib_client_create(0);
        rib_client_id_t id = 0;
        ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
        rib_client_count_inc(c, 0);
        int fwd = 0;
        zumet err = 0;
        uint16_t pid = rib_protocol_register_int(kTable, "static", "", 1, 0, purge, 0x100, c, &fwd, &err);
        ASSERT_EQ(err, 0u);
        rib_client_proto_t *cp = rib_client_proto_find(c, kTable, pid);
        ASSERT_NE(cp, nullptr);
        rib_client_release(c, "test");

        rib_db_t *db = nullptr;
        ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        rib_proto_t *proto = nullptr;
        ASSERT_EQ(rib_proto_lookup(&db->protos, pid, &proto), 0u);
        for (const char *p : {"2001:db8:1::", "2001:db8:2::"}) {
            uint8_t pfx[16];
            inet_pton(AF_INET6, p, pfx);
            rib_server_route_mod_args a;
            rib_server_route_mod_args_init(&a, pfx, 64);
            a.route.present = true;
            a.route.distance = 1;
            inet_pton(AF_INET6, "fe80::1", a.path.path.nh);
            a.path.path.ifh = 0x40;
            ASSERT_GE(rib_server_route_add(db, proto, id, cp, &a, nullptr, nullptr, nullptr, &err), 0);
            rib_route_head_t *h = rib_server_db_lookup_exact_head(db, pfx, 64);
            ASSERT_NE(h, nullptr);
            std::vector<uint8_t> mem(8192);
            fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 2);
            uint16_t entries = 0;
            EXPECT_EQ(rib_server_redist_pack_fib_route(b, nullptr, h, nullptr, nullptr, 0, db, &entries, false, true), 1);
            fib_upd_msg_encode_buffer_free(b);
        }
        rib_db_release(db, "test");
        // Prefix, path and path-list ids of both routes.
        EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), 6u);

        ASSERT_EQ(rib_server_close_client(id), 0u);
        if (purge) {
            EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), 6u);
            rib_server_client_proto_purge_timeout_handler((uint64_t)id << 48 | (uint64_t)pid << 32 | kTable);
        }
        EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), 0u);
        rib_client_gc();
        while (rib_grid_list_t *l = rib_grid_collection_item_dequeue())
            rib_grid_collection_item_free(l);
    }
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
}
}  // namespace
