// libsamfel's names, number and address parsers, native write operations,
// data-store queries and whole-subtree deletes.
#include <arpa/inet.h>
#include <stdio.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "samfel_man.h"
#include "vesk_inet.h"

const char *samfel::netflow_ns() { return yfw_map_native_ns(SAMFEL_NETFLOW_MODULE); }
const char *samfel::ifmgr_ns() { return yfw_map_native_ns(SAMFEL_IFMGR_MODULE); }

uint32_t samfel::count_of(const ondel_yfw_datatree *n)
{
    return yfw_node_child_count(n);
}

// False for a null node and for one without a tag, so a caller can pass a node without testing it
// first.
bool samfel::tag_is(const ondel_yfw_datatree *n, const char *tag)
{
    return n && n->tag && yfw_map_do_these_match(n->tag, tag);
}

// The operation and its flag are set together here; setting op alone would leave the flag out of
// step.
void samfel::set_op(ondel_yfw_datatree *n, uint32_t op)
{
    n->op = op;
    n->flags |= YFW_NODE_OP;
}

// Null is accepted because a failed put leaves the caller's node pointer null.
void samfel::mark_remove(ondel_yfw_datatree *n)
{
    if (n)
        set_op(n, YFW_MAP_OP_REMOVE);
}

// Adds path below parent for native and OpenConfig trees alike. A null ns selects the net-flow
// namespace and also turns on the marking of native list keys. The added node is returned through
// made when the caller wants to write below it.
zumet samfel::put(yfw_map_ctx ctx, ondel_yfw_datatree *parent, const char *path, const char *value,
                  const ondel_yfw_datatree *src, int list, int flag4, ondel_yfw_datatree **made, const char *ns)
{
    // Cleared before any return, so a caller that carries on after a failure holds null and not an
    // old pointer.
    if (made)
        *made = nullptr;
    // Lets writes be chained without a test in between: a put below a node that was not made fails
    // here and does not reach the add.
    if (!parent)
        return YFW_MAP_ERR_INVALID_ARGS;
    ondel_yfw_datatree *n = nullptr;
    zumet rc = yfw_map_datatree_add_path_flagged(ctx, parent, path, ns ? ns : netflow_ns(), value, src, &n, list, flag4);
    // The list keys of the native maps are marked, so that each entry is
    // told apart from its siblings when it is stored.
    static const char *const kKeys[] = {"monitor-map-name", "exporter-map-name", "sampler-map-name", "option",
                                        "exporter-name", "mode", "flow-protocol", "flow-direction"};
    // Only the last step of the path can be a key. For "version/version-type" the step compared is
    // "version-type"; for "monitor-map-name" it is the whole path.
    const char *last = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;
    // flow-protocol is both the list entry below flow-protocols and the key leaf inside that
    // entry. The parent's tag tells them apart, so that the entry itself is not marked as a key.
    const bool entry = n && n->parent && n->parent->tag && strcmp(n->parent->tag, "flow-protocols") == 0;
    if (rc == 0 && n && !entry && !ns)
        for (const char *k : kKeys)
            if (strcmp(last, k) == 0) {
                n->is_key = 1;
                n->flags2 |= YFW_NODE2_KEY;
            }
    if (made)
        *made = n;
    return rc;
}

// Records the offending node for the marking walk and hands the status back, so that a caller can
// refuse and return in one statement. A node recorded earlier is kept.
zumet samfel::refuse(yfw_map_ctx ctx, ondel_yfw_datatree *node, zumet status)
{
    oc_sampling_sflow_set_meta_data_set_error_node(node);
    YFW_TRC(ctx, "End");
    return status;
}

// Searches direct children only and returns the first match. The result points into the parent's
// child array and is not a copy.
ondel_yfw_datatree *samfel::child(const ondel_yfw_datatree *n, const char *tag)
{
    for (uint32_t i = 0; i < count_of(n); i++)
        if (tag_is(&n->children[i], tag))
            return &n->children[i];
    return nullptr;
}

