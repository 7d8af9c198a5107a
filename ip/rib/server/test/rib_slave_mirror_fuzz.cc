// The standby's replay of what it fetched from the active, on arbitrary
// records. Byte 0 picks the family (odd: IPv4); then records of a kind
// byte, a 16-bit big-endian length and that many bytes: kind 0 a route as
// the update stream carries it (decoded and converted to the generic route
// as a fetch hands it to the mirror),
// 1 a protocol-id map entry (the record's bytes as the parser leaves them),
// 2 a table convergence marker (a 32-bit table id), 3 the end of a buffer;
// kind byte 4 exactly: an IID update (the record's bytes, a delete when the
// length is odd) for the IID table, 5 exactly: the same for the family's
// table, which the mirror ignores; 6 exactly: opaque data (protocol id, 16
// bits; type; delete flag; key length; the key, then the data); 7
// exactly: a GRID sync list as the update stream carries it; 8 exactly: an
// NHID encap-id record (its bytes); 9, 10, 11 exactly: an SRv6
// configuration, opcode or static endpoint record (its bytes; the flag the
// length's lowest bit) for the family's table.
// The active's client is closed after each input and taken again, tables
// and protocols go again, and a check then finds the tables as clean as
// before the first.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "fuzz_flags.h"
#include "coprin_iid.h"
#include "coprin_route_generic.h"
#include "coprin_srv6_update.h"
#include "event_mgr.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_fuzz_tables.h"
#include "rib_role.h"
#include "rib_server_feid.h"
#include "rib_server_slave.h"
#include "rib_timer.h"
#include "tarnel/rib_lib_api.h"
#include "tarnel/rib_native.h"

