// The framework's dispatch, shared by the yfwmap harness and the YANG front
// end: plug-ins loaded and their registrations indexed, request trees built
// from XML, JSON or a gNMI path with its value, the root walker of the
// request's direction run in a fresh context, output trees written back as
// JSON, and native trees carried to and from the data store.
//
// Files: yfw_dispatch.cc (plug-ins, registrations, walks, JSON out),
// yfw_parse.cc (XML and JSON in), yfw_elf.cc (a plug-in's exported names),
// yfw_store.cc (native trees in the data store).
//
// Threads: a Registry is filled once and then only read; a walk runs on
// one thread, and the caller runs one request of a library at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "yfw_request.h"

namespace yfw {

// Namespaces of module names used as JSON member prefixes.
using ModuleTable = std::map<std::string, std::string>;

// Largest request or reply text, and deepest tree, read.
constexpr size_t kMaxInput = 4u << 20;
constexpr int kMaxDepth = 64;

// Parses a request or reply tree from XML or JSON text. Returns the top
// node (caller frees with yfw_tree_free), or NULL with *err set.
ondel_yfw_datatree *parse_xml(const char *data, size_t len, std::string *err);
ondel_yfw_datatree *parse_json(const char *data, size_t len, const ModuleTable &modules, std::string *err);
// By the first non-blank byte: '<' XML, '{' JSON.
ondel_yfw_datatree *parse_tree(const char *data, size_t len, const ModuleTable &modules, std::string *err);
// A JSON value (RFC 7951) into node: an object's members become its
// children, in the namespaces their prefixes name or else in node's; a
// scalar becomes node's value; an array of scalars a leaf-list of node's
// tag under node's parent is not made here (false). false with *err.
bool parse_json_into(const char *data, size_t len, const ModuleTable &modules, ondel_yfw_datatree *node,
                     std::string *err);

// Names of the defined dynamic symbols of an ELF shared object image.
// Reads a regular file of at most max bytes whole; false with the reason
// in err otherwise.
bool read_regular_file(const std::string &path, std::string *out, std::string *err, uint64_t max);

bool elf_exported_names(const unsigned char *image, size_t len, std::vector<std::string> *names, std::string *err);

// The module name a namespace text stands for: the module of a native or
// IETF URN, "openconfig-" and the path of an OpenConfig address.
// A published name set by set_module_names comes first.
std::string module_of_ns(const std::string &ns);
// The name as the namespace's text alone gives it.
std::string derived_module_of_ns(const std::string &ns);
// The published module names of namespaces whose text does not give them
// (openconfig-if-tunnel for .../interfaces/tunnel); set once, before any
// request. A table of names keeps the derived names as aliases.
void set_module_names(const std::map<std::string, std::string> &ns_to_name);

// One registration of a loaded plug-in, or a binding of root walkers that
// a plug-in exports without a registration function (fn is then "").
struct Registration {
    std::string fn;   // registration function
    std::string lib;  // file name of the plug-in
    std::string ov_name, vo_name;  // names of the root walkers, for bindings
    yfw_map_reg_mod_t rec;
};

class Registry {
public:
    Registry() = default;
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;
    ~Registry();

    struct Lib {
        std::string path, base;
        void *handle = nullptr;
        std::vector<std::string> names;  // exported, sorted, unique
        std::vector<std::pair<std::string, int>> inits;  // entry points called and their results
    };
    // Loads one plug-in: its exported names (read from the file unless
    // given), dlopen, its init entry points, then each registration
    // function. The plug-in stays mapped for the process. false with *err.
    bool load(const std::string &path, const std::vector<std::string> *names, std::string *err);
    // Every plug-in of dir (files lib*.so) that exports a registration
    // function or is named in extra; one line per file that failed in errs.
    void load_dir(const std::string &dir, const std::vector<std::string> &extra, std::vector<std::string> *errs);
    // Adds root walkers that the loaded plug-in lib exports without a
    // registration. false when lib is not loaded or a walker is missing.
    bool bind(const std::string &lib, const std::string &oc_ns, const std::string &oc_top,
              const std::string &ov_name, const std::string &native_ns, const std::string &native_top,
              const std::string &vo_name);
    // Calls the cleanup entry points of every plug-in.
    void cleanup();