using namespace samfel;

// ---- Names ----

extern "C" uint32_t oc_sampling_sflow_util_create_hash_from_str(const char *text)
{
    // This is 32-bit FNV-1: multiply first, then XOR, with unsigned wraparound. Swapping the two
    // steps would give FNV-1a and other values, and the long exporter map names built from them
    // would no longer match those already stored. Null counts as empty text.
    uint32_t h = 2166136261u;
    for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; p++) {
        h *= 16777619u;
        h ^= *p;
    }
    return h;
}

// Derives the exporter map name from address and port, so the same collector gets the same name
// each time. out must hold 90 bytes. The third parameter is not used.
extern "C" void oc_sampling_sflow_util_create_fem_name(const char *addr, unsigned port, const char *, char *out)
{
    char x[256];
    snprintf(x, sizeof x, "%s%s-%d", "OC-FEM-", addr ? addr : "", (int)port);
    // The readable form is used when it fits. A 15-character address with port 6343 takes 7 + 15 +
    // 1 + 4 = 27 characters. Dots and colons become underscores, so different punctuation can end
    // in the same name.
    if (strlen(x) <= 90) {
        for (char *p = x; *p; p++)
            if (*p == ':' || *p == '.')
                *p = '_';
        snprintf(out, 90, "%s", x);
        return;
    }
    // A name that is too long is replaced by three hashes of the same text, each with a different
    // two-character lead (A1, B2, C3). That is at most 24 hex digits after the 7-character prefix,
    // well within the limit.
    char a[256];
    snprintf(a, sizeof a, "A1_%s_%u", addr ? addr : "", port);
    std::string b = a, c = a;
    b.replace(0, 2, "B2");
    c.replace(0, 2, "C3");
    snprintf(out, 90, "%s%x%x%x", "OC-FEM-", oc_sampling_sflow_util_create_hash_from_str(a),
             oc_sampling_sflow_util_create_hash_from_str(b.c_str()), oc_sampling_sflow_util_create_hash_from_str(c.c_str()));
}

// A rate of 4096 gives "OC-FSM-INTF-4096". The interface read parses the rate back from this text,
// so prefix and decimal form must change in both places together. out must hold 90 bytes.
extern "C" void oc_sampling_sflow_util_create_fsm_name(unsigned rate, char *out)
{
    snprintf(out, 90, "%s%u", "OC-FSM-INTF-", rate);
}

// Rewrites an address in the form printed from its binary value and tells its family through v4 or
// v6. Returns 22 for a text that does not parse. A null text, or one with neither dot nor colon,
// returns 0 with out and both flags untouched, so callers have to look at the flags as well as the
// result.
extern "C" int oc_sampling_sflow_util_create_addr_str(const char *text, char *out, int *v4, int *v6)
{
    unsigned char bin[16];
    if (!text)
        return 0;
    if (strchr(text, '.')) {
        if (vesk_inet_pton(AF_INET, text, bin) != 1 || !vesk_inet_ntop(AF_INET, bin, out, 16))
            return 22;
        *v4 = 1;
        return 0;
    }
    if (strchr(text, ':')) {
        // The IPv6 form may need 46 bytes and the IPv4 form 16, terminator included. A caller that
        // does not know the family must provide the larger buffer.
        if (vesk_inet_pton(AF_INET6, text, bin) != 1 || !vesk_inet_ntop(AF_INET6, bin, out, 46))
            return 22;
        *v6 = 1;
        return 0;
    }
    return 0;
}

// ---- Numbers: whole texts in automatic base ----

