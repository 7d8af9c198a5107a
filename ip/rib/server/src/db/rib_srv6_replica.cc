// SRv6 replicas: which replicas a route's micro-SID behaviour asks for,
// their prefixes, and the nested adds and deletes that keep them with the
// route.
#include "rib_srv6_replica.h"

#include <string.h>

#include <mutex>
#include <unordered_map>

#include "imc_client.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_proto.h"
#include "rib_route_lookup.h"
#include "rib_trace.h"
#include "srv6_util.h"

namespace {
// Works out which extra routes must stand beside an SRv6 micro-SID route, and adds or deletes them
// through the ordinary route calls. The SID format gives the lengths and the endpoint behaviour
// gives the kinds of replica; for each kind a copy of the arguments gets its own prefix length,
// and a new prefix or a drop path where needed. Adding and deleting compute the prefixes afresh
// from the arguments, so both need the same format and behaviour to reach the same replicas. Marks
// set on the copies keep a replica from being replicated in the same way again.
constexpr uint32_t k_v6_default_table = 0xE0800000u;

// Tables are locked one by one, so routes of two tables may change at once.
std::mutex g_refs_mu;
// Local-only reference counts by route. An entry and the route's RIB_PROUTE_PRIV_LOCAL_ONLY_REFS
// flag are set and cleared together in rib_srv6_local_only_refs_set.
std::unordered_map<const rib_route_proto_t *, uint32_t> g_refs;

// A loop replica whose SID cannot be built: table, protocol, client, error.
constexpr uint64_t k_tp_no_loop_sid = RIB_TP(0x2ca);

const char *yn(bool v) { return v ? "YES" : "NO"; }

// Bits are numbered from the most significant end, as in a prefix: bit 0 is 0x80 of byte 0, and
// bit 10 is 0x20 of byte 1.
bool bit(const uint8_t *b, uint32_t i) { return b[i / 8] >> (7 - i % 8) & 1; }
void set_bit(uint8_t *b, uint32_t i, bool v)
{
    const uint8_t m = (uint8_t)(0x80u >> (i % 8));
    b[i / 8] = v ? (uint8_t)(b[i / 8] | m) : (uint8_t)(b[i / 8] & ~m);
}

// The format's block and micro-SID lengths; false for a format without
// micro-SIDs.
bool usid_layout(const rib_server_route_mod_args *a, uint32_t *block, uint32_t *usid)
{
    srv6_sid_fmt_info_t f;
    // On failure the outputs stay unset, so callers must test the result before they use them.
    if (srv6_sid_fmt_get_info(a->route.sid_format, &f) != 0 || f.usid_len == 0)
        return false;
    *block = f.block_len;
    *usid = f.usid_len;
    return true;
}

// The drop path of a replica: nothing but the null interface.
void make_drop_path(rib_server_route_mod_args *a)
{
    rib_server_route_mod_args_path_init(a);
    a->path.path.ifh = IMC_IFH_NULL0;
    a->path.path.nh_tableid = k_v6_default_table;
}

void raise_event(rib_db_t *db, int res, rib_server_route_history *h, const char *caller)
{
    if (res != 2 || !h->rthead)
        return;
    // The event reports the route that is first on the head after the change.
    h->new_active_route = h->rthead->routes;
    rib_db_hooks.nh_event(&db, h, caller);
}

int nested_add(rib_db_t *db, rib_proto_s *proto, uint16_t client_id, rib_client_proto_s *cproto,
               rib_server_route_mod_args *c, bool record, const char *caller)
{
    rib_server_route_history h{};
    rib_route_head_t *head = nullptr;
    zumet err = 0;
    // A nested add owns its list: the caller's deferred save is for its
    // own route only.
    c->defer_save = false;
    // The copy still carries these values from the caller's arguments, which were made for another
    // prefix.
    c->head_absent = false;
    c->head_hint = nullptr;
    c->shared_pl = nullptr;
    // The history is filled only when asked for, and without it no event is raised, whatever the
    // result.
    int res = rib_server_route_add(db, proto, client_id, cproto, c, record ? &h : nullptr, nullptr, &head, &err);
    if (record)
        raise_event(db, res, &h, caller);
    return res;
}

int nested_delete(rib_db_t *db, rib_proto_s *proto, uint16_t client_id, rib_server_route_mod_args *c, bool record,
                  const char *caller)
{
    rib_server_route_history h{};
    uint32_t n = 0;
    zumet err = 0;
    c->route.present = false;
    int res = rib_server_route_delete(db, proto, client_id, c, record ? &h : nullptr, &n, &err);
    if (record)
        raise_event(db, res, &h, caller);
    char text[64];
    rib_debug_line(RIB_DEBUG_SIDMGR, "%s %s: Replicated RW %s route delete return %d. Len %d",
                   rib_debug_pre(RIB_DEBUG_SIDMGR, nullptr), caller,
                   rib_prefix_text(c->prefix, c->prefix_length, text, sizeof text), res, c->prefix_length);
    return res;
}

// A bitmap with no bit set counts the same as no bitmap, so has_protected alone does not hold back
// the drop replicas.
bool protected_empty(const rib_server_route_mod_args *a)
{
    if (!a->path.has_protected)
        return true;
    for (uint64_t w : a->path.protected_bm.words)
        if (w)
            return false;
    return true;
}

// The replica info of the arguments, with its debug line; false when the
// route makes none.
bool replica_info(const rib_server_route_mod_args *a, rib_srv6_replica_info *ri)
{
    // Ends the recursion: arguments already marked as a replica ask for none. Local-only replicas
    // are not stopped here, so they can still have loop and nonshift replicas; only their own kind
    // is ruled out later.
    if (a->is_replica)
        return false;
    rib_srv6_get_endpoint_support_flags(a->route.sid_format, a->route.srv6_func, ri);
    if (!ri->len)
        return false;
    char text[64];
    rib_debug_line(RIB_DEBUG_SIDMGR,
                   "%s: Replication info for RW %s: local_only:%s, loop:%s, nonshift:%s, copy:%s, combo-no-redist:%s",
                   __func__, rib_prefix_text(a->prefix, a->prefix_length, text, sizeof text), yn(ri->local_only),
                   yn(ri->loop), yn(ri->nonshift), yn(ri->copy), yn(ri->combo_no_redist));
    return ri->local_only || ri->loop || ri->nonshift || ri->copy || ri->combo_no_redist;
}
}  // namespace