    const std::vector<Lib> &libs() const { return libs_; }
    const std::vector<Registration> &regs() const { return regs_; }
    // The registration whose root walker of that direction serves top (by
    // tag and namespace); an OpenConfig tree prefers the primary one.
    const Registration *find(bool oc, const ondel_yfw_datatree *top) const;
    // The native-to-OpenConfig registration of a native reply top that
    // pairs with an OpenConfig (or IETF) tree of namespace oc_ns; else any
    // that serves the top.
    const Registration *find_back(const ondel_yfw_datatree *native_top, const std::string &oc_ns) const;
    // Module name -> namespace of every registered namespace and of extra.
    ModuleTable modules(const std::vector<std::string> &extra_ns = {}) const;
    // A symbol of a loaded plug-in (NULL when none).
    void *symbol(const std::string &lib, const std::string &name) const;

private:
    void index(size_t at);
    std::vector<Lib> libs_;
    std::vector<Registration> regs_;
    std::unordered_multimap<std::string, size_t> by_oc_top_, by_native_top_;
};

// The result of one walk: the status and what the request record holds.
struct WalkResult {
    zumet status = 0;
    std::string error_node, error_message, error_path;
    int hierarchy_left = 0;
};

// Runs a root walker over src into out with a new context of kind; the
// context's log and trace settings come from set_up when given, and
// tear_down sees the context after the walk, before it is freed (to take
// over what the walk left in the request record).
WalkResult walk(yfw_map_walker_fn fn, uint32_t kind, const ondel_yfw_datatree *src, ondel_yfw_datatree *out,
                const std::function<void(yfw_map_ctx)> &set_up = {},
                const std::function<void(yfw_map_ctx)> &tear_down = {});

// A gNMI path element.
struct PathElem {
    std::string name;  // "module:name" on the first element or a namespace change
    std::map<std::string, std::string> keys;
};

// The request tree of a path and its value: a chain of the path's nodes
// (list keys as key leaves of their entry) whose last node takes the JSON
// value (an object: its members; a scalar: its value; "" none) and, when
// op is not -1, that edit operation. The namespaces come from the module
// prefixes (an element without one stays in its parent's). NULL with *err
// for an element whose module is unknown, a path without a module, or a
// value that does not parse.
ondel_yfw_datatree *tree_from_path(const std::vector<PathElem> &path, const std::string &json_value, int op,
                                   const ModuleTable &modules, std::string *err);

// The JSON text (RFC 7951, members prefixed with their module where the
// namespace changes) of the children of node, as one object; list entries
// and leaf-list instances become arrays, a leaf without a value [null].
std::string tree_to_json(const ondel_yfw_datatree *node, const std::string &parent_ns = "");

// Copies the children of from, deep, to the end of to's children, but for
// those skip answers true for.
void copy_children(ondel_yfw_datatree *to, const ondel_yfw_datatree *from,
                   const std::function<bool(const ondel_yfw_datatree *)> &skip);
// Copies node c, deep, to the end of to's children.
void copy_node(ondel_yfw_datatree *to, const ondel_yfw_datatree *c);

// ---- The data store ----

// A native subtree whose leaves are data-store items that a process of the
// system reads, in its own layout, rather than the generic one under
// "/cfg/gl/yang/". Leaf paths are the native path below the top, tags
// joined by "/".
struct StoreLeaf {
    std::string native;  // "server/timeout", "listen-addresses/listen-address"
    std::string item;    // absolute data-store path
    int32_t type;        // DRAVO_ITEM_DATATYPE_ STRING, UINT32, FLAG or TUPLE (of strings)
};
struct StoreMap {
    std::string native_ns, native_top;
    std::vector<StoreLeaf> leaves;
};

// What the reads of one request on this thread keep and ask while it runs
// (ReadScope): whether its caller still wants the answer, asked between the
// entries of a long read, which stops once it is not (Store::read then
// fails with kReadStopped); and the whole native trees read so far, so a
// request that reads one tree for several models (a read of the root)
// reads it from the store once.
constexpr const char *kReadStopped = "read stopped: its caller is gone";
class ReadScope {
public:
    explicit ReadScope(std::function<bool()> wanted = {});
    ~ReadScope();
    ReadScope(const ReadScope &) = delete;
    ReadScope &operator=(const ReadScope &) = delete;
    // Keeps the whole trees read from now on until the scope ends.
    void keep_trees() { keep_ = true; }
    // Whether the request of this thread's scope is still wanted (true
    // without a scope); looked at often, so it asks its caller only now
    // and then.
    static bool wanted();
    // The scope of this thread, or null.
    static ReadScope *current();
    // A copy of a kept tree (by tag and namespace), or null.
    ondel_yfw_datatree *kept(const std::string &key) const;
    void keep(const std::string &key, const ondel_yfw_datatree *tree);

private:
    std::function<bool()> wanted_;
    ReadScope *outer_;
    bool keep_ = false;
    bool gone_ = false;
    unsigned looks_ = 0;
    std::map<std::string, ondel_yfw_datatree *> trees_;
};

// One change of a commit, the data-store batch's.
struct StoreOp {
    std::string path;  // absolute
    int32_t type = 0;  // 0: delete
    std::string value;
};

class Store {
public:
    // maps: the mapped subtrees (none: every tree in the generic layout).
    explicit Store(std::vector<StoreMap> maps = {}) : maps_(std::move(maps)) {}
    // The changes that commit a native edit tree (the children of edit are
    // its top nodes). Reads the store where a delete names a subtree.
    bool edit_ops(const ondel_yfw_datatree *edit, std::vector<StoreOp> *ops, std::string *err) const;
    // Applies ops as one batch: whole or not at all, on disk before it
    // returns true. The refusal's text (a verifier's) in *err.
    bool apply(const std::vector<StoreOp> &ops, std::string *err) const;
    // An apply follows shortly: the store gets ready for it.
    void apply_coming() const;
    // The old values of the items ops change: the ops that undo them.
    bool undo_ops(const std::vector<StoreOp> &ops, std::vector<StoreOp> *undo, std::string *err) const;
    // The stored tree of one native top node that is wanted (its tag and
    // namespace), or NULL with *err = "" when nothing is stored.
    ondel_yfw_datatree *read(const ondel_yfw_datatree *top, std::string *err) const;
    // The stored tree of the first top node of a read's native tree that is
    // wanted and has data (caller frees); NULL with *err when none.
    ondel_yfw_datatree *read_first(const ondel_yfw_datatree *request_native,
                                   const std::function<bool(const ondel_yfw_datatree *)> &wanted,
                                   std::string *err) const;
    const StoreMap *map_of(const ondel_yfw_datatree *top) const;

private:
    std::vector<StoreMap> maps_;
};

// Reads one item as a leaf's text: "" for a flag, decimal for a number, the
// text of a string. false when absent.
bool store_get_text(const std::string &path, std::string *text, int32_t *type);

}  // namespace yfw
