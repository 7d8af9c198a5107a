// Batch messages from the wire, through the whole handler and route
// database. The first byte picks the family (odd: IPv4), the rest is the
// message of a client of that family's server that registered "static",
// "bgp" and "local-iid" (whose routes ask the IID manager for IIDs) in the
// default table.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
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
#include "rib_pathlist_shared.h"
#include "rib_proto_reg.h"
#include "rib_server_iid_rw.h"
#include "rib_timer.h"

namespace {
constexpr uint32_t k_tables[] = {0xE0800000u, 0xE0000000u};  // IPv6, IPv4
// The IPv6 server also holds the IID table, made at its start.
constexpr uint32_t k_kept[] = {k_tables[0], k_tables[1], RIB_IID_TABLEID};
// The client of each family's server (1: IPv4); an input is served by one,
// which is closed after it as a channel's close closes it, and connected
// again.
rib_client_id_t g_ids[2];
rib_fuzz::table_state g_clean[2];
uint32_t g_clean_clients;
// Inputs replayed one after another on what the ones before left, with no
// reset: a sequence that builds a state up (a test names it).
bool g_no_reset;

// The client's own set in its family's default table.
void connect(int f)
{
    g_ids[f] = rib_fuzz::connect_client();
    rib_client_t *c = nullptr;
    if (rib_client_lookup(g_ids[f], 1, &c, "fuzz") != 0)
        __builtin_trap();
    const uint32_t was = rib_db_afi();
    rib_db_set_afi(f ? 1 : 2);
    int fwd;
    zumet err;
    rib_protocol_register_int(k_tables[f], "static", "", 1, 0, 0, 0, c, &fwd, &err);
    // bgp stores opaque data of every type.
    rib_protocol_register_int(k_tables[f], "bgp", "", 20, 0, 0, 0xfff87f, c, &fwd, &err);
    rib_protocol_register_int(k_tables[f], "local-iid", "", 1, 0, 0, 0, c, &fwd, &err);
    rib_db_set_afi(was);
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
    for (uint32_t table : k_tables)
        rib_server_create_db(table, table == 0xE0000000u ? 1 : 2, 1, 0, "default", "default", 0, 1, 1);
    rib_server_create_db(RIB_IID_TABLEID, 2, 1, 0, "**iid", "default", 0, 1, 1);
    for (int f = 0; f < 2; f++)
        connect(f);
    for (int i = 0; i < 2; i++)
        g_clean[i] = rib_fuzz::state_of(k_tables[i]);
    g_clean_clients = rib_client_count();
    const char *keep = getenv("RIB_BATCH_FUZZ_NO_RESET");
    g_no_reset = keep && strcmp(keep, "1") == 0;
    return true;
}

// A path list a batch saved is freed by the next batch's sweep.
void sweep_saved_lists(uint32_t tableid)
{
    rib_db_t *db = nullptr;
    if (rib_db_lookup(tableid, &db, 1, "fuzz") != 0)
        return;
    rib_pathlist_shared_db_sweep_del_list(db);
    rib_db_release(db, "fuzz");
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
    const int f = data[0] & 1;
    rib_db_set_afi(f ? 1 : 2);
    uint32_t len = 0;
    // The server of that family knows only that family's tables.
    rib_db_set_own_family_only(true);
    int st = rib_batch_process(g_ids[f], data + 1, size - 1, reply.data(), &len);
    rib_db_set_own_family_only(false);
    if (st == 0) {
        uint32_t hdr = (uint32_t)reply[0] << 24 | (uint32_t)reply[1] << 16 | (uint32_t)reply[2] << 8 | reply[3];
        if (len < 48 || len > RIB_BATCH_REPLY_MAX || hdr != len)
            __builtin_trap();
    }
    if (g_no_reset)
        return 0;
    // Whatever the input registered, changed or stored goes with the client.
    std::vector<rib_client_id_t> closed{g_ids[f]};
    rib_fuzz::close_client(g_ids[f], f ? 1 : 2);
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
    rib_fuzz::drop_tables(k_kept, 3);
    rib_fuzz::run_collectors(RIB_IID_TABLEID, 2);
    // The tables as they were before the first input: a reset that missed
    // something would let this input change the next one's result.
    for (int i = 0; i < 2; i++) {
        sweep_saved_lists(k_tables[i]);
        rib_fuzz::run_collectors(k_tables[i], i == 1 ? 1 : 2);
    }
    rib_fuzz::free_closed_clients(closed);
    connect(f);
    for (int i = 0; i < 2; i++)
        rib_fuzz::check_clean(k_tables[i], g_clean[i]);
    rib_fuzz::check_clients_clean(g_clean_clients);
    return 0;
}