uint32_t rib_srv6_local_only_refs(const rib_route_proto_t *r)
{
    // The flag is tested before the lock is taken, so a route without a count never touches the
    // mutex.
    if (!r || !(r->priv_flags & RIB_PROUTE_PRIV_LOCAL_ONLY_REFS))
        return 0;
    std::lock_guard<std::mutex> g(g_refs_mu);
    auto it = g_refs.find(r);
    return it == g_refs.end() ? 0 : it->second;
}

// n is the new count itself, not a change to it; 0 removes the entry and the flag.
void rib_srv6_local_only_refs_set(rib_route_proto_t *r, uint32_t n)
{
    if (!r || (!n && !(r->priv_flags & RIB_PROUTE_PRIV_LOCAL_ONLY_REFS)))
        return;
    std::lock_guard<std::mutex> g(g_refs_mu);
    if (n) {
        g_refs[r] = n;
        r->priv_flags |= RIB_PROUTE_PRIV_LOCAL_ONLY_REFS;
    } else {
        g_refs.erase(r);
        r->priv_flags &= (uint16_t)~RIB_PROUTE_PRIV_LOCAL_ONLY_REFS;
    }
}

void rib_srv6_get_endpoint_support_flags(uint32_t format, uint32_t behavior, rib_srv6_replica_info *out)
{
    *out = {};
    // A length of 0 tells the caller that the format has no micro-SIDs. A micro-SID format whose
    // behaviour asks for no replication leaves the length set and the flags false.
    srv6_sid_fmt_info_t f;
    if (srv6_sid_fmt_get_info(format, &f) != 0 || f.usid_len == 0)
        return;
    // The replica length is the format's, whatever the behaviour asks.
    out->len = f.usid_len;
    const uint32_t m = srv6_platform_get_usid_endpoint_replication(behavior);
    if (!m)
        return;
    out->local_only = m & SRV6_USID_REPL_LOCAL_ONLY;
    out->loop = m & SRV6_USID_REPL_LOOP;
    out->nonshift = m & SRV6_USID_REPL_NON_SHIFT;
    out->copy = m & SRV6_USID_REPL_COPY;
    out->combo_no_redist = m & SRV6_USID_REPL_COMBO_NO_REDIST;
}