namespace {

// A number as the sFlow texts give one: unsigned, in automatic base
// (decimal, hexadecimal after "0x", octal after a leading "0"). 0 (out set
// to 0), a number above max, and characters after the number are refused;
// out keeps its value then.
int number_from_str(const char *text, uint64_t max, uint64_t *out)
{
    // Null is refused and leaves out alone, unlike the text "0", which sets it to 0.
    if (!text)
        return 0;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = strtoull(text, &end, 0);
    // Also catches a text with no digits, for which strtoull returns 0. This test runs before the
    // one for trailing characters, so "0abc" sets out to 0 as well.
    if (v == 0) {
        *out = 0;
        return 0;
    }
    // With max 65535, "65536" is refused by the range and "12ab" by the character left at end,
    // while "0x10" passes as 16.
    if (errno == ERANGE || v > max || !end || *end != '\0')
        return 0;
    *out = v;
    return 1;
}

}  // namespace

extern "C" int oc_sampling_sflow_edit_config_util_get_uint16_from_str(const char *text, uint16_t *out)
{
    // Starts from the caller's value, so a refused text writes that same value back. *out must
    // therefore be initialised. The narrowing cast loses nothing, as an accepted number is at most
    // 65535.
    uint64_t v = *out;
    const int ok = number_from_str(text, 65535, &v);
    *out = (uint16_t)v;
    return ok;
}

extern "C" int oc_sampling_sflow_edit_config_util_get_uint32_from_str(const char *text, uint32_t *out)
{
    // Works like the 16-bit form: a refused text keeps the caller's value, and the limit makes the
    // cast exact.
    uint64_t v = *out;
    const int ok = number_from_str(text, 4294967295u, &v);
    *out = (uint32_t)v;
    return ok;
}

// ---- Native write operations ----

extern "C" zumet oc_sampling_sflow_edit_config_util_add_monitor(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                ondel_yfw_datatree *t, int options, int set_size,
                                                                const char *size, int set_polling,
                                                                const char *polling, int add_exporter,
                                                                const char *name, const ondel_yfw_datatree *s2)
{
    // If t already holds a monitor map that is being deleted, there is no point in writing an
    // exporter reference into it, and the whole call ends with success.
    if (add_exporter) {
        ondel_yfw_datatree *a = nullptr, *b = nullptr, *c = nullptr;
        a = yfw_map_subtree(t, "net-flow", nullptr);
        if (a)
            b = yfw_map_subtree(a, "flow-monitor-map-table", nullptr);
        if (b)
            c = yfw_map_subtree(b, "flow-monitor-map", nullptr);
        if (c && del(c))
            return 0;
    }
    ondel_yfw_datatree *e = nullptr;
    // The entry and its name are written on each call, because every optional part below hangs on
    // this entry. s2 is the entry's source only when options are wanted.
    YFW_MAP_TRY(put(ctx, t, "/net-flow/flow-monitor-map-table/flow-monitor-map", nullptr, options ? s2 : nullptr, 1, 0, &e));
    YFW_MAP_TRY(put(ctx, e, "monitor-map-name", SAMFEL_FMM, nullptr, 0));
    // The record container written here is what the read takes as "enabled". Calls that only
    // change a size, an interval or an exporter pass options as 0 and leave it out.
    if (options) {
        YFW_MAP_TRY(put(ctx, e, "record/record-format", "sflow", s, 0));
        ondel_yfw_datatree *o = nullptr, *f = nullptr;
        YFW_MAP_TRY(put(ctx, e, "sflow-options", nullptr, s, 0, 0, &o));
        YFW_MAP_TRY(put(ctx, o, "input/ifindex", "physical", s, 0));
        YFW_MAP_TRY(put(ctx, o, "output/ifindex", "physical", s, 0));
        YFW_MAP_TRY(put(ctx, o, "flow-sample-flag-options", nullptr, s, 0, 0, &f));
        static const char *const kOptions[] = {"extended-router", "extended-gateway", "extended-ipv4-tunnel-egress",
                                               "extended-ipv6-tunnel-egress"};
        // Each option is a list entry of its own, with the option name as the key leaf inside it.
        for (int i = 0; i < 4; i++) {
            ondel_yfw_datatree *x = nullptr;
            YFW_MAP_TRY(put(ctx, f, "flow-sample-flag-option", nullptr, s, 1, 0, &x));
            YFW_MAP_TRY(put(ctx, x, "option", kOptions[i], s, i >= 2 ? 1 : 0, i >= 2 ? 1 : 0));
        }
    }
    // The flag decides and not the value: a replace passes set_size with a null size, which writes
    // the leaf without a value. The polling interval works the same way.
    if (set_size)
        YFW_MAP_TRY(put(ctx, e, "sflow-options/sample-header/header-size-maximum", size, s2, 0));
    if (set_polling)
        YFW_MAP_TRY(put(ctx, e, "sflow-options/counter-sample-options-table/if-counter-polling-interval", polling, s2, 0));
    if (add_exporter) {
        ondel_yfw_datatree *x = nullptr, *y = nullptr;
        YFW_MAP_TRY(put(ctx, e, "exporters", nullptr, nullptr, 0, 0, &x));
        YFW_MAP_TRY(put(ctx, x, "exporter", nullptr, s2, 1, 0, &y));
        YFW_MAP_TRY(put(ctx, y, "exporter-name", name, nullptr, 1, 1));
    }
    return 0;
}

