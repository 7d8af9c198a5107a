// The road of a request on a configuration tree: each top node goes one of
// three ways by its module. A tree that a mapping plug-in registers is
// walked into native configuration by the framework's dispatch; a native
// tree goes as it is; both end in the data store, at the items the
// system's processes read (a small table) or in the generic layout under
// "/cfg/gl/yang/". The front end's own models ("tessa-sys", and models
// installed without a plug-in) stay in its own JSON tree, which is itself
// one data-store item. A request gathers every change into one batch of
// the data store: applied whole, on disk before it is answered, or not at
// all. Reads walk the stored native trees back.
//
// The request layer holds its lock around every call: shared by reads and
// by a Set's walks, which may run side by side (the plug-ins are loaded
// once, whichever call comes first), alone by everything else. A plug-in's
// walks keep state of the process across a walk (a graph built for the
// walk in a global, a static buffer), so the walks of one plug-in run one
// at a time (walk()): plug-ins that share a root walker (the outside
// interfaces library hands nodes to several) are one plug-in there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "yfed_gnmi.h"
#include "yfed_schema.h"
#include "yfed_store.h"
#include "yfw_dispatch.h"

namespace yfe {

// The data-store item of the front end's own tree.
constexpr const char *kOwnItem = "/cfg/gl/yfed/running";
// The last commit (or session) id handed out, kept with the configuration
// so that ids go on increasing across restarts.
constexpr const char *kLastIdItem = "/cfg/gl/yfed/last-commit-id";
// Longest leaf value of a configuration the front end takes.
constexpr size_t kMaxLeaf = 1u << 20;

enum class Way { Unknown, Mapped, Native, Own };

// The changes of one request: data-store operations and the own tree as
// the request leaves it.
struct Batch {
    std::vector<yfw::StoreOp> ops;
    Json own;
    bool own_changed = false;
};

class Road {
public:
    // The road of the process (plug-ins loaded at the first request that
    // needs them).
    static Road &get();

    // The way of a module name ("" when a path's element carries none: the
    // OpenConfig tree of that top, or the own tree).
    Way way_of(const std::string &module, const std::string &top);

    // gNMI Set into b (b->own starts as the running own tree). "" or an
    // error tag and message joined by '\n'.
    std::string gnmi_set(const SetReq &req, Batch *b);
    // One JSON edit of the configuration services (op: EditOp).
    std::string json_edit(const Json &content, int op, Batch *b);
    // Applies b; "" or an error tag and message. The own tree is part of
    // the batch when it changed, and last_id (when not 0) always.
    std::string commit(const Batch &b, uint32_t last_id = 0);
    // A commit follows shortly: the data store gets ready for it.
    void commit_coming() const { store_.apply_coming(); }
    // The operations that undo b (for a confirmed commit's roll-back).
    bool undo_of(const Batch &b, Batch *undo, std::string *err);

    // The JSON value at one gNMI path; false when nothing is there (*err
    // set when the path is refused). state: also state (kind 10).
    // type: the GetRequest's (1 config, 2 state, 3 operational filter the
    // answer by the schema; 0 all).
    bool gnmi_read(const Json &own, const std::vector<Elem> &elems, bool state, std::string *json, std::string *err,
                   uint32_t type = 0);
    // The root: every served model's top that holds data, and nothing of a
    // module Capabilities does not list (yfed_road_reads.cc).
    bool root_read(const Json &own, bool state, uint32_t type, std::string *json, std::string *err);
    // A Get's origins and use_models checked: an origin that names no
    // schema the front end serves ("", "openconfig", "yang" or a served
    // module's name), or a model it does not serve, refuses the request.
    // "" or an error tag and message (yfed_road_reads.cc).
    std::string check_get_schemas(const GetReq &req);
    // A read that holds nothing may name a node no served model has (a
    // gNMI subscription is refused then): "" when every element names a
    // node of the table's, or the path lies below a known top of a tree the
    // table does not describe (a top own, the front end's own tree, holds;
    // a native top, native_top_known), or is refused by the read itself;
    // else the error tag "unknown-element" and why (yfed_road_reads.cc).
    std::string unserved(const Json &own, std::vector<Elem> elems);
    // Whether a native top (module:top) is a tree a plug-in binds, one the
    // front end keeps in the processes' own layout, or one the store holds
    // data under (yfed_road.cc).
    bool native_top_known(const Json &own, const Elem &top);
    // Whether a path has wildcard elements ("*", "...") or keys ("*").
    static bool has_wildcard(const std::vector<Elem> &elems);
    // The path with the keys of every list it names without them, from
    // element from on and not at its end, as "*": a read of each entry
    // (yfed_road_reads.cc).
    std::vector<Elem> keyless_as_wildcard(const std::vector<Elem> &elems, size_t from);
    // The read of a path with wildcards: one (concrete path, JSON) per
    // match over the data read below its last concrete element; false and
    // *err when it is refused, false alone when nothing matched.
    bool gnmi_expand(const Json &own, const std::vector<Elem> &elems, bool state, uint32_t type,
                     std::vector<std::pair<std::vector<Elem>, std::string>> *found, std::string *err);
    // A read of the configuration services: the members of the request,
    // each read its way, trimmed to what it names; *err for a refusal.
    Json json_read(const Json &own, const Json &req, bool state, std::string *err);