namespace {
rib_client_id_t g_id;
constexpr uint32_t k_tables[] = {0xE0800000u, 0xE0000000u};

rib_fuzz::table_state g_clean[2];
uint32_t g_clean_clients;

// The active's client, as the standby takes it.
void connect()
{
    g_id = rib_fuzz::connect_client();
    rib_client_t *c = nullptr;
    if (rib_client_lookup(g_id, 1, &c, "fuzz") != 0)
        __builtin_trap();
    c->rib_master = 1;
    rib_client_release(c, "fuzz");
}

bool setup()
{
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    rib_timer_tree_init(evm);
    rib_client_collection_init(nullptr);
    rib_db_collection_init();
    rib_server_set_ha_role(2);
    // The encap-id service, ready: GRID records reach it.
    event_mgr_t *feid_evm = event_manager_create(nullptr, 0, 0, 0);
    std::thread([feid_evm] {
        event_context_t ctx = {};
        ctx.evm = feid_evm;
        while (event_block(&ctx) == 0 || errno == EINTR)
            if (ctx.kind != EVENT_KIND_NONE)
                vesk_event_dispatch(&ctx);
    }).detach();
    if (rib_feid_mgr_init(feid_evm, nullptr, nullptr) != 0)
        return false;
    // A service that never comes up fails the run instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!rib_feid_is_init_ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    connect();
    for (uint32_t table : k_tables)
        rib_server_create_db(table, table == 0xE0000000u ? 1 : 2, 1, 0, "default", "default", 0, 1, 1);
    for (int i = 0; i < 2; i++)
        g_clean[i] = rib_fuzz::state_of(k_tables[i]);
    g_clean_clients = rib_client_count();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tessa_fuzz::default_flags(argc, argv, {tessa_fuzz::kNoEntropic});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = setup();
    if (!ready)
        __builtin_trap();
    if (size < 1)
        return 0;
    rib_db_set_afi(data[0] & 1 ? 1 : 2);
    const uint32_t table = k_tables[data[0] & 1];
    rib_client_t *c = nullptr;
    if (rib_client_lookup(g_id, 1, &c, "fuzz") != 0)
        __builtin_trap();
    rib_slave_redist_context_t ctx{nullptr, c};
    // The standby of that family knows only that family's tables.
    rib_db_set_own_family_only(true);
    size_t pos = 1;
    while (pos + 3 <= size) {
        const uint8_t kind = data[pos];
        const size_t len = (size_t)data[pos + 1] << 8 | data[pos + 2];
        pos += 3;
        if (len > size - pos)
            break;
        const uint8_t *rec = data + pos;
        pos += len;
        if (kind == 4 || kind == 5) {
            coprin_iid_update_t u{};
            memcpy(&u, rec, len < sizeof u ? len : sizeof u);
            rib_slave_iid_cb(kind == 4 ? RIB_IID_TABLEID : table, &u, (uint32_t)(len & 1), &ctx);
            continue;
        }
        if (kind == 6) {
            if (len < 5)
                continue;
            rib_opaque_update_t o{};
            memcpy(&o.proto_id, rec, 2);
            o.opaque_value = rec[2];
            const uint32_t klen = rec[4] < len - 5 ? rec[4] : (uint32_t)len - 5;
            o.key_size = klen;
            o.key = klen ? rec + 5 : nullptr;
            o.data_size = (uint32_t)(len - 5 - klen);
            o.data = o.data_size ? rec + 5 + klen : nullptr;
            rib_slave_opaque_cb(table, rec[3] & 1, &o, &ctx);
            continue;
        }
        if (kind == 7) {
            // Zeroed as a fetch gives them (the decoder sets only the
            // fields a key carries); made once, and after each record the
            // entries it may have written are zeroed again.
            static std::vector<fib_encap_id_t> ids(RIB_GRID_MAX_KEYS);
            static std::vector<rib_encap_id_path_key_t> keys(RIB_GRID_MAX_KEYS);
            grid_sync_list l{ids.data(), keys.data(), 0, 0};
            if (len && rib_server_decode_grid_list_update(rec, (uint32_t)len, &l) == 0)
                rib_slave_grid_cb(&l, &ctx, RIB_ITEM_GRID_LIST);
            const size_t used = l.num_keys < RIB_GRID_MAX_KEYS ? l.num_keys : RIB_GRID_MAX_KEYS;
            memset(ids.data(), 0, used * sizeof ids[0]);
            memset(keys.data(), 0, used * sizeof keys[0]);
            continue;
        }
        if (kind == 8) {
            rib_nhid_update_t u{};
            memcpy(&u, rec, len < sizeof u ? len : sizeof u);
            rib_slave_grid_cb(&u, &ctx, RIB_ITEM_NHID_UPDATE);
            continue;
        }
        if (kind == 9) {
            auto cfg = std::make_unique<coprin_srv6_config>();
            memcpy(cfg.get(), rec, len < sizeof *cfg ? len : sizeof *cfg);
            rib_slave_srv6_cfg_cb(table, cfg.get(), &ctx);
            continue;
        }
        if (kind == 10) {
            coprin_srv6_opcode_entry e{};
            memcpy(&e, rec, len < sizeof e ? len : sizeof e);
            rib_slave_srv6_opcode_cb(table, &e, (uint32_t)(len & 1), &ctx);
            continue;
        }
        if (kind == 11) {
            coprin_srv6_static_endpoint_entry e{};
            memcpy(&e, rec, len < sizeof e ? len : sizeof e);
            rib_slave_srv6_static_endpoint_cb(table, &e, (uint32_t)(len & 1), &ctx);
            continue;
        }
        switch (kind & 3) {
        case 0: {
            rib_routetype *r = nullptr;
            if (rib_lib_route_decode(rec, (uint32_t)len, &r) == 0 && r)
                if (coprin_route2 *g = coprin_route_pb_to_generic(r))
                    rib_slave_redist_cb(table, g, &ctx);
            rib_lib_route_release(r);
            break;
        }
        case 1: {
            rib_protoid_map_t m{};
            memcpy(&m, rec, len < sizeof m ? len : sizeof m);
            rib_slave_protoid_cb(table, &m, &ctx);
            break;
        }
        case 2: {
            uint32_t t = table;
            if (len >= 4)
                memcpy(&t, rec, 4);
            rib_slave_table_converge_event(t, &ctx);
            break;
        }
        default:
            rib_slave_buffer_cb(&ctx);
            break;
        }
    }
    // The pulse requires no table still held after a fetch.
    rib_slave_buffer_cb(&ctx);
    rib_db_set_own_family_only(false);
    if (ctx.db)
        __builtin_trap();
    rib_client_release(c, "fuzz");
    // What the input stored goes with the client, closed as the standby
    // closes a channel that went, and taken again.
    std::vector<rib_client_id_t> closed{g_id};
    rib_fuzz::close_client(g_id, data[0] & 1 ? 1 : 2);
    // Tables the input named (forward references) go again.
    rib_fuzz::drop_tables(k_tables, 2);
    for (int i = 0; i < 2; i++)
        rib_fuzz::run_collectors(k_tables[i], i == 1 ? 1 : 2);
    rib_fuzz::free_closed_clients(closed);
    connect();
    for (int i = 0; i < 2; i++)
        rib_fuzz::check_clean(k_tables[i], g_clean[i]);
    rib_fuzz::check_clients_clean(g_clean_clients);
    return 0;
}
