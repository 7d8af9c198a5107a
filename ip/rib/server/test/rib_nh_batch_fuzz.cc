// Next-hop batch messages from the wire, through the whole handler, the
// tracking database and the route database. The first byte picks the
// family (odd: IPv4), the rest is the message of a client whose table holds
// one covering route.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "event_mgr.h"
#include "fuzz_flags.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_proto.h"
#include "rib_proto_reg.h"
#include "rib_route_ops.h"
#include "rib_server_nh_batch.h"
#include "rib_server_nh_reg.h"
#include "rib_timer.h"

namespace {
rib_client_id_t g_id;

bool setup()
{
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    rib_timer_tree_init(evm);
    rib_client_collection_init(nullptr);
    rib_db_collection_init();
    rib_client_t *c = rib_client_create(0);
    rib_client_create_element(&g_id, c, 0);
    rib_client_count_inc(c, 0);
    for (uint32_t table : {0xE0800000u, 0xE0000000u}) {
        uint32_t afi = table == 0xE0000000u ? 1 : 2;
        rib_db_set_afi(afi);
        rib_server_create_db(table, afi, 1, 0, "default", "default", 0, 1, 1);
        int fwd;
        zumet err;
        rib_protocol_register_int(table, "static", "", 1, 0, 0, 0, c, &fwd, &err);
        rib_db_t *db;
        rib_db_lookup(table, &db, 1, "fuzz");
        rib_proto_t *proto = nullptr;
        rib_proto_lookup(&db->protos, rib_proto_find_index(&db->protos, "static", ""), &proto);
        // 2001:db8::/32 or 10.0.0.0/8 through interface 5.
        uint8_t p[16] = {};
        afi == 1 ? (void)(p[0] = 10) : (void)(p[0] = 0x20, p[1] = 0x01, p[2] = 0x0d, p[3] = 0xb8);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, p, afi == 1 ? 8 : 32);
        a.route.present = true;
        a.route.distance = 1;
        a.path.path.ifh = 5;
        rib_client_proto_t cp{};
        cp.reg_flags = 0x100;
        if (proto)
            rib_server_route_add(db, proto, g_id, &cp, &a, nullptr, nullptr, nullptr, &err);
        rib_db_release(db, "fuzz");
    }
    rib_client_release(c, "fuzz");
    return true;
}
}  // namespace

// Tables kept from input to input: without the entropic schedule (see
// fuzz_flags.h).
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tessa_fuzz::default_flags(argc, argv, {tessa_fuzz::kNoEntropic});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = setup();
    (void)ready;
    if (size < 1)
        return 0;
    rib_db_set_afi(data[0] & 1 ? 1 : 2);
    std::vector<uint8_t> reply;
    rib_server_nh_batch_process(g_id, data + 1, size - 1, &reply);
    // A record answers only a synchronous registration: never more than a
    // full one.
    if (reply.size() > 65536)
        __builtin_trap();
    rib_client_t *c = nullptr;
    if (rib_client_lookup(g_id, 1, &c, "fuzz") == 0) {
        rib_nh_notify_unregister_all_dbs(c);
        rib_client_release(c, "fuzz");
    }
    // Tables the input named (forward references) go again, so long runs
    // keep a bounded collection.
    std::vector<uint32_t> extra;
    rib_db_walk_all_tableids(
        [](uint32_t id, void *arg) {
            if (id != 0xE0800000u && id != 0xE0000000u)
                static_cast<std::vector<uint32_t> *>(arg)->push_back(id);
            return 0;
        },
        &extra, "fuzz");
    for (uint32_t id : extra)
        rib_db_delete_element(id);
    return 0;
}