namespace {

// The exporter map entry of a name into *e; the status of its writes.
zumet fem_entry(yfw_map_ctx ctx, ondel_yfw_datatree *t, const char *name, const ondel_yfw_datatree *src,
                ondel_yfw_datatree **e)
{
    // Entry and key are written as a pair, since the name is what tells one exporter map from
    // another. *e is null if the entry could not be made.
    YFW_MAP_TRY(put(ctx, t, "/net-flow/flow-exporter-maps/flow-exporter-map", nullptr, src, 1, 0, e));
    return put(ctx, *e, "exporter-map-name", name, src, 0);
}

}  // namespace

// Creates the exporter map under the given name and sets its version type to sflow. Here s is the
// source of all the nodes, in contrast to the global handlers below, which give the entry a null
// source.
extern "C" zumet oc_sampling_sflow_edit_config_util_add_fem_by_name(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                    ondel_yfw_datatree *t, const char *name)
{
    ondel_yfw_datatree *e = nullptr;
    YFW_MAP_TRY(fem_entry(ctx, t, name, s, &e));
    YFW_MAP_TRY(put(ctx, e, "version/version-type", "sflow", s, 0));
    return 0;
}

extern "C" zumet oc_sampling_sflow_edit_config_util_handle_global_dscp(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                       ondel_yfw_datatree *t, const char *dscp,
                                                                       int del_flag)
{
    // No value and no delete means that there is nothing to say about the DSCP. With del_flag a
    // null dscp goes on and writes the leaf without a value.
    if (!dscp && !del_flag)
        return 0;
    ondel_yfw_datatree *e = nullptr;
    // The DSCP is kept on the IPv4 reserved map alone, where exporter_maps looks for it. The null
    // source leaves s as the source of the dscp leaf only.
    YFW_MAP_TRY(fem_entry(ctx, t, SAMFEL_FEM4, nullptr, &e));
    return put(ctx, e, "dscp", dscp, s, 0);
}

extern "C" zumet oc_sampling_sflow_edit_config_util_handle_global_agent_id(yfw_map_ctx ctx,
                                                                           const ondel_yfw_datatree *s,
                                                                           ondel_yfw_datatree *t, int v4, int v6,
                                                                           const char *addr, int del_flag)
{
    // IPv6 wins if both flags are set; with neither, the call does nothing and succeeds.
    const char *name = v6 ? SAMFEL_FEM6 : v4 ? SAMFEL_FEM4 : nullptr;
    if (!name)
        return 0;
    ondel_yfw_datatree *e = nullptr;
    YFW_MAP_TRY(fem_entry(ctx, t, name, nullptr, &e));
    YFW_MAP_TRY(put(ctx, e, "version/version-type", "sflow", nullptr, 0));
    // A delete addresses the whole router-id container, while a write addresses the one address
    // leaf of the chosen family.
    if (del_flag)
        return put(ctx, e, "router-id", nullptr, s, 0);
    return put(ctx, e, v6 ? "router-id/router-id-address/ipv6-address" : "router-id/router-id-address/ip-address", addr,
               s, 0);
}