    // The running own tree as the data store holds it (empty when none).
    Json load_own();
    // The last id a commit recorded (0 when none).
    uint32_t load_last_id();

    // The models a module file is written for: name, namespace, and the
    // plug-ins or the front end that serve it.
    struct Model {
        std::string name, ns, org, served_by, prefix, revision, version;
    };
    std::vector<Model> models();

private:
    Road();
    // The stored native leaf a walker asks for (yfw_map_stored_value).
    static int stored_leaf(const char *ns, const char *path, char *out, size_t len);
    void ensure_loaded();
    void load();
    std::string edit_tree(ondel_yfw_datatree *top, Way way, Batch *b);
    bool read_tree(const ondel_yfw_datatree *req, Way way, bool state, ondel_yfw_datatree *out, std::string *err);
    std::string resolve(std::vector<Elem> *elems, Way *way);
    // The keys of identity type named by their own names, as the walkers
    // take them (RFC 7951 qualifies them with their module).
    static void bare_identity_keys(std::vector<Elem> *elems);
    // A path element named with a module that is not its node's (an
    // instance prefix of a foreign module): the error, or "".
    static std::string foreign_prefix(const std::vector<Elem> &elems);
    // Every leafref value of a Set's parts (each a path and its value)
    // whose target lies outside its own list entry names a target present
    // in the request or in the store: "" or the error (yfed_road_values.cc).
    std::string check_leafrefs(const Json &own,
                               const std::vector<std::pair<std::vector<Elem>, const Json *>> &parts);
    // Names with its module every element of a module other than its
    // parent's that the path names without one (an augment's leaf): the
    // walkers take a node by its namespace (yfed_road_reads.cc).
    static void qualify(std::vector<Elem> *elems);
    // Marks every item of the leaf-list tag at the end of a request tree's
    // path for replace: a replace of the leaf-list at its own path.
    static void replace_items(ondel_yfw_datatree *t, const std::string &tag);
    std::string check_types(ondel_yfw_datatree *top) const;
    // The values of one part of a request (the value at elems, a JSON value
    // when json) and the keys its path names, checked by the table's
    // types: "" or an error tag and message (yfed_road_values.cc).
    std::string check_value(const std::vector<Elem> &elems, const Json &value, bool json) const;
    bool served(const ModuleInfo &m) const;
    std::string replace_all(Batch *b);
    static void add_missing_keys(ondel_yfw_datatree *oc, const ondel_yfw_datatree *req, const std::string &list_tag,
                                 const SchemaNode &list, const ondel_yfw_datatree *native_entry);
    void mark_single_items(const ondel_yfw_datatree *top, ondel_yfw_datatree *native) const;
    const SchemaNode *schema_at(const std::vector<Elem> &elems) const;
    // What a replace at elems removes first where the model's walkers make
    // no delete pass: the node itself, and the entries of each list of a
    // container, as read (yfed_road_edit.cc).
    std::vector<std::vector<Elem>> replaced_entries(const Json &own, const std::vector<Elem> &elems);
    // A leaf below a list entry that the walkers read nothing of when
    // named alone (they write it only with its entry): the leaf of the
    // entry's read, typed; false when it is not there (yfed_road_reads.cc).
    bool leaf_of_entry(const Json &own, const std::vector<Elem> &elems, bool state, uint32_t type, std::string *json,
                       std::string *err);
    // Types and filters *json by the table; the "list key" of an entry
    // read back without its key, or "".
    // *none: the type asked keeps nothing of the value (no data).
    std::string typed(const std::vector<Elem> &elems, uint32_t type, std::string *json, bool *none) const;

    // Runs a root walker of registration g, holding the lock of its
    // plug-in (yfw::walk for the rest).
    yfw::WalkResult walk(const yfw::Registration &g, yfw_map_walker_fn fn, uint32_t kind,
                         const ondel_yfw_datatree *src, ondel_yfw_datatree *out,
                         const std::function<void(yfw_map_ctx)> &set_up = {},
                         const std::function<void(yfw_map_ctx)> &tear_down = {});
    // The walk locks: one per group of plug-ins that share a root walker's
    // library, by the file name of each library in it.
    void group_walks();

    std::once_flag loaded_;
    std::vector<std::unique_ptr<std::mutex>> walk_locks_;
    std::map<std::string, std::mutex *> walk_lock_of_;
    yfw::Registry reg_;
    yfw::ModuleTable modules_;
    yfw::Store store_;
};

}  // namespace yfe
