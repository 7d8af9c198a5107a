// Show-data requests against loaded tables: an input is a request kind
// byte (0 get, 1 list, 2 datalist; bit 2 picks the IPv4 family), a count
// byte, then a path and an optional start name separated by a zero byte.
// The path goes through the show schema to its handler as the data store
// hands it over; every reply is freed. The tables hold routes of three
// protocol instances and opaques of three types.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "backend.h"
#include "bag.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "event_mgr.h"
#include "fuzz_flags.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_opaque_db.h"
#include "rib_proto.h"
#include "rib_route_ops.h"
#include "rib_server_edm.h"
#include "rib_timer.h"

namespace {
constexpr uint32_t k_tables[] = {0xE0800000u, 0xE0000000u};

void load(uint32_t table, uint32_t afi)
{
    rib_db_set_afi(afi);
    rib_db_t *db = nullptr;
    if (rib_db_lookup(table, &db, 1, "fuzz") != 0)
        return;
    const char *names[][2] = {{"static", ""}, {"bgp", "100"}, {"bgp", "200"}};
    for (const auto &n : names) {
        rib_protoid_td id = rib_proto_create(&db->protos, n[0], n[1], table);
        rib_proto_t *p = nullptr;
        if (rib_proto_lookup(&db->protos, id, &p) != 0)
            continue;
        for (int i = 0; i < 40; i++) {
            uint8_t pfx[16] = {};
            uint8_t len;
            if (afi == 1)
                pfx[0] = 10, pfx[1] = (uint8_t)id, pfx[2] = (uint8_t)i, len = 24;
            else
                pfx[0] = 0x20, pfx[1] = 0x01, pfx[5] = (uint8_t)id, pfx[7] = (uint8_t)i, len = 64;
            rib_server_route_mod_args a;
            rib_server_route_mod_args_init(&a, pfx, len);
            a.route.present = true;
            a.route.distance = 1 + id;
            a.path.path.nh[0] = afi == 1 ? 192 : 0xfe;
            a.path.path.nh[afi == 1 ? 3 : 15] = (uint8_t)(i + 1);
            a.path.path.metric = (uint32_t)i;
            a.path.path.ifh = (uint32_t)i;
            rib_client_proto_t cp{};
            cp.distance = 1;
            cp.reg_flags = 0x100;
            rib_server_route_history h{};
            zumet err = 0;
            rib_server_route_add(db, p, 1, &cp, &a, &h, nullptr, nullptr, &err);
        }
    }
    // Opaques of three types, one with a second client's data and one
    // explicitly deleted.
    for (uint32_t type : {1u, 18u, 21u}) {
        for (uint8_t i = 0; i < 8; i++) {
            const uint8_t key[3] = {'k', (uint8_t)type, i};
            const uint8_t data[2] = {'d', i};
            zumet err = 0;
            rib_opaque_add(&db->opaque_db, nullptr, 1, nullptr, type, sizeof key, key, 0, 1, i % 2 ? sizeof data : 0,
                           data, &err, i == 7);
            if (i == 3)
                rib_opaque_add(&db->opaque_db, nullptr, 2, nullptr, type, sizeof key, key, 1, 2, sizeof data, data,
                               &err, 0);
        }
    }
    rib_db_release(db, "fuzz");
}

bool setup()
{
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    rib_timer_tree_init(evm);
    rib_client_collection_init(nullptr);
    rib_db_collection_init();
    rib_client_t *c = rib_client_create(0);
    rib_client_id_t id;
    rib_client_create_element(&id, c, 0);
    rib_client_release(c, "fuzz");
    rib_server_create_db(k_tables[0], 2, 1, 0, "default", "default", 0, 1, 1);
    rib_server_create_db(k_tables[1], 1, 1, 0, "default", "default", 0, 1, 1);
    load(k_tables[0], 2);
    load(k_tables[1], 1);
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
    if (size < 2)
        return 0;
    const uint8_t kind = data[0] & 3;
    rib_db_set_afi(data[0] & 4 ? 1 : 2);
    const std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
    const size_t z = rest.find('\0');
    const std::string path = rest.substr(0, z);
    const std::string start = z == std::string::npos ? std::string() : rest.substr(z + 1);
    if (start.find('\0') != std::string::npos)
        return 0;
    dravo_edm_info_t info{};
    info.path = path.c_str();
    info.count = data[1];
    info.start = start.empty() ? nullptr : start.c_str();
    const backend_schema_t *s = rib_edm_show_schema();
    zumet rc = kind == 0 ? backend_edm_get(s, &info) : kind == 1 ? backend_edm_list(s, &info)
                                                                   : backend_edm_datalist(s, &info);
    if (rc == 0 && kind == 0) {
        free(info.data);
    } else if (info.list) {
        if (rc != 0)
            __builtin_trap();  // a failed list hands nothing over
        uint32_t n = dravo_edm_list_count(info.list);
        if (n > 100)
            __builtin_trap();  // a page holds at most 100 entries
        kind == 1 ? dravo_edm_list_free(info.list) : dravo_edm_datalist_free(info.list);
    }
    return 0;
}