namespace {

// Addresses a single leaf of the global monitor map. The map entry and its name are written with a
// null source just to lead to the leaf, so s and the remove mark apply to the leaf and not to the
// map.
zumet delete_fmm_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *s, ondel_yfw_datatree *t, const char *path, int mark)
{
    ondel_yfw_datatree *e = nullptr, *leaf = nullptr;
    YFW_MAP_TRY(put(ctx, t, "/net-flow/flow-monitor-map-table/flow-monitor-map", nullptr, nullptr, 1, 0, &e));
    YFW_MAP_TRY(put(ctx, e, "monitor-map-name", SAMFEL_FMM, nullptr, 0));
    // The status is kept until after the marking. If the write failed, leaf is null and
    // mark_remove does nothing.
    zumet rc = put(ctx, e, path, nullptr, s, 0, 0, &leaf);
    if (mark)
        mark_remove(leaf);
    return rc;
}

}  // namespace

extern "C" zumet oc_sampling_sflow_edit_config_util_delete_fmm_sampler_size(yfw_map_ctx ctx,
                                                                            const ondel_yfw_datatree *s,
                                                                            ondel_yfw_datatree *t, int mark)
{
    return delete_fmm_leaf(ctx, s, t, "sflow-options/sample-header/header-size-maximum", mark);
}

extern "C" zumet oc_sampling_sflow_edit_config_util_delete_fmm_polling_interval(yfw_map_ctx ctx,
                                                                                const ondel_yfw_datatree *s,
                                                                                ondel_yfw_datatree *t, int mark)
{
    return delete_fmm_leaf(ctx, s, t, "sflow-options/counter-sample-options-table/if-counter-polling-interval", mark);
}

// Here s is the source of the map entry itself, so the operation concerns the whole map and not
// one leaf, as in delete_fmm_leaf.
extern "C" zumet oc_sampling_sflow_edit_config_util_del_monitor(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                ondel_yfw_datatree *t)
{
    ondel_yfw_datatree *e = nullptr;
    YFW_MAP_TRY(put(ctx, t, "/net-flow/flow-monitor-map-table/flow-monitor-map", nullptr, s, 1, 0, &e));
    return put(ctx, e, "monitor-map-name", SAMFEL_FMM, nullptr, 0);
}

// Writes the exporter map entry with s as its source. For a collector map the reference in the
// monitor map is handled too; a reserved map skips that step.
extern "C" zumet oc_sampling_sflow_edit_config_util_delete_fem(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                               ondel_yfw_datatree *t, int reserved, const char *name)
{
    ondel_yfw_datatree *e = nullptr;
    YFW_MAP_TRY(put(ctx, t, "/net-flow/flow-exporter-maps/flow-exporter-map", nullptr, s, 1, 0, &e));
    YFW_MAP_TRY(put(ctx, e, "exporter-map-name", name, nullptr, 0));
    // Only the exporter part is requested: options, size and polling are off. The call writes
    // nothing if the monitor map in t is already being deleted.
    if (!reserved)
        YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_monitor(ctx, s, t, 0, 0, nullptr, 0, nullptr, 1, name, s));
    return 0;
}

