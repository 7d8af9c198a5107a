// Hand-written hooks of the OpenConfig P4Runtime config leaves: the port id
// of an interface and the device id of an NPU component, checked and
// written as native gRPC settings.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" {
#include "safe_str_lib.h"
}

#include "pekran_man.h"

using namespace pekran;

namespace {

// Lies below the 32-bit maximum, so an id that passed the range test survives the cast to uint32_t
// in the duplicate check.
const uint64_t kPortMax = 4294967039ULL;

// Changes the request's own node through the const pointer, so the new operation stays visible to
// whoever reads the node later. Callers that need the old one must save it first.
void set_op(const ondel_yfw_datatree *n, uint32_t op)
{
    ondel_yfw_datatree *m = const_cast<ondel_yfw_datatree *>(n);
    m->op = op;
    m->flags |= YFW_NODE_OP;
}

// Puts back the operation and the YFW_NODE_OP bit alone; other flag bits keep their present state,
// even if they changed since the save.
void restore_op(const ondel_yfw_datatree *n, uint32_t op, uint8_t flags)
{
    ondel_yfw_datatree *m = const_cast<ondel_yfw_datatree *>(n);
    m->op = op;
    m->flags = (uint8_t)((m->flags & ~YFW_NODE_OP) | (flags & YFW_NODE_OP));
}

// A native list instance. With its key known the instance is addressed by
// it, so that the second call of a read or delete lands in the same entry.
zumet add_entry(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *list, const char *key, const char *value,
                const ondel_yfw_datatree *src)
{
    // An unknown key, null or empty, gives the bare list path without a predicate, and the seventh
    // argument becomes 1 instead of 0.
    if (!value || !*value)
        return add(ctx, out, list, tessal_ns(), nullptr, src, 1, 0);
    std::string path = std::string(list) + yfw_map_key_predicate(key, value);
    return add(ctx, out, path.c_str(), tessal_ns(), nullptr, src, 0, 0);
}

// Leaves the message and the offending node's name on the request and returns the status, so a
// hook can hand the result straight back to its caller.
zumet refuse(yfw_map_ctx ctx, const char *message, const char *node)
{
    set_request_text(&ctx->request->error_message, message);
    set_request_text(&ctx->request->error_node_name, node);
    return YFW_MAP_ERR_INVALID_VALUE;
}

// One native list level: the list path and its key leaf with the key value.
struct Level {
    // Levels are listed from the outermost list inwards. A null or empty value means the key is
    // unknown, and the level is then written without a predicate.
    const char *list;
    const char *key;
    const char *value;
};

// Delete or remove of a config leaf: a plain delete deletes the native leaf;
// the delete pass of a replace, and a walk over a whole list without key,
// the native list instance, the second also the container.
zumet delete_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *container,
                  const Level *levels, int nlevels, const char *leaf, bool key_present, bool device)
{
    yfw_map_request *r = ctx->request;
    // The walk flag is cleared while the parents are written and put back before returning. The
    // original value is kept because it is restored as it was, not as 1.
    const uint32_t saved_walk_all = r->walk_all;
    const bool walk_all = saved_walk_all != 0;
    if (walk_all)
        r->walk_all = 0;
    const uint32_t op = node->op;
    const uint8_t op_flags = node->flags;
    // The parents go out as merges, since with the delete operation still on the node a plain
    // delete of one leaf would address its list entry as well.
    set_op(node, YFW_MAP_OP_MERGE);
    // A known key limits the delete to its own entry, so the container is touched just when the
    // walk covers the list and no key was found.
    const bool whole = walk_all && !key_present;
    // The device id's replace path also needs the framework's word before
    // replace_pending, which nothing in this system sets.
    const bool delete_pass =
        (r->replace_flags & YFW_MAP_REPLACE_DELETE_PASS) && (!device || r->replace_aux != 0);
    // A failed write ends the writes, and the node and the request get
    // their operation and walk flag back all the same.
    zumet s = 0;
    if (whole || delete_pass) {
        s = add(ctx, out, "/grpc/p4rt", tessal_ns(), nullptr, node, 0, 0);
        // From here the node carries its delete again, so the list instances written below are
        // deleted themselves instead of merely leading to the leaf.
        restore_op(node, op, op_flags);
        if (s == 0 && whole)
            s = add(ctx, out, container, tessal_ns(), nullptr, node, 0, 0);
    }
    // Writes the entry, then its key leaf, for each level, parents first. The status in the loop
    // condition stops at the first failure without returning, so the restores below still run.
    for (int i = 0; s == 0 && i < nlevels; i++) {
        s = add_entry(ctx, out, levels[i].list, levels[i].key, levels[i].value, node);
        std::string key = std::string(levels[i].list) + "/" + levels[i].key;
        if (s == 0)
            s = add(ctx, out, key.c_str(), tessal_ns(), or_none(levels[i].value), node, 0, 0);
    }
    // The two leaves differ in order: the port is written while the walk flag is still cleared,
    // the device id after it is back. Both see the node's original operation, and restoring it
    // again after the delete branch changes nothing.
    if (!device) {
        restore_op(node, op, op_flags);
        if (s == 0)
            s = add(ctx, out, leaf, tessal_ns(), nullptr, node, 0, 0);
        if (walk_all)
            r->walk_all = saved_walk_all;
    } else {
        if (walk_all)
            r->walk_all = saved_walk_all;
        restore_op(node, op, op_flags);
        if (s == 0)
            s = add(ctx, out, leaf, tessal_ns(), nullptr, node, 0, 0);
    }
    return s;
}

}  // namespace

