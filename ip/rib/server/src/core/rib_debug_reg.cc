// Debug kinds on the platform's debug flags; lines go to its debug log.
#include "rib_debug_reg.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "plat_debug.h"
#include "rib_core_standin.h"
#include "rib_debug.h"
#include "rib_msgcat.h"

namespace {
debug_flag_t g_flags[RIB_DEBUG_MAX];
pthread_key_t g_pre_key, g_proto_key;

uint32_t value_kinds(int vk)
{
    switch (vk) {
    case 2: return DEBUG_VALUE_BOOL | DEBUG_VALUE_NUMBER;
    case 8: return DEBUG_VALUE_TEXT;
    case 9: return DEBUG_VALUE_BOOL | DEBUG_VALUE_TEXT;
    default: return DEBUG_VALUE_BOOL;
    }
}

int kind_of(debug_handle_t h)
{
    auto *flag = static_cast<debug_flag_t *>(debug_get_app_reference(h));
    if (!flag)
        return -1;
    long i = flag - g_flags;
    return i >= 0 && i < RIB_DEBUG_MAX ? (int)i : -1;
}

// The access list each prefix-filter kind holds (owned; released on change).
void *g_acl[RIB_DEBUG_MAX];
event_mgr_t *g_mgmt_evm;

bool has_prefix_filter(int kind)
{
    return kind == RIB_DEBUG_ROUTING || kind == RIB_DEBUG_NEXTHOP || kind == RIB_DEBUG_LOOKUP ||
           kind == RIB_DEBUG_REDIST || kind == RIB_DEBUG_ENCAPID;
}

void release_acl(int kind)
{
    if (g_acl[kind]) {
        ipv6_acl_release(g_acl[kind]);
        g_acl[kind] = nullptr;
    }
}

void sink(int kind, const void *arg1, uintptr_t arg2, const char *line)
{
    if (kind >= 0 && kind < RIB_DEBUG_MAX)
        buginf(&g_flags[kind], arg1, arg2, "%s", line);
}
}  // namespace

int rib_debug_keys_init()
{
    int rc = pthread_key_create(&g_pre_key, free);
    if (rc != 0) {
        RIB_ERRMSG(main_init, "Debug preamble pthread key", strerror(rc));
        return rc;
    }
    rc = pthread_key_create(&g_proto_key, free);
    if (rc != 0)
        RIB_ERRMSG(main_init, "Debug proto buffer pthread key", strerror(rc));
    return rc;
}

int rib_debug_prefix_filter_match(void *acl, const void *prefix, uintptr_t len)
{
    // Lines written without a prefix are not the filter's to refuse.
    if (!acl || !prefix)
        return 1;
    return ipv6_acl_match_prefix(acl, static_cast<const uint8_t *>(prefix), (unsigned)len) == 1;
}

void rib_debug_change_handler(int type, debug_handle_t h, const debug_item_t *item)
{
    int kind = kind_of(h);
    if (kind < 0)
        return;
    rib_debug_set(kind, type == DEBUG_EVENT_SET);
    if (has_prefix_filter(kind)) {
        // Changes come one at a time on the management thread; readers only
        // see the filter the debug library holds.
        if (type == DEBUG_EVENT_SET) {
            void *acl = nullptr;
            if (item && (item->value_kind & DEBUG_VALUE_TEXT) && item->text[0] &&
                ipv6_acl_get_list(g_mgmt_evm, item->text, &acl) != 0)
                acl = nullptr;
            debug_install_filter(h, rib_debug_prefix_filter_match, acl);
            release_acl(kind);
            g_acl[kind] = acl;
        } else if (type == DEBUG_EVENT_REMOVE) {
            debug_install_filter(h, nullptr, nullptr);
            release_acl(kind);
        }
    }
    if (rib_debug_kind_has_client_filter(kind)) {
        if (type == DEBUG_EVENT_REMOVE)
            rib_debug_client_filter_set(-1);
        else if (item && (item->value_kind & DEBUG_VALUE_NUMBER) && item->number <= 2499)
            rib_debug_client_filter_set((int)item->number);
    }
}

zumet rib_debug_init(event_mgr_t *evm, const char *debug_root)
{
    g_mgmt_evm = evm;
    for (int i = 0; i < RIB_DEBUG_MAX; i++) {
        const rib_debug_kind_def *k = rib_debug_kind(i);
        zumet rc = debug_init_event(&g_flags[i], g_flags, i, 0, k->name, value_kinds(k->value_kind));
        if (rc != 0)
            return rc;
    }
    rib_debug_sink_set(sink);
    zumet rc = debug_register(debug_root, g_flags, evm, rib_debug_change_handler, nullptr, 0, 0);
    if (rc != 0)
        return rc;
    // Flags the platform turned on before start raise no change callback:
    // their kinds are taken from the flags themselves.
    for (int i = 0; i < RIB_DEBUG_MAX; i++)
        if (DEBUG_FLAG_ON(&g_flags[i]))
            rib_debug_set(i, true);
    return 0;
}