extern "C" zumet oc_sampling_sflow_edit_config_util_add_sampler_map(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                    ondel_yfw_datatree *t, const char *rate,
                                                                    const char *name, int global)
{
    // Interfaces with the same rate share one sampler map: two at 4096 both need
    // "OC-FSM-INTF-4096". If t has that map with the same operation, a second entry is not added.
    // Global maps skip this search.
    if (s && !global) {
        ondel_yfw_datatree *found = nullptr;
        // Not found leaves found null, which is the answer.
        (void)yfw_map_search_list(ctx, t, &found, "/net-flow/flow-sampler-maps/flow-sampler-map", name,
                                  "sampler-map-name", netflow_ns());
        if (found && found->op == s->op)
            return 0;
    }
    ondel_yfw_datatree *maps = nullptr, *e = nullptr;
    YFW_MAP_TRY(put(ctx, t, "/net-flow/flow-sampler-maps", nullptr, nullptr, 0, 0, &maps));
    YFW_MAP_TRY(put(ctx, maps, "flow-sampler-map", nullptr, nullptr, 1, 0, &e));
    YFW_MAP_TRY(put(ctx, e, "sampler-map-name", name, nullptr, 0));
    // With neither a delete nor a rate, the entry carries just its name. On a delete the rate may
    // be null, and the interval is then written without a value.
    if (del(s) || rate) {
        ondel_yfw_datatree *modes = nullptr, *m = nullptr;
        YFW_MAP_TRY(put(ctx, e, "sampling-modes", nullptr, nullptr, 0, 0, &modes));
        // For a global map s is the source of the sampling mode; for an interface map the source
        // is null.
        YFW_MAP_TRY(put(ctx, modes, "sampling-mode", nullptr, global ? s : nullptr, 1, 0, &m));
        YFW_MAP_TRY(put(ctx, m, "mode", "random", nullptr, 0));
        YFW_MAP_TRY(put(ctx, m, "sample-number", "1", nullptr, 0));
        YFW_MAP_TRY(put(ctx, m, "interval", rate, nullptr, 0));
    }
    return 0;
}

// With mark set, the entry gets the remove operation whatever s carries; without it, the entry is
// left as put made it from s.
extern "C" zumet oc_sampling_sflow_edit_config_util_del_sampler_map(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                    const char *name, ondel_yfw_datatree *t, int mark)
{
    ondel_yfw_datatree *e = nullptr;
    YFW_MAP_TRY(put(ctx, t, "/net-flow/flow-sampler-maps/flow-sampler-map", nullptr, s, 1, 0, &e));
    YFW_MAP_TRY(put(ctx, e, "sampler-map-name", name, nullptr, 0));
    if (mark)
        mark_remove(e);
    return 0;
}

// ---- Data-store queries ----

namespace {

// Asks whether a map of this name is in the data store. No connection, a null name, a name with
// pattern characters and a failed find all count as "not configured". fmt must hold exactly one
// %s; "fsm/%s/" with "OC-FSM-INTF-4096" becomes "fsm/OC-FSM-INTF-4096/".
int configured(const char *fmt, const char *name)
{
    if (!global_dravo_connid || !name)
        return 0;
    char path[257];
    snprintf(path, sizeof path, fmt, name);
    // A name holding pattern characters would widen the find to other maps.
    for (const char *p = name; *p; p++)
        if (strchr("/.*?[]{}()|^$+\\", *p))
            return 0;
    uint32_t count = 1;
    dravo_list_t list = nullptr;
    zumet rc = dravo_find(global_dravo_connid, path, "", &count, &list, 0, 0);
    // Only the existence matters, so the list is released before the result is worked out, also
    // when the find failed.
    if (list)
        dravo_list_free(list);
    return rc == 0 && count != 0;
}

}  // namespace

extern "C" int oc_sampling_sflow_dravo_is_monitor_map_cfged(const char *name)
{
    return configured("fmm/netflow/%s/", name);
}

extern "C" int oc_sampling_sflow_dravo_is_resvd_exp_map_cfged(const char *name) { return configured("fem/%s/", name); }

extern "C" int oc_sampling_sflow_dravo_is_sampler_map_cfged(const char *name) { return configured("fsm/%s/", name); }