// Finds the interface name, then takes one of three paths: a read maps the leaf without a source
// node, a delete goes through delete_leaf, and an edit is validated before its first native write,
// so a refused id adds nothing to the output.
extern "C" zumet ymap_ov_oc_p4rt_openconfigp4rt_leaf_lvla_id(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                             ondel_yfw_datatree *out)
{
    PEKRAN_ENTER(ctx, node, out);
    char *name = nullptr;
    zumet s = yfw_map_get_node_info(ctx, "/interfaces/interface", "name", &name);
    if (s == 0) {
        YFW_TRC(ctx, "Interface name: %s ", name ? name : "");
    } else {
        // A missing name does not end the hook. It goes on with a null key, which add_entry and
        // delete_leaf treat as a request not tied to one interface.
        YFW_TRC(ctx, "Could not retrieve interface name rc: %s", zumet_strerror(s));
        name = nullptr;
    }
    const char *value = value_of(node);
    if (is_read(ctx)) {
        YFW_MAP_TRY(add_entry(ctx, out, "/grpc/p4rt/interfaces/interface", "interface-name", name, nullptr));
        YFW_MAP_TRY(add(ctx, out, "/grpc/p4rt/interfaces/interface/interface-name", tessal_ns(), name, nullptr, 0, 0));
        s = add(ctx, out, "/grpc/p4rt/interfaces/interface/port", tessal_ns(), value, nullptr, 0, 0);
        YFW_TRC(ctx, "End");
        return s;
    }
    if (yfw_map_is_request_delete(node)) {
        const Level lv[] = {{"/grpc/p4rt/interfaces/interface", "interface-name", name}};
        s = delete_leaf(ctx, node, out, "/grpc/p4rt/interfaces", lv, 1, "/grpc/p4rt/interfaces/interface/port",
                        name != nullptr, false);
        YFW_TRC(ctx, "End");
        return s;
    }
    if (value) {
        // The whole text, in 64 bits: "12abc" or 4294967297 is no port id.
        uint64_t id = 0;
        const bool number = parse_u64(value, &id);
        if (!number || id < 1 || id > kPortMax) {
            // parse_u64 leaves id at 0 for text that is no number, so the log shows 0 for "12abc"
            // but the real value for one out of range.
            YFW_ERR(ctx, "Invalid port-id: %" PRIu64, number ? id : 0);
            s = refuse(ctx, "ID out of range. ID Range 1-4294967039", "id");
            YFW_TRC(ctx, "End");
            return s;
        }
        // The re-add pass of a replace skips the lookup in the committed settings. The range test
        // has to come first, because the cast would otherwise cut the id to 32 bits.
        if (!(ctx->request->replace_flags & YFW_MAP_REPLACE_READD_PASS) &&
            is_duplicate_port_id((uint32_t)id, name)) {
            char msg[256];
            YFW_ERR(ctx, "Port id %u already exists", (unsigned)id);
            snprintf(msg, sizeof msg, "Duplicate ID: ID %u is already configured", (unsigned)id);
            s = refuse(ctx, msg, "id");
            YFW_TRC(ctx, "End");
            return s;
        }
    }
    // Saved because the node's operation is overwritten below. The list entry goes out before
    // that, with the operation the request gave.
    const uint32_t op = node->op;
    YFW_MAP_TRY(add_entry(ctx, out, "/grpc/p4rt/interfaces/interface", "interface-name", name, nullptr));
    // Under a replace the key leaf is sent as a merge, keeping the replace for the port itself.
    if (op == YFW_MAP_OP_REPLACE)
        set_op(node, YFW_MAP_OP_MERGE);
    YFW_MAP_TRY(add(ctx, out, "/grpc/p4rt/interfaces/interface/interface-name", tessal_ns(), name, node, 0, 0));
    // An operation other than replace becomes a merge here, so a create reaches the port leaf as a
    // merge.
    set_op(node, op == YFW_MAP_OP_REPLACE ? YFW_MAP_OP_REPLACE : YFW_MAP_OP_MERGE);
    s = add(ctx, out, "/grpc/p4rt/interfaces/interface/port", tessal_ns(), value, node, 0, 0);
    YFW_TRC(ctx, "End");
    return s;
}