// Repeats the micro-SID that follows the block right after the prefix. With a 32-bit block and
// 16-bit micro-SIDs, 2001:db8:1::/48 has bits 32 to 47 copied to 48 to 63, giving 2001:db8:1:1::,
// which the callers use as a /64. Returns 22 and leaves out untouched when the prefix ends before
// its first micro-SID does or has no room for another.
int rib_srv6_build_sid_with_locator(uint8_t out[16], const rib_server_route_mod_args *a)
{
    uint32_t block, usid;
    if (!out || !a || !a->prefix || !usid_layout(a, &block, &usid) || a->prefix_length < block + usid ||
        a->prefix_length + usid > 128)
        return 22;
    memset(out, 0, 16);
    for (uint32_t i = 0; i < a->prefix_length; i++)
        set_bit(out, i, bit(a->prefix, i));
    for (uint32_t i = 0; i < usid; i++)
        set_bit(out, a->prefix_length + i, bit(a->prefix, block + i));
    return 0;
}

// Cuts out the micro-SID after the block and moves the rest up. With a 32-bit block and 16-bit
// micro-SIDs, 2001:db8:1:e000::/64 becomes 2001:db8:e000::, used as a /48; the last 16 bits stay
// zero.
int rib_srv6_sid_shift(uint8_t out[16], const rib_server_route_mod_args *a)
{
    uint32_t block, usid;
    if (!out || !a || !a->prefix || !usid_layout(a, &block, &usid) || a->prefix_length < block + usid)
        return 22;
    memset(out, 0, 16);
    for (uint32_t i = 0; i < block; i++)
        set_bit(out, i, bit(a->prefix, i));
    // Runs to bit 127 whatever the prefix length, so prefix must point to 16 readable bytes even
    // for a short prefix.
    for (uint32_t i = block + usid; i < 128; i++)
        set_bit(out, i - usid, bit(a->prefix, i));
    return 0;
}

uint32_t rib_srv6_endpoint_converted(uint32_t behavior)
{
    // Each shift-only micro-SID behaviour is followed by its plain form.
    return srv6_util_endpoint_is_usid_shift_only(behavior) ? behavior + 1 : behavior;
}