namespace {

// Each map name under dir ("fem/" or "fsm/") of the global connection to f,
// until f fails: f's failure (a write that did not happen), with the
// listing's own status in *listing (a listing that fails ends early and is
// no failure of the request).
template <typename F> zumet each_map(const char *dir, const char *prefix, bool need_slash, zumet *listing, F f)
{
    *listing = SAMFEL_NO_DRAVO;
    // Without a connection the walk does nothing and succeeds, and *listing alone tells of it with
    // SAMFEL_NO_DRAVO.
    if (!global_dravo_connid)
        return 0;
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    zumet rc = dravo_list(global_dravo_connid, dir, "", &count, &list, 0);
    *listing = rc;
    if (rc != 0 || !list || count == 0) {
        if (list)
            dravo_list_free(list);
        return 0;
    }
    zumet written = 0;
    // A failed write stops the walk. The loop is left and not the method, so that the list is
    // still freed below.
    for (uint32_t i = 0; i < count && written == 0; i++) {
        const char *item = nullptr;
        int32_t type = 0;
        uint32_t len = 0;
        // A non-zero status ends the walk. If it is DRAVO_ERR_NOT_FOUND, that is the normal end of
        // the list and is turned into 0 afterwards.
        rc = dravo_list_next(list, &item, &type, &len);
        if (rc != 0 || !item)
            break;
        if (strncmp(item, prefix, strlen(prefix)) != 0)
            continue;
        // The item may carry more path after the map name, so a copy is cut at the first slash. An
        // item without a slash is the name itself, or is skipped when need_slash is set.
        std::string name = item;
        size_t slash = name.find('/');
        if (slash == std::string::npos && need_slash)
            continue;
        if (slash != std::string::npos)
            name.resize(slash);
        written = f(name);
    }
    dravo_list_free(list);
    *listing = rc == DRAVO_ERR_NOT_FOUND ? 0 : rc;
    return written;
}

}  // namespace

// Deletes the exporter maps found in the data store whose names start with OC-FEM-. With all at 0
// the two reserved maps stay, as they hold global settings and not collectors. The listing status
// is reported apart from failed writes, so each caller can decide whether it matters.
zumet samfel::delete_exp_maps(yfw_map_ctx ctx, const ondel_yfw_datatree *s, ondel_yfw_datatree *t, int all,
                              zumet *listing)
{
    return each_map("fem/", "OC-FEM-", false, listing, [&](const std::string &name) -> zumet {
        bool reserved = name == SAMFEL_FEM4 || name == SAMFEL_FEM6;
        if (reserved && !all)
            return 0;
        return oc_sampling_sflow_edit_config_util_delete_fem(ctx, s, t, reserved, name.c_str());
    });
}

// Works like delete_exp_maps for sampler maps, except that each entry is explicitly marked for
// removal and the listing status is dropped. With all at 0 the two global sampler maps stay.
zumet samfel::delete_sampler_maps(yfw_map_ctx ctx, const ondel_yfw_datatree *s, ondel_yfw_datatree *t, int all)
{
    zumet listing = 0;
    return each_map("fsm/", "OC-FSM-", true, &listing, [&](const std::string &name) -> zumet {
        if (!all && (name == SAMFEL_FSM_IN || name == SAMFEL_FSM_EG))
            return 0;
        return oc_sampling_sflow_edit_config_util_del_sampler_map(ctx, s, name.c_str(), t, 1);
    });
}

extern "C" zumet oc_sampling_sflow_dravo_find_and_delete_all_exp_maps(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                      ondel_yfw_datatree *t, int all)
{
    zumet listing = 0;
    zumet written = delete_exp_maps(ctx, s, t, all, &listing);
    // A failed write outranks the listing status. In this form a missing data store does reach the
    // caller, whereas the full-tree handlers ignore it.
    return written != 0 ? written : listing;
}

extern "C" void oc_sampling_sflow_dravo_find_and_delete_all_sampler_maps(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                         ondel_yfw_datatree *t, int all)
{
    // This form has no status to give: the library's own callers use
    // delete_sampler_maps, which returns a failed write.
    if (delete_sampler_maps(ctx, s, t, all) != 0)
        YFW_ERR(ctx, "A sampler map delete was not written.");
}

// ---- Deletes and replaces of whole subtrees ----

