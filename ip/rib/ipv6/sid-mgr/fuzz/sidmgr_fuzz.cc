// Sequences of the SID manager's outside input against one manager in a
// RIB with its tables: action items (any path, type and bytes; locator
// records), and SID request entries of local SRv6 routes. Each step is an
// opcode byte and its bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "dravo.h"
#include "event_mgr.h"
#include "fuzz_flags.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_proto.h"
#include "rib_proto_reg.h"
#include "rib_timer.h"
#include "sidmgr_server.h"

namespace {
// Drives the SID manager with steps read from one byte string. The RIB, its client and its
// protocol are made once and kept for the life of the process; g_id and g_pid carry them from
// setup to sid_request. The steps share one reader, so the bytes one step takes shift what the
// next one sees. State builds up over the steps of an input and is taken down after the loop:
// first the locators by their normal removal, then the manager's own reset.
constexpr uint32_t k_table = 0xE0800000u;
rib_client_id_t g_id;
uint16_t g_pid;

bool setup()
{
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    rib_timer_tree_init(evm);
    rib_client_collection_init(nullptr);
    rib_db_collection_init();
    // The manager works only when the address family is 2; with another value locator actions are
    // refused and SID requests are answered invalid.
    rib_db_set_afi(2);
    rib_client_internal_client_create();
    rib_client_t *c = rib_client_create(0);
    rib_client_create_element(&g_id, c, 0);
    rib_client_count_inc(c, 0);
    // This is the table the manager puts locator routes in. A locator whose route is not installed
    // refuses SID requests.
    rib_server_create_db(k_table, 2, 1, 0, "default", "default", 0, 1, 1);
    int fwd;
    zumet err;
    g_pid = rib_protocol_register_int(k_table, "local-srv6", "fuzz", 1, 0, 0, 0, c, &fwd, &err);
    rib_client_release(c, "fuzz");
    return true;
}

struct reader {
    const uint8_t *p;
    size_t n;
    // The next k bytes, zero-filled past the end.
    void take(void *out, size_t k)
    {
        // Only the bytes that exist are consumed: with 3 left and k at 8, out gets 3 bytes of
        // input and 5 zeros, and n becomes 0.
        size_t m = k < n ? k : n;
        memset(out, 0, k);
        memcpy(out, p, m);
        p += m;
        n -= m;
    }
    uint8_t byte()
    {
        uint8_t b = 0;
        take(&b, 1);
        return b;
    }
};

void sid_request(reader &r)
{
    uint8_t entry[256];
    r.take(entry, sizeof entry);
    uint16_t npaths = r.byte() & 3;
    rib_client_t *c = nullptr;
    if (rib_client_lookup(g_id, 1, &c, "fuzz") != 0)
        return;
    rib_db_t *db = nullptr;
    if (rib_db_lookup(k_table, &db, 1, "fuzz") == 0) {
        rib_proto_t *proto = nullptr;
        if (rib_proto_lookup(&db->protos, g_pid, &proto) == 0) {
            uint8_t prefix[16] = {}, plen = 128, result[336] = {};
            int state = 0;
            zumet rc = rib_server_route_srv6_sid_handle(db, c, proto, entry, npaths, prefix, &plen, result, &state);
            // A zero return must go with state 0 or 11 and an error with another state; a prefix
            // length over 128 fits no IPv6 address.
            if ((rc == 0) != (state == 0 || state == 11) || plen > 128)
                __builtin_trap();
        }
        rib_db_release(db, "fuzz");
    }
    rib_client_release(c, "fuzz");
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
    reader r{data, size};
    for (int steps = 0; r.n && steps < 64; steps++) {
        uint8_t op = r.byte();
        // The opcode byte also carries a flag: 0x84 is 132, so 0 modulo 6 with the top bit set, a
        // locator step with a shaped record. 0x06 is a locator step too, but its record stays raw.
        switch (op % 6) {
        case 0: {
            sidmgr_locator_action a;
            r.take(&a, sizeof a);
            // Mostly short names, so creates and removes meet.
            if (op & 0x80) {
                snprintf(a.name, sizeof a.name, "L%u", a.name[0] & 3);
                // A micro-SID locator must be 48 bits long, and bits set past the length are
                // refused, hence the clearing of the last ten bytes.
                a.prefix_len = 48;
                a.arg = 2;
                memset(a.prefix + 6, 0, 10);
            }
            sidmgr_action_set(SIDMGR_ACTION_LOCATOR, DRAVO_ITEM_DATATYPE_RAW, &a, sizeof a);
            break;
        }
        case 1: {
            uint32_t v = r.byte() & 1;
            sidmgr_action_set(SIDMGR_ACTION_SRV6, DRAVO_ITEM_DATATYPE_UINT32, &v, sizeof v);
            break;
        }
        case 2:
        case 3: {
            uint32_t v = 0;
            sidmgr_action_set(op % 6 == 2 ? SIDMGR_ACTION_CLEAR_LOC_IDS : SIDMGR_ACTION_CLEAR_STALE,
                              DRAVO_ITEM_DATATYPE_UINT32, &v, sizeof v);
            break;
        }
        case 4:
            sid_request(r);
            break;
        default: {
            char path[33];
            r.take(path, sizeof path - 1);
            path[32] = 0;
            int32_t type = (int32_t)(r.byte() % 8);
            uint8_t len = r.byte();
            uint8_t buf[255];
            r.take(buf, len);
            sidmgr_action_set(path, type, buf, len);
            break;
        }
        }
    }
    // The next input starts with no locator and no SID.
    for (const std::string &name : sidmgr_locator_names()) {
        // A zeroed create field makes this a removal, which also takes the locator's route out of
        // the table; the reset below only empties the manager's own state.
        sidmgr_locator_action a{};
        snprintf(a.name, sizeof a.name, "%s", name.c_str());
        sidmgr_locator_action_apply(&a);
    }
    sidmgr_server_reset();
    return 0;
}