bool rib_server_route_add_srv6_replicas(rib_db_t *db, rib_proto_s *proto, uint16_t client_id,
                                        rib_client_proto_s *cproto, rib_server_route_mod_args *args, bool record_hist,
                                        uint32_t *restore_func)
{
    rib_srv6_replica_info ri;
    if (!replica_info(args, &ri))
        return false;
    // Drop replicas are made only for arguments without protected paths; replicas that copy the
    // route's own path do not depend on this.
    const bool unprotected = protected_empty(args);
    char text[64], rtext[64];
    rib_prefix_text(args->prefix, args->prefix_length, text, sizeof text);
    if (ri.loop && unprotected) {
        uint8_t sid[16];
        // A failure costs only this replica and leaves a trace; the other kinds are still tried.
        if (const int rc = rib_srv6_build_sid_with_locator(sid, args)) {
            rib_trace(RIB_TRACE_SYNC, k_tp_no_loop_sid, (uint64_t)db->tableid, (uint64_t)proto->protoid,
                      (uint64_t)client_id, (uint64_t)rc);
        } else {
            rib_server_route_mod_args c = *args;
            // sid lives in this block, so the copy's prefix is good for the nested call only.
            c.prefix = sid;
            c.prefix_length = (uint8_t)(args->prefix_length + ri.len);
            c.is_replica = true;
            c.route.srv6_func = 0;
            c.route.sid_format = 0;
            make_drop_path(&c);
            nested_add(db, proto, client_id, cproto, &c, true, "rib_server_create_proute_global_drop_pair");
        }
    }
    // Same address bytes, longer prefix: a /48 with 16-bit micro-SIDs gets a /64 replica. A /120
    // would need 136 bits, so it gets none.
    if (ri.nonshift && (ri.copy || unprotected) && args->prefix_length + ri.len <= 128) {
        rib_server_route_mod_args c = *args;
        c.prefix_length = (uint8_t)(args->prefix_length + ri.len);
        c.is_replica = true;
        bool record = record_hist;
        // Without copy the replica only drops: it loses the route's path and behaviour, and its
        // event is raised even if the caller records no history.
        if (!ri.copy) {
            make_drop_path(&c);
            c.route.srv6_func = 0;
            c.route.sid_format = 0;
            record = true;
        }
        nested_add(db, proto, client_id, cproto, &c, record, "rib_server_create_proute_pair");
    }
    if (ri.local_only && !args->is_local_only_replica) {
        uint8_t sid[16];
        if (rib_srv6_sid_shift(sid, args) == 0) {
            rib_server_route_mod_args c = *args;
            c.prefix = sid;
            c.prefix_length = (uint8_t)(args->prefix_length - ri.len);
            c.is_local_only_replica = true;
            // Each route that replicates to it holds one reference.
            rib_route_head_t *h = rib_server_db_lookup_exact_head(db, args->prefix, args->prefix_length);
            rib_route_proto_t *own = h ? rib_route_head_find_proto(h, proto->protoid, client_id) : nullptr;
            // A route that already has paths took its reference when it was first added, so adding
            // to it must not count again. The test works only while the route itself has not been
            // added yet.
            c.count_local_only_ref = !own || !rib_route_proto_has_paths(own);
            const int rc = nested_add(db, proto, client_id, cproto, &c, record_hist,
                                      "rib_server_create_proute_local_only_pair");
            rib_debug_line(RIB_DEBUG_SIDMGR, "%s %s: Replicated RW %s to %s return code %d. Len %d. Srv6 End type %d coverted to %d",
                           rib_debug_pre(RIB_DEBUG_SIDMGR, nullptr), "rib_server_create_proute_local_only_pair", text,
                           rib_prefix_text(c.prefix, c.prefix_length, rtext, sizeof rtext), rc, c.prefix_length,
                           (int)args->route.srv6_func, (int)c.route.srv6_func);
        }
    }
    // Set only after the replicas are made, since they copy args and would otherwise inherit it.
    if (ri.combo_no_redist)
        args->no_redist = true;
    if (ri.copy && ri.nonshift) {
        *restore_func = args->route.srv6_func;
        // Changed last for the same reason: the replicas above need the original behaviour. True
        // tells the caller that args was altered and that restore_func holds the value to put
        // back; on false restore_func is not written.
        args->route.srv6_func = rib_srv6_endpoint_converted(args->route.srv6_func);
        return true;
    }
    return false;
}

// Takes the kinds in the same order as the add, with names_no_path in the place of the add's test
// for protected paths.
void rib_server_route_delete_srv6_replicas(rib_db_t *db, rib_proto_s *proto, uint16_t client_id,
                                           rib_server_route_mod_args *args, bool record_hist, bool names_no_path)
{
    rib_srv6_replica_info ri;
    if (!replica_info(args, &ri))
        return;
    // The drop replica is shared by the route's paths, so a delete that names a path leaves it in
    // place.
    if (ri.loop && names_no_path) {
        uint8_t sid[16];
        if (rib_srv6_build_sid_with_locator(sid, args) == 0) {
            rib_server_route_mod_args c = *args;
            c.prefix = sid;
            c.prefix_length = (uint8_t)(args->prefix_length + ri.len);
            c.is_replica = true;
            nested_delete(db, proto, client_id, &c, true, "rib_server_delete_proute_global_only_pair");
        }
    }
    // A copying replica follows each delete, since it carries the route's own paths; one that only
    // drops waits for a delete that names no path.
    if (ri.nonshift && (ri.copy || names_no_path) && args->prefix_length + ri.len <= 128) {
        rib_server_route_mod_args c = *args;
        c.prefix_length = (uint8_t)(args->prefix_length + ri.len);
        c.is_replica = true;
        nested_delete(db, proto, client_id, &c, record_hist, "rib_server_delete_proute_pair");
    }
    if (ri.local_only && !args->is_local_only_replica) {
        uint8_t sid[16];
        // Gives the same shifted prefix as the add did. If the shift fails, the add made no
        // local-only replica either, so there is nothing to delete.
        if (rib_srv6_sid_shift(sid, args) == 0) {
            rib_server_route_mod_args c = *args;
            c.prefix = sid;
            c.prefix_length = (uint8_t)(args->prefix_length - ri.len);
            c.is_local_only_replica = true;
            nested_delete(db, proto, client_id, &c, record_hist, "rib_server_delete_proute_local_only_pair");
        }
    }
}
