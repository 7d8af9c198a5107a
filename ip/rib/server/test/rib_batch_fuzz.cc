// Batch messages from the wire, through the whole handler and route
// database. The first byte picks the family (odd: IPv4), the rest is the
// message of a client that registered "static", "bgp" and "local-iid"
// (whose routes ask the IID manager for IIDs) in the default table.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "fuzz_flags.h"
#include "event_mgr.h"
#include "iidmgr_cfg.h"
#include "iidmgr_db.h"
#include "rib_batch.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_fuzz_tables.h"
#include "rib_gc.h"
#include "rib_pathlist_shared.h"
#include "rib_proto_reg.h"
#include "rib_route_ops.h"
#include "rib_server_iid_rw.h"
#include "rib_timer.h"

namespace {
rib_client_id_t g_id;
constexpr uint32_t k_tables[] = {0xE0800000u, 0xE0000000u};
rib_fuzz::table_state g_clean[2];

// The client's registrations; an input may unregister one, and the reset
// registers it again.
void register_protocols()
{
    rib_client_t *c = nullptr;
    if (rib_client_lookup(g_id, 1, &c, "fuzz") != 0)
        __builtin_trap();
    for (uint32_t table : k_tables) {
        int fwd, existed;
        zumet err;
        rib_protocol_register_int(table, "static", "", 1, 0, 0, 0, c, &fwd, &existed, &err);
        // bgp stores opaque data of every type.
        rib_protocol_register_int(table, "bgp", "", 20, 0, 0, 0xfff87f, c, &fwd, &existed, &err);
        rib_protocol_register_int(table, "local-iid", "", 1, 0, 0, 0, c, &fwd, &existed, &err);
    }
    rib_client_release(c, "fuzz");
}

bool setup()
{
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    rib_timer_tree_init(evm);
    rib_client_collection_init(nullptr);
    rib_db_collection_init();
    iidmgr_db_init();
    rib_server_iid_db_hooks_install();
    rib_client_t *c = rib_client_create(0);
    rib_client_create_element(&g_id, c, 0);
    rib_client_count_inc(c, 0);
    rib_client_release(c, "fuzz");
    for (uint32_t table : k_tables)
        rib_server_create_db(table, table == 0xE0000000u ? 1 : 2, 1, 0, "default", "default", 0, 1, 1);
    register_protocols();
    for (int i = 0; i < 2; i++)
        g_clean[i] = rib_fuzz::state_of(k_tables[i]);
    return true;
}

// Each table is cleaned as its own family's server would (addresses and
// lengths read by that family); a table an input named is taken as IPv6.
int clear_table(rib_db_t *db, void *)
{
    const uint32_t was = rib_db_afi();
    rib_db_set_afi(db->tableid == k_tables[1] ? 1 : 2);
    for (uint16_t p = 0; p < 4; p++) {
        rib_server_delete_client_proto_routes(db, p, g_id);
        rib_server_gc_sweep_client_opaques(&db->opaque_db, p, g_id, RIB_OPAQUE_ALL_TYPES, 0, 0, 0);
        rib_proto_t *proto = nullptr;
        if (rib_proto_lookup(&db->protos, p, &proto) == 0)
            rib_server_gc_sweep_client_proto_data(db, proto, g_id, 0);  // labels, RPF lists, IID holds
    }
    rib_gc_opaque_heads(&db->opaque_db);
    rib_pathlist_shared_db_sweep_del_list(db);
    rib_db_set_afi(was);
    return 0;
}
}  // namespace

// The server keeps a few blocks from one batch to the next (a path list
// it saved is freed by a later batch), so an input's allocations and frees
// seldom balance and the leak check after an input (a scan of the whole
// heap, a third of the run) came nearly every input. Without it the check
// at exit still reports a leak and fails the run, with the stacks but not
// the input; a -detect_leaks flag given on the command line wins.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tessa_fuzz::default_flags(argc, argv, {"-detect_leaks=0", tessa_fuzz::kNoEntropic});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = setup();
    static std::vector<uint8_t> reply(RIB_BATCH_REPLY_MAX);
    (void)ready;
    if (size < 1)
        return 0;
    rib_db_set_afi(data[0] & 1 ? 1 : 2);
    uint32_t len = 0;
    // The server of that family knows only that family's tables.
    rib_db_set_own_family_only(true);
    int st = rib_batch_process(g_id, data + 1, size - 1, reply.data(), &len);
    rib_db_set_own_family_only(false);
    if (st == 0) {
        uint32_t hdr = (uint32_t)reply[0] << 24 | (uint32_t)reply[1] << 16 | (uint32_t)reply[2] << 8 | reply[3];
        if (len < 48 || len > RIB_BATCH_REPLY_MAX || hdr != len)
            __builtin_trap();
    }
    rib_db_walk_all(clear_table, nullptr, 1, "fuzz");
    // Released IIDs wait out their hold time as zombies: gone at once here,
    // swept as the hold timer sweeps them, with the tables their links are
    // on held (a zombie whose tables are not held is not ready). One left
    // would be swept again after every later input.
    rib_server_iid_tables_get();
    iidmgr_db_lock();
    iidmgr_sweep_zombies(1);
    const uint32_t zombies = iidmgr_zombie_count();
    iidmgr_db_unlock();
    rib_server_iid_tables_release();
    if (zombies != 0) {
        fprintf(stderr, "%u released IIDs still zombies after the sweep\n", zombies);
        __builtin_trap();
    }
    // Tables the input named (forward references) go again, so long runs
    // keep a bounded collection.
    rib_fuzz::drop_tables(k_tables, 2);
    // The tables as they were before the first input: a reset that missed
    // something would let this input change the next one's result.
    bool unregistered = false;
    for (int i = 0; i < 2; i++) {
        rib_fuzz::run_collectors(k_tables[i], i == 1 ? 1 : 2);
        unregistered = unregistered || rib_fuzz::state_of(k_tables[i]).protos != g_clean[i].protos;
    }
    if (unregistered)
        register_protocols();
    for (int i = 0; i < 2; i++)
        rib_fuzz::check_clean(k_tables[i], g_clean[i]);
    return 0;
}