// Splits the component name into node and NPU, the keys of two nested native lists, and then
// reads, deletes or edits as the port hook does. The split comes before the choice, so a malformed
// NPU name is refused for reads and deletes too.
extern "C" zumet ymap_ov_oc_p4rt_openconfigp4rt_leaf_lvla_nodeid(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                 ondel_yfw_datatree *out)
{
    PEKRAN_ENTER(ctx, node, out);
    char *comp = nullptr;
    zumet s = yfw_map_get_node_info(ctx, "/components/component", "name", &comp);
    char node_name[32];
    char npu_text[200];
    // Both keys start empty and stay so when the component name cannot be fetched; add_entry then
    // uses the unkeyed lists.
    memset(node_name, 0, sizeof node_name);
    memset(npu_text, 0, sizeof npu_text);
    uint32_t npu_id = 0;
    if (s == 0) {
        YFW_TRC(ctx, "entity_name: %s", comp ? comp : "");
        // Components such as fans or power supplies share this list, so they are accepted with
        // status 0 and nothing is written. A null name also ends here, which keeps the strlen
        // below valid.
        if (!is_npu_component(comp)) {
            YFW_TRC(ctx, "entity %s is not NPU, returning", comp ? comp : "");
            YFW_TRC(ctx, "End");
            return 0;
        }
        // Matches the 33 bytes get_nodeid_npuid assumes. Being zeroed, the buffer is still a
        // printable empty string if the split fails before filling it.
        char *buf = static_cast<char *>(calloc(1, 33));
        if (!buf) {
            YFW_TRC(ctx, "No memory allocated");
            return 12;
        }
        zumet rc = get_nodeid_npuid(comp, (int)strlen(comp), &buf, &npu_id);
        if (rc != 0) {
            YFW_ERR(ctx, "Error while processing nodeid and npuid nodeid: %s npuid: %d rc: %d", buf, (int)npu_id,
                    (int)rc);
            free(buf);
            char msg[256];
            snprintf(msg, sizeof msg, "Invalid component %s", comp);
            s = refuse(ctx, msg, "name");
            YFW_TRC(ctx, "End");
            return s;
        }
        // The splitter works in 32 bytes including the terminator, so a node name has at most 31
        // characters and fits here.
        errno_t copied = strncpy_s(node_name, sizeof node_name, buf, 32);
        free(buf);
        if (copied != EOK) {
            YFW_TRC(ctx, "Failed to copy node_id");
            return (zumet)copied;
        }
        YFW_TRC(ctx, "node_name: %s, npuid: %d", node_name, (int)npu_id);
        // The key is printed from the parsed number, not cut from the name, so "NPU03" and "NPU3"
        // both address npuid 3.
        snprintf(npu_text, sizeof npu_text, "%u", npu_id);
    } else {
        YFW_TRC(ctx, "Could not retrieve component name rc: %s", zumet_strerror(s));
    }
    const char *value = value_of(node);
    if (is_read(ctx)) {
        YFW_MAP_TRY(add_entry(ctx, out, "/grpc/p4rt/locations/location", "node-id", node_name, nullptr));
        YFW_MAP_TRY(add(ctx, out, "/grpc/p4rt/locations/location/node-id", tessal_ns(), or_none(node_name), nullptr, 0, 0));
        // The location entry must come first, since the npu list is nested inside it.
        YFW_MAP_TRY(add_entry(ctx, out, "/grpc/p4rt/locations/location/npus/npu", "npuid", npu_text, nullptr));
        YFW_MAP_TRY(add(ctx, out, "/grpc/p4rt/locations/location/npus/npu/npuid", tessal_ns(), or_none(npu_text), nullptr,
                        0, 0));
        s = add(ctx, out, "/grpc/p4rt/locations/location/npus/npu/device/device-id", tessal_ns(), value, nullptr, 0,
                0);
        YFW_TRC(ctx, "End");
        return s;
    }
    if (yfw_map_is_request_delete(node)) {
        const Level lv[] = {{"/grpc/p4rt/locations/location", "node-id", node_name},
                            {"/grpc/p4rt/locations/location/npus/npu", "npuid", npu_text}};
        // The key counts as present when the component name was found; otherwise a walk over the
        // whole list deletes the locations container.
        s = delete_leaf(ctx, node, out, "/grpc/p4rt/locations", lv, 2,
                        "/grpc/p4rt/locations/location/npus/npu/device/device-id", comp != nullptr && s == 0, true);
        YFW_TRC(ctx, "End");
        return s;
    }
    if (value) {
        uint64_t id = 0;
        const bool number = parse_u64(value, &id);
        // Zero is the one number refused here, as the type's full range is allowed;
        // 18446744073709551616 already fails in parse_u64.
        if (!number || id < 1) {
            YFW_ERR(ctx, "Invalid device-id: %" PRIu64, number ? id : 0);
            s = refuse(ctx, "Node ID out of range. Node ID Range 1-18446744073709551615", "node-id");
            YFW_TRC(ctx, "End");
            return s;
        }
        // A duplicate is the same id on another node or another NPU, so both parts of the split
        // name go into the check.
        if (!(ctx->request->replace_flags & YFW_MAP_REPLACE_READD_PASS) &&
            is_duplicate_device_id(id, node_name, npu_id)) {
            char msg[256];
            YFW_ERR(ctx, "Device-id %" PRIu64 " already exists", id);
            snprintf(msg, sizeof msg, "Duplicate ID: Node ID %" PRIu64 " is already configured", id);
            s = refuse(ctx, msg, "node-id");
            YFW_TRC(ctx, "End");
            return s;
        }
    }
    const uint32_t op = node->op;
    YFW_MAP_TRY(add_entry(ctx, out, "/grpc/p4rt/locations/location", "node-id", node_name, nullptr));
    // From here to the device id the keys and the npu entry are sent as merges, so the replace
    // does not reach the npu entry and whatever else it holds.
    if (op == YFW_MAP_OP_REPLACE)
        set_op(node, YFW_MAP_OP_MERGE);
    YFW_MAP_TRY(add(ctx, out, "/grpc/p4rt/locations/location/node-id", tessal_ns(), or_none(node_name), node, 0, 0));
    YFW_MAP_TRY(add_entry(ctx, out, "/grpc/p4rt/locations/location/npus/npu", "npuid", npu_text, nullptr));
    YFW_MAP_TRY(add(ctx, out, "/grpc/p4rt/locations/location/npus/npu/npuid", tessal_ns(), or_none(npu_text), node, 0, 0));
    // Gives the replace back to the node for the device id. Other operations were not changed and
    // pass through as they came, so a create stays a create.
    if (op == YFW_MAP_OP_REPLACE)
        set_op(node, YFW_MAP_OP_REPLACE);
    s = add(ctx, out, "/grpc/p4rt/locations/location/npus/npu/device/device-id", tessal_ns(), value, node, 0, 0);
    YFW_TRC(ctx, "End");
    return s;
}