extern "C" zumet oc_sampling_sflow_edit_config_config_handle_top_node_delete(yfw_map_ctx ctx,
                                                                             const ondel_yfw_datatree *s,
                                                                             ondel_yfw_datatree *t, int all)
{
    // With all set, the monitor map goes as a whole and so do all the sampler maps. Otherwise only
    // the global settings are taken out, and the monitor map remains.
    if (all) {
        YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_del_monitor(ctx, s, t));
        return delete_sampler_maps(ctx, s, t, 1);
    }
    // Reserved exporter maps and global sampler maps are deleted only if the data store has them.
    // The two monitor map leaves further down are removed without such a check.
    for (const char *fem : {SAMFEL_FEM4, SAMFEL_FEM6})
        if (oc_sampling_sflow_dravo_is_resvd_exp_map_cfged(fem))
            YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_delete_fem(ctx, s, t, 1, fem));
    for (const char *fsm : {SAMFEL_FSM_IN, SAMFEL_FSM_EG})
        if (oc_sampling_sflow_dravo_is_sampler_map_cfged(fsm))
            YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_del_sampler_map(ctx, s, fsm, t, 0));
    YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_delete_fmm_sampler_size(ctx, s, t, 1));
    YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_delete_fmm_polling_interval(ctx, s, t, 1));
    return 0;
}

// Writes each global setting without a value and with s as the source: both sampling rates, sample
// size, polling interval, both agent ids and the DSCP.
extern "C" zumet oc_sampling_sflow_edit_config_config_handle_replace(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                     ondel_yfw_datatree *t)
{
    YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_sampler_map(ctx, s, t, nullptr, SAMFEL_FSM_IN, 1));
    YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_sampler_map(ctx, s, t, nullptr, SAMFEL_FSM_EG, 1));
    // Options and exporter are off, so just the size and polling leaves are written below the
    // monitor map, both with null values.
    YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_monitor(ctx, s, t, 0, 1, nullptr, 1, nullptr, 0, nullptr, s));
    YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_handle_global_agent_id(ctx, s, t, 1, 0, nullptr, 1));
    YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_handle_global_agent_id(ctx, s, t, 0, 1, nullptr, 1));
    YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_handle_global_dscp(ctx, s, t, nullptr, 1));
    return 0;
}

extern "C" zumet oc_sampling_sflow_edit_config_collectors_handle_top_node_delete(yfw_map_ctx ctx,
                                                                                 const ondel_yfw_datatree *s,
                                                                                 ondel_yfw_datatree *t, int all)
{
    return oc_sampling_sflow_dravo_find_and_delete_all_exp_maps(ctx, s, t, all);
}

extern "C" zumet oc_sampling_sflow_edit_config_util_handle_full_tree_delete(yfw_map_ctx ctx,
                                                                            const ondel_yfw_datatree *s,
                                                                            ondel_yfw_datatree *t)
{
    // The listings' own statuses are no failure here; a failed write is.
    zumet listing = 0;
    // The monitor map delete is put in t first. When the exporter maps follow,
    // oc_sampling_sflow_edit_config_util_add_monitor can find it there and leave out the exporter
    // references.
    YFW_MAP_TRY(oc_sampling_sflow_edit_config_config_handle_top_node_delete(ctx, s, t, 1));
    YFW_MAP_TRY(delete_exp_maps(ctx, s, t, 1, &listing));
    return delete_interfaces(ctx, s, t, &listing);
}

extern "C" zumet oc_sampling_sflow_edit_config_util_handle_full_tree_replace(yfw_map_ctx ctx,
                                                                             const ondel_yfw_datatree *s,
                                                                             ondel_yfw_datatree *t)
{
    zumet listing = 0;
    // Differs from the full delete in its first step: the global settings are written anew without
    // values, and the monitor map entry is not deleted as a whole. Exporter maps and interfaces
    // are then handled as in the delete.
    YFW_MAP_TRY(oc_sampling_sflow_edit_config_config_handle_replace(ctx, s, t));
    YFW_MAP_TRY(delete_exp_maps(ctx, s, t, 1, &listing));
    return delete_interfaces(ctx, s, t, &listing);
}
