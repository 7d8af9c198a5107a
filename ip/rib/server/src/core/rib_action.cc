// Data-store actions of the server: clear, NHID accounting and the
// collection trigger.
#include "rib_action.h"
#include "rib_core_hooks.h"

#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "plat_root.h"
#include "rib_clear.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_gc.h"
#include "rib_msgcat.h"

namespace {
// Serves the server's data-store actions under a main root and an optional standby root.
// Registering binds a connection per root and installs one set handler, which passes path and
// value to rib_action_set; that function picks the action by path and checks type and length
// before acting. A binding pairs a connection with its registration, and a null connection means
// it is not in use. The bindings change under the mutex, while the feature mask is atomic and is
// read without it.
struct rib_action_binding {
    dravo_conn_t conn = nullptr;
    dravo_reg_t reg = 0;
};
std::mutex g_action_mu;
rib_action_binding g_action_main, g_action_stdby;
std::atomic<uint32_t> g_nhid_features{0};

// Signed and unsigned items are both taken bit for bit, so a signed -1 arrives as 4294967295 and
// it is left to the caller to check the range. The copy avoids reading the data through a pointer
// that may not be aligned.
bool action_u32(int32_t type, const void *data, uint32_t len, uint32_t *out)
{
    if (!data || len != 4 || (type != DRAVO_ITEM_DATATYPE_UINT32 && type != DRAVO_ITEM_DATATYPE_INT32))
        return false;
    memcpy(out, data, 4);
    return true;
}

// The terminator must lie within the 33 bytes, otherwise later string use would run past the
// field. The output must hold all 33 bytes, since the whole field is copied.
bool action_name(const uint8_t *p, char *out)
{
    if (!memchr(p, 0, 33))
        return false;
    memcpy(out, p, 33);
    return true;
}

// Unpacks fixed offsets: sub-family at 0, flags at 4, names at 8 and 41, family at 74, prefix at
// 78 and length at 94, which makes 95 bytes. The exact length test is what keeps these reads
// inside the data.
zumet action_clear(int32_t type, const void *data, uint32_t len)
{
    if (!data || len != RIB_ACTION_CLEAR_ORDER_LEN || type != DRAVO_ITEM_DATATYPE_RAW)
        return RIB_ERR_INVALID_ARG;
    const auto *p = static_cast<const uint8_t *>(data);
    rib_clear_order o{};
    memcpy(&o.safi, p, 4);
    memcpy(&o.flags, p + 4, 4);
    if (!action_name(p + 8, o.vrf_name) || !action_name(p + 41, o.table_name))
        return RIB_ERR_INVALID_ARG;
    memcpy(o.prefix_af, p + 74, 4);
    memcpy(o.prefix, p + 78, 16);
    o.prefix_len = p[94];
    return rib_clear_set(&o);
}

zumet action_edm_set(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    if (!info || !info->path)
        return RIB_ERR_INVALID_ARG;
    return rib_action_set(info->path, info->in_type, info->in_data, info->in_len);
}

zumet action_bind(event_mgr *evm, const char *root, rib_action_binding *b)
{
    zumet rc = dravo_bind(&b->conn, root, DRAVO_BIND_OPTION_OPER);
    if (rc != 0) {
        b->conn = nullptr;
        return rc;
    }
    dravo_edm_fns_t *fns = nullptr;
    rc = dravo_edm_fns_init(&fns);
    if (rc == 0)
        rc = dravo_edm_fns_set_init(fns, action_edm_set);
    if (rc == 0)
        rc = dravo_register_edm2(b->conn, "", fns, evm, nullptr, 0, &b->reg);
    // The function table is freed whether or not the registration worked, so it must not be used
    // after this point.
    dravo_edm_fns_free(fns);
    if (rc != 0) {
        dravo_unbind(b->conn);
        *b = rib_action_binding{};
    }
    return rc;
}

// Unregisters while the connection is still bound, then resets the binding, so a repeated call
// returns at the first test.
void action_unbind(rib_action_binding *b)
{
    if (!b->conn)
        return;
    if (b->reg)
        dravo_edm_unregister(b->conn, b->reg);
    dravo_unbind(b->conn);
    *b = rib_action_binding{};
}
}  // namespace

zumet rib_action_set(const char *path, int32_t type, const void *data, uint32_t len)
{
    uint32_t v = 0;
    if (strcmp(path, "clear") == 0)
        return action_clear(type, data, len);
    // Features 1 and 2 are switched in every table's next hops; 0 (the
    // ordinary ids) is always on and 3 (statistics ids, made per request)
    // has no switch of its own.
    if (strcmp(path, "test/accounting_intf/set") == 0) {
        if (!action_u32(type, data, len, &v) || v >= 3)
            return RIB_ERR_INVALID_ARG;
        // The switch runs before the bit is recorded, so a refused feature does not show in the
        // mask. Setting feature 2 turns a mask of 1 into 5; unsetting it gives 1 again.
        if ((v == 1 || v == 2) && rib_core_hooks.nhid_feature_switch)
            if (zumet rc = rib_core_hooks.nhid_feature_switch(v, true); rc != 0)
                return rc;
        g_nhid_features.fetch_or(1u << v);
        return 0;
    }
    if (strcmp(path, "test/accounting_intf/unset") == 0) {
        if (!action_u32(type, data, len, &v) || v >= 4)
            return RIB_ERR_INVALID_ARG;
        if ((v == 1 || v == 2) && rib_core_hooks.nhid_feature_switch)
            if (zumet rc = rib_core_hooks.nhid_feature_switch(v, false); rc != 0)
                return rc;
        g_nhid_features.fetch_and(~(1u << v));
        return 0;
    }
    if (strcmp(path, "test/gc/trigger") == 0) {
        if (!action_u32(type, data, len, &v))
            return RIB_ERR_INVALID_ARG;
        return rib_server_gc_trigger(v);
    }
    return DRAVO_ERR_NOT_FOUND;
}

uint32_t rib_nhid_accounting_features() { return g_nhid_features.load(); }

zumet rib_server_action_register(event_mgr *evm, const char *root, const char *stdby_root)
{
    char lib[512];
    // Gives up only when the library path can be built and the file is not readable. If the path
    // cannot be built, the bind below is left to decide.
    if (plat_path(DRAVO_LIB_PATH, lib, sizeof lib) == 0 && access(lib, R_OK) != 0)
        return DRAVO_ERR_LIB_ABSENT;
    std::lock_guard<std::mutex> g(g_action_mu);
    zumet rc = action_bind(evm, root, &g_action_main);
    if (rc == 0 && stdby_root) {
        rc = action_bind(evm, stdby_root, &g_action_stdby);
        // Half registered is not registered: the caller sees the failure.
        if (rc != 0)
            action_unbind(&g_action_main);
    }
    return rc;
}

zumet rib_action_init(event_mgr *evm, const char *root, const char *stdby_root)
{
    return rib_server_action_register(evm, root, stdby_root);
}

// Only the standby binding goes; the main root keeps serving actions.
void rib_server_action_unregister()
{
    std::lock_guard<std::mutex> g(g_action_mu);
    action_unbind(&g_action_stdby);
}

void rib_action_standby_shutdown() { rib_server_action_unregister(); }
