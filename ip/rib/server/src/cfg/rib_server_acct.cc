// Prefix accounting settings and the re-walk of the default table.
#include "rib_server_acct.h"

#include <stddef.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_dtl.h"
#include "rib_io.h"
#include "rib_route.h"
#include "rib_route_redist_prio.h"
#include "rib_server_config_trace.h"
#include "rib_server_nhid.h"
#include "rib_server_welk.h"
#include "rib_util.h"

namespace {
rib_acct_cfg_t g_cur, g_prev;
std::atomic<bool> g_nhid_feature{false};
rib_acct_walk_counts g_last{};

const char *acct_pre() { return rib_debug_pre(RIB_DEBUG_ROUTING, nullptr); }

bool accounted(const rib_acct_cfg_t &cfg, const rib_route_proto_t *r)
{
    return r && cfg.accounted_routes && (r->route_flags & 0xFFFFu & RIB_ROUTE_FLAG_ACCOUNT);
}

rib_route_head_t *head_of(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_route_head_t *>(reinterpret_cast<char *>(l) - offsetof(rib_route_head_t, link));
}
}  // namespace

void rib_acct_nhid_feature_cb(int enabled) { g_nhid_feature.store(enabled != 0); }
bool rib_acct_nhid_feature_enabled() { return g_nhid_feature.load(); }

void rib_acct_cfg_update(uint32_t type, int enabled, rib_acct_cfg_t cfg)
{
    if (type != 4 || cfg.afi != 2)
        return;
    if (!enabled) {
        rib_acct_cfg_t zero{};
        rib_server_update_routes_for_acct_cfg(&zero);
        rib_debug_line(RIB_DEBUG_ROUTING, "%s Disabled Prefix Accounting Configuration: acc_type=%d , is_enabled=%d",
                       acct_pre(), 4, 0);
        return;
    }
    cfg.policy[sizeof cfg.policy - 1] = 0;
    if (memcmp(&cfg, &g_cur, sizeof cfg) != 0) {
        rib_debug_line(RIB_DEBUG_ROUTING,
                       "%s Updated Prefix Accounting Configuration: acc_type=%d, is_enabled=%d, mode=%d, pfxs_rpl='%s'",
                       acct_pre(), 4, enabled, (int)cfg.mode, cfg.policy);
        rib_server_update_routes_for_acct_cfg(&cfg);
        return;
    }
    rib_debug_line(RIB_DEBUG_ROUTING,
                   "%s Ignored Prefix Accounting Configuration: rc=%s, acc_type=%d, is_enabled=%d, mode=%d, pfxs_rpl='%s'",
                   acct_pre(), "no change", 4, enabled, (int)cfg.mode, cfg.policy);
}

void rib_server_update_routes_for_acct_cfg(const rib_acct_cfg_t *cfg)
{
    if (g_cur.mode)
        g_prev = g_cur;
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_ACCT_CFG, cfg->mode, g_cur.accounted_routes, cfg->accounted_routes);
    memcpy(&g_cur, cfg, sizeof g_cur);
    uint64_t now = rib_get_timestamp();
    bool enabled = cfg->mode != 0;
    uint32_t tableid = rib_welk_default_tableid();
    rib_db_t *db = nullptr;
    rib_db_lookup(tableid, &db, 1, "rib_server_update_routes_for_acct_cfg");
    if (db) {
        rib_acct_walk_counts n{tableid, 0, 0, 0, g_last.walks + 1};
        // Moving a head re-queues it: collect first.
        std::vector<rib_route_head_t *> heads;
        for (int q = 2; q <= 13; q++)
            for (rib_dtl_link_t *l = db->changeq[q].head; l; l = l->next) {
                uint16_t kind = rib_dtl_kind(l);
                if (kind != 0 && kind != 1)
                    continue;
                rib_route_head_t *h = head_of(l);
                if (h->routes && h->routes->pl && h->routes->pl->count)
                    heads.push_back(h);
            }
        for (rib_route_head_t *h : heads) {
            n.heads++;
            if (!rib_acct_proute_changed(h->routes, enabled))
                continue;
            n.changed++;
            // Accounted paths hold a statistics NHID.
            rib_route_proto_stat_nhid_update(db, h->routes, rib_acct_proute_is_accounted(h->routes), nullptr);
            h->modify_time = now;
            uint8_t prio = rib_derive_updated_redist_priority(db, h);
            rib_notify_list_clients(&db->changeq[prio < RIB_DB_NUM_CHANGEQ ? prio : RIB_DB_NUM_CHANGEQ - 1]);
            rib_db_update_route(db, h, prio);
            n.moved++;
        }
        rib_trace(RIB_TRACE_STARTUP, RIB_TP_ACCT_WALK, tableid, cfg->mode, n.heads, (uint32_t)0, n.changed, n.moved);
        g_last = n;
        rib_db_release(db, "rib_server_update_routes_for_acct_cfg");
    }
    g_prev = rib_acct_cfg_t{};
}

void rib_acct_cfg_get(rib_acct_cfg_t *out)
{
    if (out)
        *out = g_cur;
}
uint32_t rib_acct_cfg_enabled_get() { return g_cur.mode; }
bool rib_acct_cfg_is_enabled() { return g_cur.mode != 0; }
bool rib_acct_proute_is_accounted(const rib_route_proto_t *r) { return accounted(g_cur, r); }

bool rib_acct_proute_changed(const rib_route_proto_t *r, bool enabled)
{
    if (!enabled)
        return accounted(g_prev, r);
    return accounted(g_cur, r) != accounted(g_prev, r);
}

rib_acct_walk_counts rib_acct_last_walk() { return g_last; }

void rib_acct_reset()
{
    g_cur = g_prev = rib_acct_cfg_t{};
    g_last = rib_acct_walk_counts{};
    g_nhid_feature.store(false);
}

void rib_counter_reset(uint32_t *c) { *c = 0; }
void rib_counter_block_reset(uint32_t c[4]) { memset(c, 0, 4 * sizeof *c); }
void rib_path_shared_counter_reset(uint32_t *c) { rib_counter_reset(c); }
void rib_pathlist_shared_counter_reset(uint32_t c[4]) { rib_counter_block_reset(c); }
void rib_counter_inc(uint32_t *c) { ++*c; }
void rib_counter_dec(uint32_t *c)
{
    if (*c)
        --*c;
}
