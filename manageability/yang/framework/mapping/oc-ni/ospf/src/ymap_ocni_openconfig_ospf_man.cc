// libmorrat, OpenConfig to native: the protocol entry and ospfv2 hook, the
// global settings, areas, virtual links, interfaces and neighbors with
// their settings, and the MPLS settings. Every path is absolute under the
// native "ospf" container; the frame is the default VRF or the named VRF.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "morrat_man.h"

using namespace morrat;

namespace {

// Turns OpenConfig nodes, one callback each, into native OSPF paths written with put, with
// separate branches for reads, deletes and other edits. The protocol entry and the ospfv2 hook
// make a fresh context record. The area callback and the list callbacks then store the native
// entry they made in that record, and the leaf callbacks write below the entry their locator
// finds, so callbacks have to run from the outside inwards. A read writes the paths it asks for
// and passes no source node or a lookup path pair. Guards put the request's expansion switch and
// trim path back on every return.
bool edit_below_state(yfw_map_ctx ctx) { return !is_read(ctx) && yfw_map_oc_ospf_is_parent_state_node(ctx); }

// Start of a leaf callback that also sits under a state container: an edit
// there writes nothing and returns 0; otherwise the argument check.
#define STATE_LEAF_ENTER(ctx, src, out)                                                                             \
    do {                                                                                                            \
        YFW_MAP_ASSERT_CTX(ctx);                                                                                    \
        YFW_TRC(ctx, "Start");                                                                                      \
        if (edit_below_state(ctx)) {                                                                                \
            YFW_TRC(ctx, "End");                                                                                    \
            return 0;                                                                                               \
        }                                                                                                           \
        ARGS_OR_FAIL(ctx, src, out);                                                                                \
    } while (0)

// Carries no VRF name. The name is a separate vrf-name leaf, written by the protocol entry
// callback or the ospfv2 hook, so paths built on this frame rely on one of them having run.
std::string frame(yfw_map_ctx ctx) { return yfw_map_oc_ospf_is_default_vrf_hierarchy(ctx) ? V_DEF : V_VRF; }

const char *flavour(const char *area) { return ocni_ospf_is_ipaddr(area) ? "area-address" : "area-area-id"; }

// The native interface entry path of the area in the request's frame.
const char *intf_entry_path(yfw_map_ctx ctx, const char *area)
{
    // Gives the same text as area_base followed by "/name-scopes/name-scope". The two must stay in
    // step, because callbacks trim by this path while they write to paths built from the area
    // base. The literals outlive the call, so the returned pointer stays valid.
    const bool addr = ocni_ospf_is_ipaddr(area);
    if (yfw_map_oc_ospf_is_default_vrf_hierarchy(ctx))
        return addr ? "/ospf/processes/process/default-vrf/area-addresses/area-address/name-scopes/name-scope"
                    : "/ospf/processes/process/default-vrf/area-addresses/area-area-id/name-scopes/name-scope";
    return addr ? "/ospf/processes/process/vrfs/vrf/area-addresses/area-address/name-scopes/name-scope"
                : "/ospf/processes/process/vrfs/vrf/area-addresses/area-area-id/name-scopes/name-scope";
}

// Pairs with flavour: "address" is the key of area-address and "area-id" the key of area-area-id.
const char *area_key_leaf(const char *area) { return ocni_ospf_is_ipaddr(area) ? "address" : "area-id"; }

// The target must hold MORRAT_NAME_MAX + 1 bytes, that is 65. A longer name is cut to its first 64
// characters, and null becomes an empty text, so an empty field in the context record means "not
// named".
void cut_copy(char *dst, const char *src)
{
    snprintf(dst, MORRAT_NAME_MAX + 1, "%s", src ? src : "");
}

// A read names the network instances its answer may hold: one named VRF
// alone lets the read-back leave the store's other VRFs out.
void note_read_vrf(yfw_map_ctx ctx, ocni_ospf_ctx *c, const char *ni)
{
    // The scope only grows, and 2 is final. Edits never touch it.
    if (!is_read(ctx) || c->read_scope == 2)
        return;
    // Reads of "red" and "red" again stay at 1 with read_vrf "red"; a following "blue" moves the
    // scope to 2. The default instance moves it to 2 at once, since the answer then is not
    // confined to one named VRF.
    if (is_ospf_default_vrf(ni) || (c->read_scope == 1 && strcmp(c->read_vrf, ni) != 0)) {
        c->read_scope = 2;
        return;
    }
    c->read_scope = 1;
    cut_copy(c->read_vrf, ni);
}

// A null identifier counts as not OSPF. The protocol entry callback therefore skips an entry
// without an identifier, while oc_ospf_toplevel tests for null first and lets it through.
bool is_ospf_identifier(const char *id) { return id && strcasecmp(id, "OSPF") == 0; }

// A name that would enter a data-store key or pattern is refused whole.
zumet refuse_name(yfw_map_ctx ctx, const char *name)
{
    std::string m = std::string("Invalid name '") + name + "': '/' and pattern characters are not allowed";
    // The text goes through "%s" because it contains a name from the request; used as the format
    // itself, a percent sign in that name would be read as a conversion.
    YFW_ERR(ctx, "%s", m.c_str());
    set_message(ctx, m.c_str());
    yfw_oc_error_path(ctx);
    return YFW_MAP_ERR_INVALID_VALUE;
}

// Switches delete expansion off for the rest of a callback and puts it back on each return path.
// While saved is 0 there is nothing to put back, which is also the case when the switch-off
// declined to act.
struct WalkAllGuard {
    yfw_map_ctx ctx;
    const ondel_yfw_datatree *src;
    uint32_t saved = 0;
    bool on = false;
    // May be called more than once: the flag makes later calls do nothing, which list_member
    // relies on for the delete of a neighbor.
    void off()
    {
        if (!on) {
            oc_ospf_turnoff_del_expansion(ctx, src, &saved);
            on = true;
        }
    }
    ~WalkAllGuard()
    {
        if (on)
            oc_ospf_restore_saved_del_expansion(ctx, src, saved);
    }
};

// Writes that start at an inner node still use absolute paths; the trim path names the leading
// part which that node already stands for. The list is freed only if this guard set it, so a
// callback that returns before to() leaves the context's trim path alone.
struct TrimGuard {
    yfw_map_ctx ctx;
    bool set = false;
    void to(const std::string &p)
    {
        yfw_map_copy_trim_path_list_ctx(ctx, p.c_str());
        set = true;
    }
    ~TrimGuard()
    {
        if (set)
            yfw_map_free_trim_path_list_ctx(ctx);
    }
};

// The delete of the OSPF of one named network instance: only its VRF
// entry leaves the process that holds it.
zumet delete_named_vrf(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, const char *ni,
                       const char *proto, bool *done)
{
    *done = false;
    char found[64] = {0};
    // A find that fails leaves the buffer empty: no process holds the VRF.
    (void)yfw_oc_ospf_dravo_vrf_lookup(ctx, ni, found);
    // Deleting a VRF that no process holds succeeds with nothing written; only done, still false,
    // tells it apart from a real delete.
    if (!found[0]) {
        YFW_TRC(ctx, "Couldn't Find the VRF in dravo!");
        return 0;
    }
    // The process named in the request must be the one that holds the VRF. A delete under instance
    // "1" of a VRF that lives in "2" is refused with a message. Without a name in the request, the
    // process found is taken.
    if (proto && !yfw_map_do_these_match(proto, found)) {
        YFW_TRC(ctx, "Wrong instance name!");
        set_message(ctx, "VRF configured in different instance");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    // The operation on src is switched between the writes, because each one passes src along. The
    // process entry goes out as merge; written as remove, it would take the whole process with its
    // other VRFs.
    set_op(src, YFW_MAP_OP_MERGE);
    zumet s = put(ctx, out, V_PROC, nullptr, src, 1, 0);
    if (s == 0)
        s = put(ctx, out, "/ospf/processes/process/process-name", found, src, 0, 0);
    // Only the VRF entry itself carries the remove.
    set_op(src, YFW_MAP_OP_REMOVE);
    if (s == 0)
        s = put(ctx, out, V_VRF, nullptr, src, 1, 0);
    // The key leaf just identifies the entry, so it is written as merge again. This is also how
    // src is left for the caller, even after a failure: it no longer reads as a delete.
    set_op(src, YFW_MAP_OP_MERGE);
    if (s == 0)
        s = put(ctx, out, "/ospf/processes/process/vrfs/vrf/vrf-name", ni, src, 0, 0);
    *done = s == 0;
    return s;
}

// The delete of the OSPF of the default network instance.
zumet delete_default(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, const char *proto)
{
    // Whatever delete operation came in, the native one is a remove, which in NETCONF is no error
    // when the data is absent.
    set_op(src, YFW_MAP_OP_REMOVE);
    // No instance name means the whole processes container goes; with one, only that process entry
    // does.
    if (!proto)
        return put(ctx, out, V_PROCS, nullptr, src, 0, 0);
    zumet s = put(ctx, out, V_PROC, nullptr, src, 1, 0);
    // Covers the key leaf alone: the process entry above is written with walk_all as it came in.
    WalkAllGuard g{ctx, src};
    g.off();
    if (s == 0)
        s = put(ctx, out, "/ospf/processes/process/process-name", proto, src, 0, 0);
    return s;
}

}  // namespace

// ---- Delete-expansion switch ----

extern "C" void oc_ospf_turnoff_del_expansion(yfw_map_ctx ctx, const ondel_yfw_datatree *src, uint32_t *saved)
{
    // On this and each other early return *saved keeps the caller's value. It must therefore start
    // at 0, which the restore takes as "nothing was switched off".
    if (!src || !saved || !yfw_map_is_request_delete(src))
        return;
    ocni_ospf_ctx *c = octx(ctx);
    // A missing record is logged but is no failure: the caller carries on with expansion as it
    // was.
    if (!c) {
        YFW_ERR(ctx, "OSPF context doesn't exists");
        return;
    }
    // Acts only when the record names an instance. With instance "1" and walk_all 2, saved becomes
    // 2 and walk_all 0; with no instance name both stay as they are.
    if (!c->instance_name[0] || ctx->request->walk_all == 0)
        return;
    *saved = ctx->request->walk_all;
    ctx->request->walk_all = 0;
}

// Tests src for a delete a second time, so src must still carry its delete operation when the
// guard ends. Changing it to merge in between could leave walk_all at 0 for the rest of the
// request.
extern "C" void oc_ospf_restore_saved_del_expansion(yfw_map_ctx ctx, const ondel_yfw_datatree *src, uint32_t saved)
{
    if (src && yfw_map_is_request_delete(src) && saved != 0)
        ctx->request->walk_all = saved;
}

// ---- Protocol entry and ospfv2 ----

extern "C" zumet oc_process_ospf_protocol_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out,
                                               const char *ni, const char *inst)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    // Done ahead of the checks, so that even an entry of another protocol drops the previous
    // entry's names and area, link, interface and neighbor pointers. The old record is freed here:
    // a pointer to it kept from before is dead.
    ocni_ospf_ctx *c = new_ctx(ctx);
    const char *id = key_of(ctx, NI_PROTO, "identifier");
    cut_copy(c->instance_name, inst);
    cut_copy(c->vrf_name, ni);
    // A null src ends quietly with 0 here, while a null out below is an argument error.
    if (edit_below_state(ctx) || !is_ospf_identifier(id) || !src) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    if (!out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    // Checked before the first write, so a refusal leaves the output tree untouched. The record
    // already holds the names at this point, which is why readers of the record check them again
    // before they build a store key.
    if (!name_ok(ni) || !name_ok(inst)) {
        zumet r = refuse_name(ctx, !name_ok(ni) ? ni : inst);
        YFW_TRC(ctx, "End");
        return r;
    }
    zumet s = 0;
    if (is_read(ctx)) {
        note_read_vrf(ctx, c, ni);
        s = put(ctx, out, V_PROC, nullptr, nullptr, 1, 0);
        // Without an instance name the process entry stays unkeyed, so the read is not narrowed to
        // one process.
        if (inst)
            s = put(ctx, out, "/ospf/processes/process/process-name", inst, nullptr, 0, 0);
        // A named VRF's read asks for that VRF only, not every VRF's data.
        if (s == 0 && !is_ospf_default_vrf(ni)) {
            s = put(ctx, out, V_VRF, nullptr, nullptr, 1, 0);
            if (s == 0)
                s = put(ctx, out, "/ospf/processes/process/vrfs/vrf/vrf-name", ni, nullptr, 0, 0);
        }
    } else if (yfw_map_is_request_delete(src)) {
        c->flags |= 1;
        // Only the entry's own network instance goes: a named one leaves
        // its VRF's process and the process's other VRFs alone.
        if (is_ospf_default_vrf(ni)) {
            // With an instance name this removes that process entry, and without one the whole
            // processes container.
            s = delete_default(ctx, src, out, inst);
        } else {
            bool done = false;
            s = delete_named_vrf(ctx, src, out, ni, inst, &done);
        }
    } else {
        // Entry, key, VRF entry and VRF key are written in that order, each only if the one before
        // succeeded, and the first failure is returned. The default VRF needs no entry of its own.
        s = put(ctx, out, V_PROC, nullptr, src, 1, 0);
        if (s == 0)
            s = put(ctx, out, "/ospf/processes/process/process-name", inst, src, 0, 0);
        if (s == 0 && !is_ospf_default_vrf(ni)) {
            s = put(ctx, out, V_VRF, nullptr, src, 1, 0);
            if (s == 0)
                s = put(ctx, out, "/ospf/processes/process/vrfs/vrf/vrf-name", ni, src, 0, 0);
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet oc_process_ospf_protocol(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out,
                                          const char *ni, const char *inst)
{
    YFW_MAP_ASSERT_CTX(ctx);
    (void)ni, (void)inst;
    YFW_TRC(ctx, "Start");
    // Only the arguments are checked: the process entry and its name come from
    // oc_process_ospf_protocol_list.
    ARGS_OR_FAIL(ctx, src, out);
    YFW_TRC(ctx, "End");
    return 0;
}

extern "C" zumet oc_get_ospf_instance_name(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out,
                                           const char *ni, const char *inst)
{
    YFW_MAP_ASSERT_CTX(ctx);
    (void)ni;
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    YFW_TRC(ctx, "oc_get_ospf_instance");
    // Null is passed as the source node, so the leaf takes over no edit operation from src.
    zumet s = put(ctx, out, "/ospf/processes/process/process-name", inst, nullptr, 0, 0);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet oc_ospf_toplevel(yfw_map_ctx ctx, const ondel_yfw_datatree *src, unsigned int count,
                                  ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    (void)count;
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    const char *ni = key_of(ctx, NI_LIST, "name");
    const char *id = key_of(ctx, NI_PROTO, "identifier");
    const char *proto = key_of(ctx, NI_PROTO, "name");
    // An entry of another protocol is answered before the name check, so its names are not held to
    // the rules for OSPF store keys.
    if (id && !is_ospf_identifier(id)) {
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    if (!name_ok(ni) || !name_ok(proto)) {
        zumet r = refuse_name(ctx, !name_ok(ni) ? ni : proto);
        YFW_TRC(ctx, "End");
        return r;
    }
    zumet s = 0;
    if (!is_read(ctx) && yfw_map_is_request_delete(src)) {
        // The switch holds for this delete only; later deletes of the
        // request expand again.
        const uint32_t saved = ctx->request->walk_all;
        // The value 2 is kept as it is; anything else becomes 0 for the length of this delete.
        if (ctx->request->walk_all != 2)
            ctx->request->walk_all = 0;
        if (is_ospf_default_vrf(ni)) {
            s = delete_default(ctx, src, out, proto);
        } else {
            bool done = false;
            s = delete_named_vrf(ctx, src, out, ni, proto, &done);
        }
        // Runs for failed deletes too, so an error cannot leave the switch off for the rest of the
        // request.
        ctx->request->walk_all = saved;
        YFW_TRC(ctx, "End");
        // Success is reported as YFW_MAP_HANDLED and an error passes through unchanged. This
        // return comes before new_ctx, so a delete leaves the protocol entry's record in place.
        return s == 0 ? YFW_MAP_HANDLED : s;
    }
    if (is_read(ctx)) {
        // The process name is asked for without a value, so a read that starts at a higher node is
        // not tied to one instance.
        if (yfw_map_oc_ospf_is_get_request_from_higher_node(src->tag)) {
            s = put(ctx, out, V_PROC, nullptr, nullptr, 1, 0);
            if (s == 0)
                s = put(ctx, out, "/ospf/processes/process/process-name", nullptr, nullptr, 0, 0);
        }
    } else if (ni && !is_ospf_default_vrf(ni)) {
        // The protocol entry has made this VRF's entry in the process
        // already: the settings below go into that one, not a second entry
        // of the same key.
        ondel_yfw_datatree *have = nullptr;
        if (yfw_map_search_list(ctx, out, &have, V_VRF, ni, "vrf-name", native_ns()) == 0 && have) {
            s = yfw_map_search_or_add_list(ctx, out, &have, V_VRF, ni, "vrf-name", native_ns());
        } else {
            // The VRF entry goes out as merge whatever edit came in: a replace meant for the
            // ospfv2 container must not become a replace of the whole VRF entry. Deletes have
            // already returned above.
            set_op(src, YFW_MAP_OP_MERGE);
            s = put(ctx, out, V_VRF, nullptr, src, 1, 0);
            if (s == 0)
                s = put(ctx, out, "/ospf/processes/process/vrfs/vrf/vrf-name", ni, src, 0, 0);
        }
    }
    // Replaces the record that the protocol entry callback made, also when a write above failed,
    // so the area and interface pointers start out empty. What the request has noted about its
    // read scope survives the change.
    ocni_ospf_ctx *c = new_ctx(ctx);
    cut_copy(c->instance_name, proto);
    cut_copy(c->vrf_name, ni);
    note_read_vrf(ctx, c, ni);
    YFW_TRC(ctx, "End");
    return s;
}

#define CONTAINER_HOOK(name)                                                                                        \
    extern "C" zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *src, unsigned int count,                       \
                          ondel_yfw_datatree *out)                                                                  \
    {                                                                                                               \
        YFW_MAP_ASSERT_CTX(ctx);                                                                                    \
        (void)count;                                                                                                \
        YFW_TRC(ctx, "Start");                                                                                      \
        ARGS_OR_FAIL(ctx, src, out);                                                                                \
        YFW_TRC(ctx, "End");                                                                                        \
        return 0;                                                                                                   \
    }
// These containers write nothing themselves; the lists and leaves below them do. Each line defines
// an exported C function that the walkers bind by name, so the compiler will not notice a rename
// here.
CONTAINER_HOOK(oc_ospf_areas)
CONTAINER_HOOK(oc_ospf_areas_virtual_links)
CONTAINER_HOOK(oc_ospf_area_interfaces)
CONTAINER_HOOK(oc_ospf_areas_intf_neighbors)
CONTAINER_HOOK(oc_ospf_graceful_restart)
CONTAINER_HOOK(oc_ospf_mpls)
CONTAINER_HOOK(oc_ospf_area_interface_bfd_enable)

extern "C" zumet oc_ospf_area_intf_ref_interface(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                 ondel_yfw_datatree *out)
{
    // Writes nothing for the interface name on its own. oc_ospf_area_intf_ref_subinterface picks
    // the name up later and compares it, joined with the subinterface number, with the interface
    // id.
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    YFW_TRC(ctx, "End");
    return 0;
}

extern "C" zumet oc_ospf_area_intf_neighbor_router_id(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                      ondel_yfw_datatree *out)
{
    // The arguments are not checked, so a missing src or out is no error here. The config copy of
    // the router id has its own callback, oc_ospf_area_intf_neighbor_conf_router_id.
    YFW_MAP_ASSERT_CTX(ctx);
    (void)src, (void)out;
    YFW_TRC(ctx, "End");
    return 0;
}

extern "C" zumet oc_ospf_do_nothing(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    (void)src, (void)out;
    YFW_TRC(ctx, "End");
    return 0;
}

// ---- Global settings ----

namespace {

// Selects the branch in global_leaf. Bool and GracefulRestart share the true/false edit;
// GracefulRestart also needs the context record and asks the data store before it answers a read.
enum class Global { RouterId, Bool, GracefulRestart };

struct GlobalLeaf {
    const char *leaf;   // OpenConfig leaf name (read tag)
    const char *native; // below the frame
    Global how;
    // A null off word turns "false" into a removal of the native leaf.
    const char *on, *off; // written for "true", "false"
    // When true, named_message must be set: it is logged for each request in a named VRF and sent
    // to the client on edits.
    bool default_only;
    const char *named_message;
};

// Handed to item_exists, which keeps here whether the store's client library was found, so that
// test is made once and not for each read.
uint8_t g_gr_present = 0;

// Success can leave *written null, namely for "false" when off is null, so a caller that passes no
// off word must test for it. On failure *written is not set.
zumet boolean_edit(yfw_map_ctx ctx, const ondel_yfw_datatree *src, const char **written, const char *on,
                   const char *off)
{
    const char *v = value_of(src);
    if (!v) {
        yfw_oc_error_path(ctx);
        YFW_TRC(ctx, "Input can not be empty");
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    if (yfw_map_do_these_match(v, "true")) {
        *written = on;
    } else if (yfw_map_do_these_match(v, "false")) {
        *written = off;
    } else {
        YFW_ERR(ctx, "Invalid boolean value was specified.");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    return 0;
}

// For log-adjacency-changes, "true" in the default VRF writes "detail" to
// /ospf/processes/process/default-vrf/adjacency-changes, and "false" writes "suppress". In a named
// VRF the same words go to /ospf/processes/process/vrfs/vrf/adjacency-changes.
zumet global_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, const GlobalLeaf &g)
{
    STATE_LEAF_ENTER(ctx, src, out);
    const std::string def = std::string(V_DEF) + g.native, vrf = std::string(V_VRF) + g.native;
    // Edits go to this one path. Reads hand over both paths and leave the choice to
    // yfw_map_oc_ospf_add_path_flagged.
    const std::string &mine = yfw_map_oc_ospf_is_default_vrf_hierarchy(ctx) ? def : vrf;
    if (g.default_only && !yfw_map_oc_ospf_is_default_vrf_hierarchy(ctx)) {
        YFW_TRC(ctx, "%s", g.named_message);
        // A read gets no data but no error either, so a wider read that passes through here can go
        // on. An edit is refused, so that the client learns the setting was not taken.
        if (is_read(ctx)) {
            YFW_TRC(ctx, "End");
            return 0;
        }
        set_message(ctx, g.named_message);
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    ocni_ospf_ctx *c = octx(ctx);
    // The read branch below uses the record's names without another null test, so this check has
    // to stay ahead of it.
    if (g.how == Global::GracefulRestart && !c) {
        YFW_ERR(ctx, "OSPF context doesn't exists");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    zumet s = 0;
    // On a read, src may be the leaf itself or a node above it. Only these two cases ask for the
    // native leaf; a read that names some other leaf gets nothing from this callback.
    const bool covers = yfw_map_do_these_match(src->tag, g.leaf) ||
                        yfw_map_oc_ospf_is_get_request_from_higher_node(src->tag);
    if (is_read(ctx)) {
        if (g.how == Global::GracefulRestart) {
            // Record names have at most 64 characters, so the longest key, the one for a named
            // VRF, has 5 + 64 + 7 + 64 + 23 = 163 characters and fits. If a name is refused, the
            // key stays empty and the store is not asked.
            char key[257] = {0};
            // Names that would aim the key elsewhere are not looked up.
            if (name_ok(c->instance_name) && name_ok(c->vrf_name)) {
                if (is_ospf_default_vrf(c->vrf_name))
                    snprintf(key, sizeof key, "proc/%s/ord_f/default/ord_h/nsf/ietf/nsfietf", c->instance_name);
                else
                    snprintf(key, sizeof key, "proc/%s/ord_g/%s/ord_h/nsf/ietf/nsfietf", c->instance_name,
                             c->vrf_name);
            }
            bool exists = false;
            if (key[0]) {
                s = item_exists(&g_gr_present, key, &exists);
                // A failed lookup ends the read with its own code. An absent item is no failure:
                // the callback returns 0 and asks for nothing.
                if (s != 0) {
                    YFW_TRC(ctx, "End");
                    return s;
                }
            }
            if (exists && covers)
                s = yfw_map_oc_ospf_add_path_flagged(ctx, src, out, def.c_str(), vrf.c_str(), value_of(src), 0);
        } else if (covers) {
            s = yfw_map_oc_ospf_add_path_flagged(ctx, src, out, def.c_str(), vrf.c_str(), value_of(src), 0);
        }
    } else if (yfw_map_is_request_delete(src)) {
        // Comes before the value checks, because a delete need not carry a value.
        s = put(ctx, out, mine.c_str(), nullptr, src, 0, 0);
    } else if (g.how == Global::RouterId) {
        if (!dotted_ipv4(value_of(src))) {
            set_message(ctx, "Invalid router-id value specified, (a dotted IPv4 address)");
            YFW_TRC(ctx, "End");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        s = put(ctx, out, mine.c_str(), value_of(src), src, 0, 0);
    } else {
        const char *w = nullptr;
        s = boolean_edit(ctx, src, &w, g.on, g.off);
        if (s == 0) {
            // boolean_edit succeeded without a word to write, as for graceful restart set to
            // "false": src is marked as a remove and the native leaf is dropped.
            if (!w) {
                set_op(src, YFW_MAP_OP_REMOVE);
                s = put(ctx, out, mine.c_str(), nullptr, src, 0, 0);
            } else {
                s = put(ctx, out, mine.c_str(), w, src, 0, 0);
            }
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

}  // namespace

extern "C" zumet oc_ospf_router_id(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    return global_leaf(ctx, src, out, {"router-id", "/router-id", Global::RouterId, nullptr, nullptr, false, nullptr});
}

extern "C" zumet oc_ospf_igp_shortcuts(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    // "Default VRF only" is switched on in this row, together with the message that goes with it.
    return global_leaf(ctx, src, out,
                       {"igp-shortcuts", "/process-scope/ldp-sync-igp-shortcuts", Global::Bool, "true", "false", true,
                        "Non default VRF not supported for igp shortcuts"});
}

extern "C" zumet oc_ospf_prefix_suppression_primary(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                    ondel_yfw_datatree *out)
{
    return global_leaf(ctx, src, out,
                       {"hide-transit-only-networks", "/process-scope/prefix-suppression-primary", Global::Bool, "true",
                        "false", false, nullptr});
}

extern "C" zumet oc_ospf_log_adjacency(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    return global_leaf(ctx, src, out,
                       {"log-adjacency-changes", "/adjacency-changes", Global::Bool, "detail", "suppress", false,
                        nullptr});
}

extern "C" zumet oc_ospf_graceful_restart_enable(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                 ondel_yfw_datatree *out)
{
    // "true" writes "all" to /nsf/ietf. There is no word for "false", which removes the leaf
    // instead.
    return global_leaf(ctx, src, out,
                       {"enabled", "/nsf/ietf", Global::GracefulRestart, "all", nullptr, false, nullptr});
}

extern "C" zumet oc_ospf_mpls_igp_ldp_sync_enabled(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                   ondel_yfw_datatree *out)
{
    STATE_LEAF_ENTER(ctx, src, out);
    const std::string def = "/ospf/processes/process/default-vrf/process-scope/ldp-sync", vrf = "/ospf/processes/process/vrfs/vrf/process-scope/ldp-sync";
    const std::string &mine = yfw_map_oc_ospf_is_default_vrf_hierarchy(ctx) ? def : vrf;
    zumet s = 0;
    if (is_read(ctx)) {
        // The tag "enabled" is shared with other leaves, such as the one of graceful restart. What
        // ties a request to LDP sync is the walker calling this callback, not the tag test.
        if (yfw_map_do_these_match(src->tag, "enabled") || yfw_map_oc_ospf_is_get_request_from_higher_node(src->tag))
            s = yfw_map_oc_ospf_add_path_flagged(ctx, src, out, def.c_str(), vrf.c_str(), value_of(src), 0);
    } else if (yfw_map_is_request_delete(src)) {
        s = put(ctx, out, mine.c_str(), nullptr, src, 0, 0);
    } else {
        const char *w = nullptr;
        s = boolean_edit(ctx, src, &w, "true", "false");
        // The word cannot be null after success, since both words are given; the removal step of
        // global_leaf is not needed.
        if (s == 0)
            s = put(ctx, out, mine.c_str(), w, src, 0, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}

// ---- Areas, virtual links, interfaces, neighbors ----

namespace {

// Tells list_member where its writes start: Area for virtual links and interfaces, Intf for
// neighbors.
enum class Parent { Process, Area, Intf };

struct ListMember {
    const char *list, *key;          // OpenConfig list path and key
    Parent parent;
    bool process_first;              // order of the parent checks
    // Both begin with a slash and are joined to the area's path as they stand. For neighbors the
    // container text also runs through the interface entry.
    const char *container, *entry;   // below F/area-addresses/A
    const char *key_leaf;
    // Names the field of the context record that receives the native entry, for the callbacks of
    // the children to write below.
    ondel_yfw_datatree *ocni_ospf_ctx::*root;
    const char *tag1, *tag2;
    const char *missing;
    // When true, an empty key is refused like a missing one; otherwise only a missing key is.
    bool empty_refused;
    // Matters for a read with neither key nor area: when true, the read's tag must be tag1 or tag2
    // before anything is asked for; when false, both area lists are asked for in any case.
    bool tag_first;                  // tests the read tag before the area
};

std::string area_base(yfw_map_ctx ctx, const char *area, const char *flav = nullptr)
{
    return frame(ctx) + "/area-addresses/" + (flav ? flav : flavour(area));
}

zumet list_member(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, const ListMember &m)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    ondel_yfw_datatree *proc = oc_ospf_search_list_vesk_cfg_instance(ctx, out);
    const char *area = key_of(ctx, NI_AREA, "identifier");
    const char *key = key_of(ctx, m.list, m.key);
    ocni_ospf_ctx *c = octx(ctx);
    if (!c) {
        YFW_ERR(ctx, "OSPF context doesn't exists");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    // Without a native process entry there is nothing to hang an edit on. A read of a known area
    // still asks for the container, starting from the output tree's top.
    auto no_process = [&]() -> zumet {
        if (is_read(ctx) && area)
            YFW_MAP_TRY(put(ctx, out, (area_base(ctx, area) + m.container).c_str(), nullptr, nullptr, 0, 0));
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    };
    ondel_yfw_datatree *parent = nullptr;
    auto parent_root = [&]() {
        return m.parent == Parent::Area ? oc_ospf_search_area_root(ctx) : oc_ospf_search_intf_root(ctx);
    };
    // The order shows when both are missing: process first answers YFW_MAP_HANDLED and may ask for
    // the container, parent first answers 0 and writes nothing.
    if (m.process_first) {
        if (!proc)
            return no_process();
        parent = parent_root();
        if (!parent) {
            YFW_TRC(ctx, "End");
            return 0;
        }
    } else {
        parent = parent_root();
        if (!parent) {
            YFW_TRC(ctx, "End");
            return 0;
        }
        if (!proc)
            return no_process();
    }
    if (m.root == &ocni_ospf_ctx::intf_root)
        cut_copy(c->intf_id, key);
    // Cleared ahead of the branches below, so that after a failed write or a keyless request the
    // children cannot write into the entry of the previous list member.
    c->*m.root = nullptr;
    TrimGuard trim{ctx};
    WalkAllGuard walk{ctx, src};
    const std::string parent_path = m.parent == Parent::Area ? (area ? area_base(ctx, area) : std::string())
                                                             : (area ? std::string(intf_entry_path(ctx, area)) : std::string());
    // Without an area there is no parent path, and no trim path is set.
    if (area)
        trim.to(parent_path);
    if (m.parent == Parent::Intf)
        walk.off();
    zumet s = 0;
    const int F = YFW_MAP_PATH_TRIM;
    if (is_read(ctx)) {
        // The one read case that stores a root: the children's leaves are then asked for below
        // this keyed entry.
        if (key && area) {
            const std::string e = area_base(ctx, area) + m.container + m.entry;
            s = put(ctx, parent, e.c_str(), nullptr, nullptr, 1, F, &(c->*m.root));
            if (s == 0)
                s = put(ctx, parent, (e + "/" + m.key_leaf).c_str(), key, nullptr, 0, F);
        } else if (key) {
            // The list's key is known but the area is not, and only the area's text tells which
            // native list holds it. Both are asked for, without the key and without storing a
            // root.
            for (const char *fl : {"area-address", "area-area-id"})
                s = put(ctx, parent, (area_base(ctx, nullptr, fl) + m.container + m.entry).c_str(), nullptr, nullptr,
                        0, F);
        } else {
            // A read without a key asks for the container only if it names the container or the
            // list itself, such as "interfaces" or "interface".
            const bool tagged = tag_is(src, m.tag1) || tag_is(src, m.tag2);
            if (area && tagged) {
                s = put(ctx, parent, (area_base(ctx, area) + m.container).c_str(), nullptr, nullptr, 0, F);
            } else if (!area && (tagged || !m.tag_first)) {
                for (const char *fl : {"area-address", "area-area-id"})
                    s = put(ctx, parent, (area_base(ctx, nullptr, fl) + m.container).c_str(), nullptr, nullptr, 0,
                            F);
            }
        }
        YFW_TRC(ctx, "End");
        return s;
    }
    if (yfw_map_is_request_delete(src)) {
        walk.off();
        // A delete without a key means all entries, so the container goes. If the area is missing
        // as well, nothing is written and the result is 0.
        if (!key) {
            if (area)
                s = put(ctx, parent, (area_base(ctx, area) + m.container).c_str(), nullptr, src, 0, F);
            YFW_TRC(ctx, "End");
            return s;
        }
    } else if (!key || (m.empty_refused && !*key)) {
        // Only non-delete edits get here: an entry cannot be made without its key, whereas a
        // delete without one was dealt with above.
        YFW_ERR(ctx, "%s", m.missing);
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    if (!area) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    const std::string e = area_base(ctx, area) + m.container + m.entry;
    // The entry is written before its key leaf and kept as the root for the children. It stays
    // stored even if the key write then fails, and the failure is returned.
    s = put(ctx, parent, e.c_str(), nullptr, src, 1, F, &(c->*m.root));
    if (s == 0)
        s = put(ctx, parent, (e + "/" + m.key_leaf).c_str(), key, src, 0, F);
    YFW_TRC(ctx, "End");
    return s;
}

}  // namespace

extern "C" zumet oc_ospf_area_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    ondel_yfw_datatree *proc = oc_ospf_search_list_vesk_cfg_instance(ctx, out);
    const char *area = key_of(ctx, NI_AREA, "identifier");
    ocni_ospf_ctx *c = octx(ctx);
    if (!c) {
        YFW_ERR(ctx, "OSPF context doesn't exists");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    // Asks for the areas of the default VRF and of named VRFs alike, since a read without an area
    // does not settle which native list applies.
    auto both_containers = [&]() {
        return yfw_map_oc_ospf_add_path_flagged(ctx, src, out, "/ospf/processes/process/default-vrf/area-addresses", "/ospf/processes/process/vrfs/vrf/area-addresses",
                                                nullptr, 0);
    };
    if (!proc) {
        if (is_read(ctx))
            both_containers();
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    cut_copy(c->area_id, area);
    // Cleared before the write for the same reason as the list roots: no child may find the
    // previous area's entry.
    c->area_root = nullptr;
    TrimGuard trim{ctx};
    trim.to(V_PROC);
    WalkAllGuard walk{ctx, src};
    zumet s = 0;
    const int F = YFW_MAP_PATH_TRIM;
    if (is_read(ctx) && !area) {
        if (tag_is(src, "areas") || tag_is(src, "area") || yfw_map_oc_ospf_is_get_request_from_higher_node(src->tag))
            s = both_containers();
    } else if (!is_read(ctx) && yfw_map_is_request_delete(src) && !area) {
        // Removes the areas of the request's own frame only; other VRFs of the process keep
        // theirs.
        walk.off();
        s = put(ctx, proc, (frame(ctx) + "/area-addresses").c_str(), nullptr, src, 0, F);
    } else if (!is_read(ctx) && !yfw_map_is_request_delete(src) && !c->area_id[0]) {
        // One test covers a missing and an empty identifier, because cut_copy turns null into an
        // empty text.
        YFW_ERR(ctx, "Empty area id not allowed.");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    } else {
        // A read passes no source node, so its paths carry no edit operation; edits and deletes
        // hand over src and its operation.
        const ondel_yfw_datatree *with = is_read(ctx) ? nullptr : src;
        if (with && yfw_map_is_request_delete(src))
            walk.off();
        const std::string e = area_base(ctx, area);
        s = put(ctx, proc, e.c_str(), nullptr, with, 1, F, &c->area_root);
        if (s == 0)
            s = put(ctx, proc, (e + "/" + area_key_leaf(area)).c_str(), area, with, 0, F);
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet oc_ospf_areas_virtual_link_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                 ondel_yfw_datatree *out)
{
    return list_member(ctx, src, out,
                       {NI_VLINK, "remote-router-id", Parent::Area, true, "/virtual-link-scopes",
                        "/virtual-link-scope", "address", &ocni_ospf_ctx::vlink_root, "virtual-links", "virtual-link",
                        "Empty virtual router id not allowed.", false, false});
}

extern "C" zumet oc_ospf_area_interface_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    // Differs from the other two rows in three ways: the area is looked for before the process, an
    // empty id is refused, and a read without key and area has to name the list.
    return list_member(ctx, src, out,
                       {NI_INTF, "id", Parent::Area, false, "/name-scopes", "/name-scope", "interface-name",
                        &ocni_ospf_ctx::intf_root, "interfaces", "interface", "Empty interface id not allowed.", true,
                        true});
}

extern "C" zumet oc_ospf_area_intf_neighbor_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                 ondel_yfw_datatree *out)
{
    // The trim path is the interface entry, so of .../name-scopes/name-scope/neighbors/neighbor
    // only /neighbors/neighbor is left to build below the interface node.
    return list_member(ctx, src, out,
                       {NI_NBR, "router-id", Parent::Intf, true, "/name-scopes/name-scope/neighbors", "/neighbor",
                        "neighbor-address", &ocni_ospf_ctx::nbr_root, "neighbors", "neighbor",
                        "Empty neighbor router id not allowed.", false, false});
}

namespace {

// The key-leaf members: on reads the key leaf again, on edits nothing.
zumet key_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out,
               ondel_yfw_datatree *(*root)(yfw_map_ctx), const char *list, const char *key, const char *suffix,
               const char *leaf)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    // No stored entry means the list callback made none, so there is no place for the leaf; that
    // is not an error.
    ondel_yfw_datatree *parent = root(ctx);
    if (!parent) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    const char *area = key_of(ctx, NI_AREA, "identifier");
    // A null list stands for the area itself, whose identifier is then the key.
    const char *k = list ? key_of(ctx, list, key) : area;
    if (!area) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    const std::string entry = area_base(ctx, area) + suffix;
    WalkAllGuard walk{ctx, src};
    walk.off();
    TrimGuard trim{ctx};
    trim.to(entry);
    zumet s = 0;
    // An edit needs no write because the list callback has already written the key together with
    // the entry. With leaf null, the leaf name follows the form of the area: "address" or
    // "area-id".
    if (is_read(ctx))
        s = put(ctx, parent, (entry + "/" + (leaf ? leaf : area_key_leaf(area))).c_str(), k, nullptr, 0, 0);
    YFW_TRC(ctx, "End");
    return s;
}

}  // namespace

extern "C" zumet oc_ospf_area_config_name(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    return key_leaf(ctx, src, out, oc_ospf_search_area_root, nullptr, nullptr, "", nullptr);
}

extern "C" zumet oc_ospf_areas_virtual_link_config_remote_router_id(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                                    ondel_yfw_datatree *out)
{
    return key_leaf(ctx, src, out, oc_ospf_search_virtual_link_root, NI_VLINK, "remote-router-id",
                    "/virtual-link-scopes/virtual-link-scope", "address");
}

extern "C" zumet oc_ospf_area_interface_config_id(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                  ondel_yfw_datatree *out)
{
    return key_leaf(ctx, src, out, oc_ospf_search_intf_root, NI_INTF, "id", "/name-scopes/name-scope",
                    "interface-name");
}

extern "C" zumet oc_ospf_area_intf_neighbor_conf_router_id(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                           ondel_yfw_datatree *out)
{
    return key_leaf(ctx, src, out, oc_ospf_search_neighbor_root, NI_NBR, "router-id",
                    "/name-scopes/name-scope/neighbors/neighbor", "neighbor-address");
}

namespace {

// A number member's edit: a whole decimal in range, written as the number.
bool ranged(yfw_map_ctx ctx, const char *v, uint64_t lo, uint64_t hi, const char *message, std::string *written)
{
    uint64_t n = 0;
    // Both bounds are allowed: for 1 to 65535, "1" and "65535" pass while "0" and "65536" are
    // refused. On refusal only the client message is set and *written stays as it was; the caller
    // has to return the error.
    if (!whole_decimal(v, lo, hi, &n)) {
        set_message(ctx, message);
        return false;
    }
    *written = std::to_string(n);
    return true;
}

}  // namespace

extern "C" zumet oc_ospf_area_intf_neighbor_conf_metric(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                        ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    ondel_yfw_datatree *parent = oc_ospf_search_neighbor_root(ctx);
    const char *area = key_of(ctx, NI_AREA, "identifier");
    if (!parent || !area) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    const std::string entry = area_base(ctx, area) + "/name-scopes/name-scope/neighbors/neighbor";
    WalkAllGuard walk{ctx, src};
    walk.off();
    TrimGuard trim{ctx};
    trim.to(entry);
    // The OpenConfig metric is the native cost.
    const std::string path = entry + "/cost";
    zumet s = 0;
    if (is_read(ctx)) {
        // Only a read of the leaf itself asks for the cost here; a read that names a container
        // does not.
        if (tag_is(src, "metric"))
            s = put(ctx, parent, path.c_str(), value_of(src), nullptr, 0, YFW_MAP_PATH_TRIM);
    } else if (yfw_map_is_request_delete(src)) {
        s = put(ctx, parent, path.c_str(), nullptr, src, 0, YFW_MAP_PATH_TRIM);
    } else if (!value_of(src)) {
        // A missing value is an argument error, while a value out of range is
        // YFW_MAP_ERR_INVALID_VALUE with a message for the client.
        yfw_oc_error_path(ctx);
        s = YFW_MAP_ERR_INVALID_ARGS;
    } else {
        std::string w;
        if (!ranged(ctx, value_of(src), 1, 65535, "Invalid metric value specified, (range is 1 - 65535)", &w))
            s = YFW_MAP_ERR_INVALID_VALUE;
        else
            s = put(ctx, parent, path.c_str(), w.c_str(), src, 0, YFW_MAP_PATH_TRIM);
    }
    YFW_TRC(ctx, "End");
    return s;
}

// ---- Area traffic engineering ----

namespace {
// Kept apart from g_gr_present, so each of the two settings makes its own first test for the
// store's library.
uint8_t g_te_present = 0;
}

extern "C" zumet oc_ospf_mpls_traffic_engineering_enabled(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                          ondel_yfw_datatree *out)
{
    STATE_LEAF_ENTER(ctx, src, out);
    ocni_ospf_ctx *c = octx(ctx);
    if (!c) {
        YFW_ERR(ctx, "OSPF context doesn't exists");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    ondel_yfw_datatree *area_root = oc_ospf_search_area_root(ctx);
    if (!area_root) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    const char *area = key_of(ctx, NI_AREA, "identifier");
    static const char kNamed[] = "Non default VRF not supported for Areas MPLS Traffic-engineering enabled";
    // Tested after the area entry: an edit in a named VRF without a stored area ends with 0 above,
    // and only one with an area gets this refusal.
    if (!yfw_map_oc_ospf_is_default_vrf_hierarchy(ctx)) {
        YFW_TRC(ctx, "%s ", kNamed);
        if (is_read(ctx))
            return 0;
        set_message(ctx, kNamed);
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    const std::string entry = std::string("/ospf/processes/process/default-vrf/area-addresses/") + flavour(area);
    const std::string path = ocni_ospf_is_ipaddr(area)
                                 ? "/ospf/processes/process/default-vrf/area-addresses/area-address/mpls-traffic-eng"
                                 : "/ospf/processes/process/default-vrf/area-addresses/area-area-id/mpls-traffic-eng";
    WalkAllGuard walk{ctx, src};
    walk.off();
    TrimGuard trim{ctx};
    trim.to(entry);
    zumet s = 0;
    if (is_read(ctx)) {
        std::string key;
        // The key stays empty without an area, outside the default VRF, or when te_item refuses a
        // name. The store is then not asked, and the read returns 0 with nothing added.
        if (area && is_ospf_default_vrf(c->vrf_name))
            key = te_item(c->instance_name, area, ocni_ospf_is_ipaddr(area));
        bool exists = false;
        if (!key.empty())
            s = item_exists(&g_te_present, key.c_str(), &exists);
        if (s == 0 && exists && tag_is(src, "traffic-engineering-enabled"))
            s = put(ctx, area_root, path.c_str(), value_of(src), nullptr, 0, 0);
    } else if (yfw_map_is_request_delete(src)) {
        s = put(ctx, area_root, path.c_str(), nullptr, src, 0, 0);
    } else if (!value_of(src)) {
        yfw_oc_error_path(ctx);
        YFW_TRC(ctx, "Input can not be empty");
        s = YFW_MAP_ERR_INVALID_ARGS;
    } else if (yfw_map_do_these_match(value_of(src), "true")) {
        s = put(ctx, area_root, path.c_str(), "", src, 0, 0);
    } else if (yfw_map_do_these_match(value_of(src), "false")) {
        // "false" is written as the removal of the native leaf, just as a delete is. The leaf's
        // presence carries the setting, which is why a read first asks the store whether the item
        // exists.
        set_op(src, YFW_MAP_OP_REMOVE);
        s = put(ctx, area_root, path.c_str(), nullptr, src, 0, 0);
    } else {
        YFW_ERR(ctx, "Invalid boolean value was specified.");
        yfw_oc_error_path(ctx);
        s = YFW_MAP_ERR_INVALID_ARGS;
    }
    YFW_TRC(ctx, "End");
    return s;
}

// ---- Area interface settings ----

namespace {

// Number and Range take the same branch. Bfd is checked like Bool but writes other words.
enum class Check { NetworkType, Number, Range, Bool, Bfd };

struct IntfLeaf {
    const char *by_address, *by_number; // below F/area-addresses, by the area's flavour
    // A read is answered if its tag is one of these. Slots that a row does not fill are null and
    // are skipped.
    const char *tags[4];
    Check check;
    // Inclusive bounds, used with message by the Number and Range checks only; other rows leave
    // them at 0.
    uint64_t lo, hi;
    const char *message;
};

zumet intf_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, const IntfLeaf &m)
{
    STATE_LEAF_ENTER(ctx, src, out);
    const char *area = key_of(ctx, NI_AREA, "identifier");
    // A missing context record is logged and then treated like a missing interface entry: 0 is
    // returned and nothing is written.
    ondel_yfw_datatree *intf = octx(ctx) ? oc_ospf_search_intf_root(ctx) : nullptr;
    if (!octx(ctx))
        YFW_ERR(ctx, "OSPF context doesn't exists");
    if (!intf || !area) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    const std::string entry = intf_entry_path(ctx, area);
    // Must begin with the entry path above, since that part is trimmed off. Both depend on the
    // same frame and the same test of the area, which keeps them together.
    const std::string path = frame(ctx) + "/area-addresses" + (ocni_ospf_is_ipaddr(area) ? m.by_address : m.by_number);
    WalkAllGuard walk{ctx, src};
    walk.off();
    TrimGuard trim{ctx};
    trim.to(entry);
    const int F = YFW_MAP_PATH_TRIM;
    zumet s = 0;
    const char *v = value_of(src);
    if (is_read(ctx)) {
        bool mine = false;
        // A read of "timers" matches the rows of the dead, hello and retransmission intervals, so
        // each of their callbacks asks for its own leaf.
        for (const char *t : m.tags)
            mine = mine || (t && tag_is(src, t));
        if (mine)
            s = put(ctx, intf, path.c_str(), m.check == Check::NetworkType ? oc2vesk_ospf_network_type(v) : v,
                    nullptr, 0, F);
    } else if (yfw_map_is_request_delete(src)) {
        s = put(ctx, intf, path.c_str(), nullptr, src, 0, F);
    } else {
        std::string w;
        switch (m.check) {
        case Check::NetworkType:
            // An identity without a native counterpart is refused as an argument error, so no
            // unknown text reaches the native tree.
            if (!oc2vesk_ospf_network_type(v)) {
                yfw_oc_error_path(ctx);
                s = YFW_MAP_ERR_INVALID_ARGS;
            } else {
                w = oc2vesk_ospf_network_type(v);
            }
            break;
        case Check::Number:
        case Check::Range:
            if (!v) {
                yfw_oc_error_path(ctx);
                s = YFW_MAP_ERR_INVALID_ARGS;
            } else if (!ranged(ctx, v, m.lo, m.hi, m.message, &w)) {
                s = YFW_MAP_ERR_INVALID_VALUE;
            }
            break;
        case Check::Bool:
        case Check::Bfd:
            if (!v) {
                yfw_oc_error_path(ctx);
                s = YFW_MAP_ERR_INVALID_ARGS;
            } else if (yfw_map_do_these_match(v, "true")) {
                // Native BFD takes a mode and not a boolean: "true" becomes "default" and "false"
                // becomes "disable".
                w = m.check == Check::Bfd ? "default" : "true";
            } else if (yfw_map_do_these_match(v, "false")) {
                w = m.check == Check::Bfd ? "disable" : "false";
            } else {
                YFW_ERR(ctx, "Invalid boolean value was specified.");
                yfw_oc_error_path(ctx);
                s = YFW_MAP_ERR_INVALID_ARGS;
            }
            break;
        }
        if (s == 0)
            s = put(ctx, intf, path.c_str(), w.c_str(), src, 0, F);
    }
    YFW_TRC(ctx, "End");
    return s;
}

}  // namespace

extern "C" zumet oc_ospf_areas_interfaces_config_network_type(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                              ondel_yfw_datatree *out)
{
    return intf_leaf(ctx, src, out, {"/area-address/name-scopes/name-scope/network-type", "/area-area-id/name-scopes/name-scope/network-type", {"network-type"}, Check::NetworkType, 0, 0, nullptr});
}

extern "C" zumet oc_ospf_areas_interfaces_config_priority(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                          ondel_yfw_datatree *out)
{
    // Zero is in range here, unlike in the rows for cost and timers: in OSPF, priority 0 keeps a
    // router out of the designated-router election.
    return intf_leaf(ctx, src, out,
                     {"/area-address/name-scopes/name-scope/priority", "/area-area-id/name-scopes/name-scope/priority", {"priority"}, Check::Number, 0, 255,
                      "Invalid priority value specified, (range is 0 - 255)"});
}

extern "C" zumet oc_ospf_areas_interfaces_config_metric(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                        ondel_yfw_datatree *out)
{
    return intf_leaf(ctx, src, out, {"/area-address/name-scopes/name-scope/cost", "/area-area-id/name-scopes/name-scope/cost", {"metric"}, Check::Range, 1, 65535, "Invalid metric value specified, (range is 1 - 65535)"});
}

extern "C" zumet oc_ospf_area_intf_timer_deadinterval(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                      ondel_yfw_datatree *out)
{
    // The native leaf sits one container deeper than those of the hello and retransmit intervals,
    // below dead-interval-minimal.
    return intf_leaf(ctx, src, out,
                     {"/area-address/name-scopes/name-scope/dead-interval-minimal/interval", "/area-area-id/name-scopes/name-scope/dead-interval-minimal/interval", {"dead-interval", "timers", "config"}, Check::Range, 1, 65535,
                      "Invalid dead-interval value specified, (range is 1 - 65535)"});
}

extern "C" zumet oc_ospf_area_intf_timer_hellointerval(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                       ondel_yfw_datatree *out)
{
    return intf_leaf(ctx, src, out,
                     {"/area-address/name-scopes/name-scope/hello-interval", "/area-area-id/name-scopes/name-scope/hello-interval", {"hello-interval", "timers", "config"}, Check::Range, 1, 65535,
                      "Invalid hello-interval value specified, (range is 1 - 65535)"});
}

extern "C" zumet oc_area_intf_timer_retrans_interval(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                     ondel_yfw_datatree *out)
{
    return intf_leaf(ctx, src, out,
                     {"/area-address/name-scopes/name-scope/retransmit-interval", "/area-area-id/name-scopes/name-scope/retransmit-interval", {"retransmission-interval", "timers", "config"}, Check::Range, 1, 65535,
                      "Invalid retransmission-interval value specified, (range is 1 - 65535)"});
}

extern "C" zumet oc_ospf_areas_interfaces_config_passive(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                         ondel_yfw_datatree *out)
{
    return intf_leaf(ctx, src, out, {"/area-address/name-scopes/name-scope/passive", "/area-area-id/name-scopes/name-scope/passive", {"passive"}, Check::Bool, 0, 0, nullptr});
}

extern "C" zumet oc_ospf_areas_interfaces_config_hide_network(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                              ondel_yfw_datatree *out)
{
    return intf_leaf(ctx, src, out, {"/area-address/name-scopes/name-scope/prefix-suppression-primary", "/area-area-id/name-scopes/name-scope/prefix-suppression-primary", {"hide-network"}, Check::Bool, 0, 0, nullptr});
}

extern "C" zumet oc_ospf_area_intf_lsa_filter_all(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                  ondel_yfw_datatree *out)
{
    return intf_leaf(ctx, src, out, {"/area-address/name-scopes/name-scope/database-filter", "/area-area-id/name-scopes/name-scope/database-filter", {"all", "lsa-filter", "config"}, Check::Bool, 0, 0, nullptr});
}

extern "C" zumet oc_area_intf_mpls_igp_ldp_sync_enabled(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                        ondel_yfw_datatree *out)
{
    // "enabled" and "config" also appear in the BFD row. The tags only decide whether a read
    // covers the leaf; the walker's choice of callback decides which setting is meant.
    return intf_leaf(ctx, src, out,
                     {"/area-address/name-scopes/name-scope/ldp-sync", "/area-area-id/name-scopes/name-scope/ldp-sync", {"enabled", "mpls", "igp-ldp-sync", "config"}, Check::Bool, 0, 0, nullptr});
}

extern "C" zumet oc_ospf_area_interface_bfd_fdm(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                ondel_yfw_datatree *out)
{
    return intf_leaf(ctx, src, out,
                     {"/area-address/name-scopes/name-scope/bfd/fast-detect-mode", "/area-area-id/name-scopes/name-scope/bfd/fast-detect-mode", {"enabled", "enable-bfd", "config"}, Check::Bfd, 0, 0, nullptr});
}

extern "C" zumet oc_ospf_area_intf_ref_subinterface(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                    ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ARGS_OR_FAIL(ctx, src, out);
    ondel_yfw_datatree *proc = oc_ospf_search_list_vesk_cfg_instance(ctx, out);
    const char *area = key_of(ctx, NI_AREA, "identifier");
    const char *id = key_of(ctx, NI_INTF, "id");
    const char *ifname = key_of(ctx, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/interface-ref/config", "interface");
    const char *sub = key_of(ctx, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/interface-ref/config", "subinterface");
    // The number is taken from the enclosing config entry first and from the node's own value only
    // if that has none.
    if (!sub)
        sub = value_of(src);
    if (!octx(ctx)) {
        YFW_ERR(ctx, "OSPF context doesn't exists");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    if (!sub) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    char composed[65] = {0};
    // Interface "Ethernet0" and subinterface "100" give "Ethernet0.100", which has to equal the
    // interface's id. Without an interface name the text starts with the dot.
    snprintf(composed, sizeof composed, "%s%s%s", ifname ? ifname : "", ".", sub);
    int diff = 0;
    zumet cmp = (zumet)yfw_strcmp_s(__func__, composed, 65, id, &diff);
    // cmp tells whether the comparison could be made and diff holds its outcome, so both have to
    // be looked at. An error code of the comparison is returned ahead of the one for a missing id.
    if (cmp != 0 || !id) {
        YFW_TRC(ctx, "End");
        return cmp != 0 ? cmp : YFW_MAP_ERR_INVALID_ARGS;
    }
    zumet s = 0;
    if (diff != 0) {
        YFW_ERR(ctx, "Subinterface number %s doesn't match with Interface id %s\n", composed, id);
        yfw_oc_error_path(ctx);
        s = YFW_MAP_ERR_INVALID_ARGS;
    }
    if (!area) {
        YFW_TRC(ctx, "End");
        return s;
    }
    const std::string entry = intf_entry_path(ctx, area);
    WalkAllGuard walk{ctx, src};
    walk.off();
    TrimGuard trim{ctx};
    trim.to(entry);
    std::string w;
    // The range applies to reads as well as edits; its upper end is the largest signed 32-bit
    // number.
    if (!ranged(ctx, sub, 0, 2147483647, "Invalid sub-interface value specified, (range is 0 - 2147483647)", &w)) {
        s = YFW_MAP_ERR_INVALID_VALUE;
    } else if (is_read(ctx) && proc) {
        // Only a read with a process entry writes anything. For an edit this callback is just a
        // check, as the interface list callback has already written the name.
        s = put(ctx, proc,
                (frame(ctx) + "/area-addresses" +
                 (ocni_ospf_is_ipaddr(area) ? "/area-address/name-scopes/name-scope/interface-name"
                                            : "/area-area-id/name-scopes/name-scope/interface-name"))
                    .c_str(),
                sub, nullptr, 0, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}
