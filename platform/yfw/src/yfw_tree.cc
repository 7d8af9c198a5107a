// Tree storage and the framework's tree operations: path adds, look-ups,
// stitches and searches.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plat_root.h"
#include "yfw_internal.h"
#include "yfw_request.h"

int yfw_node_has_children(const ondel_yfw_datatree *n)
{
    return n && (n->flags & YFW_NODE_CHILDREN) && n->children && n->child_count;
}

uint32_t yfw_node_child_count(const ondel_yfw_datatree *n)
{
    return yfw_node_has_children(n) ? n->child_count : 0;
}

namespace {

char *dup_or_null(const char *s) { return s ? strdup(s) : nullptr; }

// The handle of a framework node that has not needed one yet: most nodes
// are never made current, stitched or marked, and a handle made for each
// was an allocation a node. Only read through; ref_of makes the real one.
yfw_node_ref g_no_ref{nullptr, {}, false};

yfw_node_ref *ref_of(ondel_yfw_datatree *n)
{
    if (n->ref == &g_no_ref)
        n->ref = new yfw_node_ref{n, {}};
    return n->ref;
}

void node_init(ondel_yfw_datatree *n, const char *tag, const char *value, const char *ns)
{
    memset(n, 0, sizeof *n);
    n->tag = dup_or_null(tag);
    if (n->tag)
        n->flags |= YFW_NODE_TAG;
    n->ns = dup_or_null(ns);
    if (value) {
        n->value = strdup(value);
        n->flags |= YFW_NODE_VALUE;
    }
    n->ref = &g_no_ref;
}

void node_release(ondel_yfw_datatree *n)
{
    // The child array may be hidden by a walker; only the framework's own
    // array (children with capacity) is freed here.
    if (n->children) {
        for (uint32_t i = 0; i < n->child_count; i++)
            node_release(&n->children[i]);
        free(n->children);
    }
    free(n->tag);
    free(n->value);
    free(n->ns);
    free(n->value_ns);
    if (n->ref != &g_no_ref)
        delete n->ref;
}

// A step of a path: a tag, its key predicates and the schema path up to
// and including it ("/a/b").
struct Step {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> keys;
    std::string schema;
    size_t schema_hash = 0;
    // The current-entry slot of schema in walk memo_id at its entry_gen
    // memo_gen (nullptr: none): a path added again looks nothing up.
    mutable uint64_t memo_id = 0, memo_gen = 0;
    mutable yfw_node_ref *const *memo_slot = nullptr;
    // The child this step last found by tag in walk found_id, below parent
    // found_parent whose child array was found_children of found_count
    // nodes: while that array stands as it was, the same child is the last
    // one with the tag. Its tag text proves the slot still holds that node.
    mutable uint64_t found_id = 0, found_frees = 0;
    mutable const ondel_yfw_datatree *found_parent = nullptr, *found_children = nullptr;
    mutable ondel_yfw_datatree *found = nullptr;
    mutable const char *found_tag = nullptr;
    mutable uint32_t found_count = 0;
};

// Splits "/a/b[k='v'][k2=w]/c/" into steps. false on a malformed path.
bool parse_path(const char *path, std::vector<Step> *steps)
{
    const char *p = path;
    size_t slashes = 0;
    for (const char *q = path; *q; q++)
        slashes += *q == '/';
    steps->reserve(steps->size() + slashes + 1);
    while (*p) {
        if (*p == '/') {
            p++;
            continue;
        }
        Step s;
        while (*p && *p != '/' && *p != '[')
            s.tag.push_back(*p++);
        while (*p == '[') {
            p++;
            std::string k, v;
            while (*p && *p != '=' && *p != ']')
                k.push_back(*p++);
            if (*p != '=')
                return false;
            p++;
            char q = 0;
            if (*p == '\'' || *p == '"')
                q = *p++;
            // A backslash takes the next character as it is: a key may
            // hold the quote and ']'.
            while (*p && (q ? *p != q : *p != ']')) {
                if (*p == '\\' && p[1])
                    p++;
                v.push_back(*p++);
            }
            if (q) {
                if (*p != q)
                    return false;
                p++;
            }
            if (*p != ']')
                return false;
            p++;
            while (!k.empty() && k.back() == ' ')
                k.pop_back();
            s.keys.emplace_back(k, v);
        }
        if (s.tag.empty())
            return false;
        if (*p && *p != '/')
            return false;
        const std::string &above = steps->empty() ? s.schema : steps->back().schema;
        std::string schema;
        schema.reserve(above.size() + 1 + s.tag.size());
        schema += above;
        schema += '/';
        schema += s.tag;
        s.schema = std::move(schema);
        s.schema_hash = std::hash<std::string_view>{}(s.schema);
        steps->push_back(std::move(s));
    }
    return true;
}

// Parsed paths without keys, kept per thread: walks add the same few paths
// over and over. Bounded: the cache starts afresh when it grows large.
struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
};
// In front of the cache, the last path seen per slot of the caller's text
// address: the walkers pass the same few texts over and over, and a
// comparison costs less than hashing. A hit compares the whole text.
struct Front {
    const std::string *text;
    const std::vector<Step> *steps;
};
// What a thread keeps between calls: the parsed paths, and the text
// buffers of the stitches and the leaf adds, whose capacity stays.
struct Scratch {
    std::unordered_map<std::string, std::vector<Step>, PathHash, std::equal_to<>> cache;
    Front front[64] = {};
    std::string path, found_path, leaf_path;
};
// The record through a pointer of the initial-exec model: a look-up is one
// load, not a call per access as in a shared library's default model. The
// model claims static TLS for every thread-local of the library, which a
// dlopen of it must find spare: so the record itself is on the heap, made
// on first use and freed at thread exit.
thread_local Scratch *fast_scratch __attribute__((tls_model("initial-exec"))) = nullptr;
__attribute__((noinline, cold)) Scratch &first_scratch()
{
    static thread_local std::unique_ptr<Scratch> own;
    own.reset(new Scratch);
    fast_scratch = own.get();
    return *fast_scratch;
}
inline Scratch &scratch() { return __builtin_expect(fast_scratch != nullptr, 1) ? *fast_scratch : first_scratch(); }

// The parsed steps of a path; nullptr on a malformed path, or with *keyed
// set for a path with key predicates, which is not kept.
const std::vector<Step> *parsed(std::string_view path, bool *keyed)
{
    *keyed = false;
    Scratch &memo = scratch();
    Front &f = memo.front[((uintptr_t)path.data() >> 3 ^ path.size()) & 63];
    // Only keyless paths are kept, so a hit needs no scan for a bracket.
    if (f.text && *f.text == path)
        return f.steps;
    if (path.find('[') != std::string_view::npos) {
        *keyed = true;
        return nullptr;
    }
    auto &cache = memo.cache;
    auto it = cache.find(path);
    if (it == cache.end()) {
        std::vector<Step> steps;
        std::string text(path);
        if (!parse_path(text.c_str(), &steps))
            return nullptr;
        if (cache.size() >= 4096) {
            cache.clear();
            for (Front &g : memo.front)
                g = Front{};
        }
        it = cache.emplace(std::move(text), std::move(steps)).first;
    }
    f = Front{&it->first, &it->second};
    return &it->second;
}

// The steps of path: the thread's kept parse when it has no keys, else a
// parse into *own; nullptr on a malformed path. Nothing between this and
// the last use of the steps may parse through the cache, which may start
// afresh.
const std::vector<Step> *steps_of(const char *path, std::vector<Step> *own)
{
    bool keyed = false;
    const std::vector<Step> *steps = parsed(path, &keyed);
    if (keyed)
        steps = parse_path(path, own) ? own : nullptr;
    return steps;
}

inline bool has_children(const ondel_yfw_datatree *n) { return yfw_node_has_children(n) != 0; }

bool entry_has_keys(const ondel_yfw_datatree *e, const Step &s)
{
    for (auto &kv : s.keys) {
        const ondel_yfw_datatree *k = yfw_child_by_tag(e, kv.first.c_str());
        if (!k || !k->value || kv.second != k->value)
            return false;
    }
    return true;
}

// Last child with that tag (the latest entry of a list, the one leaf).
inline ondel_yfw_datatree *last_child(ondel_yfw_datatree *n, const std::string &tag)
{
    if (!has_children(n))
        return nullptr;
    // The first letters are compared first: most siblings differ there.
    const char *want = tag.c_str();
    for (uint32_t i = n->child_count; i-- > 0;) {
        const char *t = n->children[i].tag;
        if (t && t[0] == want[0] && strcmp(t, want) == 0)
            return &n->children[i];
    }
    return nullptr;
}

// last_child for a step, through the step's memory of its last answer, in
// walk w (nullptr: none) whose tree frees stood at frees.
inline __attribute__((always_inline)) ondel_yfw_datatree *
child_by_step(yfw_walk_state *w, uint64_t frees, ondel_yfw_datatree *n, const Step &s)
{
    if (!w)
        return last_child(n, s.tag);
    if (s.found_id == w->id && s.found_parent == n && s.found_frees == frees && (n->flags & YFW_NODE_CHILDREN) &&
        n->children == s.found_children && n->child_count == s.found_count && s.found->tag == s.found_tag)
        return s.found;
    ondel_yfw_datatree *c = last_child(n, s.tag);
    if (c) {
        s.found_id = w->id;
        s.found_frees = frees;
        s.found_parent = n;
        s.found_children = n->children;
        s.found_count = n->child_count;
        s.found = c;
        s.found_tag = c->tag;
    }
    return c;
}

inline ondel_yfw_datatree *child_by_step(yfw_map_ctx ctx, ondel_yfw_datatree *n, const Step &s)
{
    yfw_walk_state *w = ctx ? ctx->walk : nullptr;
    return child_by_step(w, w ? yfw_tree_frees.load(std::memory_order_relaxed) : 0, n, s);
}

ondel_yfw_datatree *keyed_child(ondel_yfw_datatree *n, const Step &s)
{
    if (!has_children(n))
        return nullptr;
    for (uint32_t i = 0; i < n->child_count; i++) {
        ondel_yfw_datatree *c = &n->children[i];
        if (c->tag && s.tag == c->tag && entry_has_keys(c, s))
            return c;
    }
    return nullptr;
}

yfw_walk_state *walk_of(yfw_map_ctx ctx) { return ctx ? ctx->walk : nullptr; }

// The current output entry of a schema path, if it hangs below parent.
// With memo, the step whose own schema path this is.
inline __attribute__((always_inline)) ondel_yfw_datatree *
current_below(yfw_map_ctx ctx, const std::string &schema, const ondel_yfw_datatree *parent, size_t hash = 0,
              const Step *memo = nullptr)
{
    yfw_walk_state *w = walk_of(ctx);
    if (!w || w->current_entry.empty())
        return nullptr;
    yfw_node_ref *const *slot;
    if (memo && memo->memo_id == w->id && memo->memo_gen == w->entry_gen) {
        slot = memo->memo_slot;
    } else {
        auto it = hash ? w->current_entry.find(yfw_schema_key{schema, hash}) : w->current_entry.find(schema);
        slot = it == w->current_entry.end() ? nullptr : &it->second;
        if (memo) {
            memo->memo_id = w->id;
            memo->memo_gen = w->entry_gen;
            memo->memo_slot = slot;
        }
    }
    if (!slot || !*slot || !(*slot)->node)
        return nullptr;
    ondel_yfw_datatree *n = (*slot)->node;
    return n->parent == parent ? n : nullptr;
}

void set_current(yfw_map_ctx ctx, const std::string &schema, ondel_yfw_datatree *n)
{
    if (yfw_walk_state *w = walk_of(ctx)) {
        // A list sets its entries current one after another: the slot of
        // the last path set is taken again without hashing.
        yfw_node_ref *ref = ref_of(n);
        if (w->last_slot && w->last_current == schema) {
            *w->last_slot = ref;
            return;
        }
        auto [it, added] = w->current_entry.try_emplace(schema, ref);
        if (added)
            w->entry_gen++;
        else
            it->second = ref;
        w->last_current = schema;
        w->last_slot = &it->second;
    }
}

// Resolves the start of a path of count steps: an absolute path that
// begins with the tree's own schema path continues below the tree (from
// step *first on); any other path starts at the tree, below its schema
// path *base.
void start_of(ondel_yfw_datatree *tree, const std::vector<Step> &steps, size_t count, std::string *base,
              size_t *first)
{
    *first = 0;
    if (!tree->tag && !tree->parent)
        return;
    // Tags that are plain names are one step each of the tree's schema
    // path: they are matched against the steps in place, from the tree up,
    // with no path text built or parsed. Others take the general way below.
    size_t depth = 0;
    bool plain = true;
    for (const ondel_yfw_datatree *n = tree; n && plain; n = n->parent)
        if (n->tag) {
            plain = n->tag[0] && !strpbrk(n->tag, "/[");
            depth++;
        }
    if (plain) {
        if (depth == 0)
            return;
        bool below = depth < count;
        size_t i = depth;
        for (const ondel_yfw_datatree *n = tree; n && below; n = n->parent)
            if (n->tag)
                below = steps[--i].tag == n->tag;
        if (below)
            *first = depth;
        else
            *base = yfw_schema_path(tree);
        return;
    }
    *base = yfw_schema_path(tree);
    if (base->empty())
        return;
    std::vector<Step> own;
    parse_path(base->c_str(), &own);
    if (own.size() >= count)
        return;
    for (size_t i = 0; i < own.size(); i++)
        if (own[i].tag != steps[i].tag)
            return;
    *first = own.size();
    base->clear();
}

// One step of a path below here, in walk w (nullptr: none) whose tree
// frees stood at frees, with schema path schema (the step's own, or joined
// below a base): the keyed entry, else the list's current entry below
// here, else the last child of the tag; failing those, a new node when
// create is set. fresh (the last step of a path that adds a list entry)
// always makes a new node, the list's current entry. *made tells whether
// the node is new. Keyless: the caller knows that no step has keys.
template <bool Keyless>
inline __attribute__((always_inline)) ondel_yfw_datatree *
path_step(yfw_map_ctx ctx, yfw_walk_state *w, uint64_t frees, ondel_yfw_datatree *here, const Step &s,
          const std::string &schema, const char *ns, bool create, bool fresh, bool *made)
{
    const bool keyed = !Keyless && !s.keys.empty();
    ondel_yfw_datatree *next = nullptr;
    if (!fresh) {
        if (keyed)
            next = keyed_child(here, s);
        else if (!(w && !w->current_entry.empty() &&
                   (next = &schema == &s.schema ? current_below(ctx, s.schema, here, s.schema_hash, &s)
                                                : current_below(ctx, schema, here))))
            next = child_by_step(w, frees, here, s);
    }
    *made = !next;
    if (next || !create)
        return next;
    next = yfw_node_add_child(here, s.tag.c_str(), nullptr, ns);
    if (keyed)
        for (auto &kv : s.keys) {
            ondel_yfw_datatree *k = yfw_node_add_child(next, kv.first.c_str(), kv.second.c_str(), ns);
            k->is_key = 1;
            k->flags2 |= YFW_NODE2_KEY;
        }
    if (fresh)
        set_current(ctx, schema, next);
    if (fresh || keyed)
        ref_of(next)->list_entry = true;
    return next;
}

// Walks the steps below tree (the first count of them), creating what is
// missing when create is set. The last step becomes a new node when
// new_last is set. Returns the node, or NULL (look-up miss). *existed
// tells whether the last node was there.
ondel_yfw_datatree *descend(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const std::vector<Step> &steps,
                            const char *ns, bool create, bool new_last, bool *existed, bool stitching = false,
                            size_t count = SIZE_MAX)
{
    if (count > steps.size())
        count = steps.size();
    std::string base, joined;
    size_t first = 0;
    // An untagged root (a walk's output tree) has no schema path.
    if (tree->tag || tree->parent)
        start_of(tree, steps, count, &base, &first);
    // No step frees a tree: the count is read once.
    yfw_walk_state *w = walk_of(ctx);
    const uint64_t frees = w ? yfw_tree_frees.load(std::memory_order_relaxed) : 0;
    ondel_yfw_datatree *here = tree;
    bool made = false;
    const Step *s = steps.data() + first, *const end = steps.data() + count;
    for (; s != end; ++s) {
        const bool last = s + 1 == end;
        // The schema path of this step: the steps' own, below the tree's.
        const std::string *schema = &s->schema;
        if (!base.empty()) {
            joined.assign(base);
            joined += s->schema;
            schema = &joined;
        }
        ondel_yfw_datatree *next =
            path_step<false>(ctx, w, frees, here, *s, *schema, ns, create, last && new_last, &made);
        if (!next)
            return nullptr;
        // Keyed steps of a stitch become the current entries of their lists.
        if (stitching && !s->keys.empty())
            set_current(ctx, *schema, next);
        here = next;
    }
    if (existed)
        *existed = !made && count > first;
    return here;
}

// descend as a path add of a walk mostly calls it: parsed steps without
// keys below the untagged output root, creating what is missing, without
// the general case's base path.
ondel_yfw_datatree *descend_from_root(yfw_map_ctx ctx, yfw_walk_state *w, ondel_yfw_datatree *tree,
                                      const std::vector<Step> &steps, const char *ns, bool new_last)
{
    if (!w)
        __builtin_unreachable();
    const uint64_t frees = yfw_tree_frees.load(std::memory_order_relaxed);
    ondel_yfw_datatree *here = tree;
    bool made;
    const Step *s = steps.data(), *const last = s + steps.size() - 1;
    for (; s != last; ++s)
        here = path_step<true>(ctx, w, frees, here, *s, s->schema, ns, true, false, &made);
    return path_step<true>(ctx, w, frees, here, *s, s->schema, ns, true, new_last, &made);
}

void set_value(ondel_yfw_datatree *n, const char *value)
{
    // A leaf written again with its own text (two walkers mapping to one
    // native leaf) keeps its copy.
    if (value && n->value && (n->flags & YFW_NODE_VALUE) && strcmp(n->value, value) == 0)
        return;
    free(n->value);
    n->value = dup_or_null(value);
    if (value)
        n->flags |= YFW_NODE_VALUE;
    else
        n->flags &= (uint8_t)~YFW_NODE_VALUE;
}

}  // namespace

void yfw_schema_path_into(const ondel_yfw_datatree *node, std::string *s)
{
    // Filled from its end in one go: this runs for every stitch.
    size_t len = 0;
    for (const ondel_yfw_datatree *n = node; n; n = n->parent)
        if (n->tag)
            len += 1 + strlen(n->tag);
    s->assign(len, '/');
    for (const ondel_yfw_datatree *n = node; n; n = n->parent)
        if (n->tag) {
            size_t l = strlen(n->tag);
            len -= l;
            memcpy(&(*s)[len], n->tag, l);
            len--;
        }
}

std::string yfw_schema_path(const ondel_yfw_datatree *node)
{
    std::string s;
    yfw_schema_path_into(node, &s);
    return s;
}

std::string yfw_instance_path(const ondel_yfw_datatree *node)
{
    std::vector<const ondel_yfw_datatree *> chain;
    for (const ondel_yfw_datatree *n = node; n; n = n->parent)
        if (n->tag)
            chain.push_back(n);
    // Error paths are built for many refused nodes: the text is appended
    // in place, with no temporaries.
    std::string s;
    for (size_t i = chain.size(); i-- > 0;) {
        const ondel_yfw_datatree *n = chain[i];
        s += '/';
        s += n->tag;
        if (has_children(n))
            for (uint32_t j = 0; j < n->child_count; j++) {
                const ondel_yfw_datatree *c = &n->children[j];
                if ((c->is_key || (c->flags2 & YFW_NODE2_KEY)) && c->tag && c->value) {
                    s += '[';
                    s += c->tag;
                    s += "='";
                    for (const char *v = c->value; *v; v++) {
                        if (*v == '\\' || *v == '\'' || *v == ']')
                            s += '\\';
                        s += *v;
                    }
                    s += "']";
                }
            }
    }
    if (s.empty())
        s = "/";
    return s;
}

const ondel_yfw_datatree *yfw_child_by_tag(const ondel_yfw_datatree *node, const char *tag)
{
    if (!node || !tag || !has_children(node))
        return nullptr;
    // The first letters are compared first: most siblings differ there.
    for (uint32_t i = 0; i < node->child_count; i++) {
        const char *t = node->children[i].tag;
        if (t && t[0] == tag[0] && strcmp(t, tag) == 0)
            return &node->children[i];
    }
    return nullptr;
}

ondel_yfw_datatree *yfw_node_add_child(ondel_yfw_datatree *parent, const char *tag, const char *value,
                                       const char *ns)
{
    // A hidden child array (a walker's replace) is not the framework's to grow.
    if (!parent->children) {
        parent->child_count = 0;
        parent->child_cap = 0;
    }
    if (parent->child_count == parent->child_cap) {
        uint32_t cap = parent->child_cap ? parent->child_cap * 2 : 4;
        auto *arr = (ondel_yfw_datatree *)realloc(parent->children, (size_t)cap * sizeof(ondel_yfw_datatree));
        if (!arr)
            abort();
        if (arr != parent->children) {
            // The moved nodes' handles and their children's parent links follow.
            for (uint32_t i = 0; i < parent->child_count; i++) {
                ondel_yfw_datatree *m = &arr[i];
                if (m->ref != &g_no_ref)
                    m->ref->node = m;
                if (m->children)
                    for (uint32_t j = 0; j < m->child_count; j++)
                        m->children[j].parent = m;
            }
        }
        parent->children = arr;
        parent->child_cap = cap;
    }
    ondel_yfw_datatree *c = &parent->children[parent->child_count++];
    node_init(c, tag, value, ns);
    c->parent = parent;
    parent->flags |= YFW_NODE_CHILDREN;
    return c;
}

extern "C" {

ondel_yfw_datatree *yfw_tree_new(const char *tag, const char *value, const char *ns)
{
    auto *n = (ondel_yfw_datatree *)malloc(sizeof(ondel_yfw_datatree));
    if (!n)
        abort();
    node_init(n, tag, value, ns);
    return n;
}

ondel_yfw_datatree *yfw_tree_add_child(ondel_yfw_datatree *parent, const char *tag, const char *value,
                                       const char *ns)
{
    if (!parent)
        return nullptr;
    return yfw_node_add_child(parent, tag, value, ns);
}

void yfw_tree_set_value(ondel_yfw_datatree *node, const char *value)
{
    if (node)
        set_value(node, value);
}

int yfw_tree_is_list_entry(const ondel_yfw_datatree *node) { return node && node->ref && node->ref->list_entry; }

void yfw_tree_mark_list_entry(ondel_yfw_datatree *node)
{
    if (node && node->ref)
        ref_of(node)->list_entry = true;
}

void yfw_tree_set_op(ondel_yfw_datatree *node, uint32_t op)
{
    if (!node)
        return;
    node->op = op;
    node->flags |= YFW_NODE_OP;
}

static void copy_below(ondel_yfw_datatree *to, const ondel_yfw_datatree *from)
{
    if (!has_children(from))
        return;
    for (uint32_t i = 0; i < from->child_count; i++) {
        const ondel_yfw_datatree *c = &from->children[i];
        ondel_yfw_datatree *n = yfw_node_add_child(to, c->tag, c->value, c->ns);
        n->op = c->op;
        n->flags |= (uint8_t)(c->flags & YFW_NODE_OP);
        copy_below(n, c);
        // The new child may have moved its earlier siblings; n stays valid
        // until the next child of the same parent.
    }
}

ondel_yfw_datatree *yfw_tree_copy_under_root(const ondel_yfw_datatree *top)
{
    // The root is tagged with no text: paths searched from it begin with "/".
    ondel_yfw_datatree *root = yfw_tree_new("", nullptr, nullptr);
    if (!top)
        return root;
    ondel_yfw_datatree *n = yfw_node_add_child(root, top->tag, top->value, top->ns);
    n->op = top->op;
    n->flags |= (uint8_t)(top->flags & YFW_NODE_OP);
    copy_below(n, top);
    return root;
}

void yfw_tree_free(ondel_yfw_datatree *root)
{
    if (!root)
        return;
    yfw_tree_frees.fetch_add(1, std::memory_order_relaxed);
    node_release(root);
    free(root);
}

size_t yfw_tree_count(const ondel_yfw_datatree *node)
{
    if (!node)
        return 0;
    size_t n = 1;
    if (has_children(node))
        for (uint32_t i = 0; i < node->child_count; i++)
            n += yfw_tree_count(&node->children[i]);
    return n;
}

static const char *op_name(uint32_t op)
{
    static const char *names[] = {"merge", "replace", "create", "delete", "remove"};
    return op < 5 ? names[op] : "?";
}

static void print_node(FILE *out, const ondel_yfw_datatree *n, const char *parent_ns, int depth)
{
    fprintf(out, "%*s%s", depth * 2, "", n->tag ? n->tag : "(no tag)");
    if (n->value)
        fprintf(out, " = \"%s\"", n->value);
    if (n->flags & YFW_NODE_OP)
        fprintf(out, " op=%s", op_name(n->op));
    if (n->is_key || (n->flags2 & YFW_NODE2_KEY))
        fputs(" [key]", out);
    if (n->ns && (!parent_ns || strcmp(parent_ns, n->ns) != 0))
        fprintf(out, " {%s}", n->ns);
    fputc('\n', out);
    if (has_children(n))
        for (uint32_t i = 0; i < n->child_count; i++)
            print_node(out, &n->children[i], n->ns, depth + 1);
}

void yfw_tree_print(FILE *out, const ondel_yfw_datatree *node)
{
    if (!node)
        return;
    if (node->tag) {
        print_node(out, node, nullptr, 0);
        return;
    }
    if (has_children(node))
        for (uint32_t i = 0; i < node->child_count; i++)
            print_node(out, &node->children[i], nullptr, 0);
}

// Counts one tree write of the walk; true when a test makes it fail. Tests
// make the framework refuse a write, as a real store refuses one it cannot
// take: the Nth of the walk, or any of one path.
static bool write_refused(yfw_map_ctx ctx, const char *path)
{
    static const char *refused = getenv("YFW_TEST_REFUSE_PATH");
    if (refused && path && strcmp(refused, path) == 0)
        return true;
    yfw_walk_state *w = walk_of(ctx);
    return w && ++w->writes == w->fail_write;
}

zumet yfw_map_datatree_add_path_flagged(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *ns,
                                        const char *value, const ondel_yfw_datatree *src, ondel_yfw_datatree **created,
                                        int list_flag, int last_flag)
{
    if (created)
        *created = nullptr;
    if (!tree || !path || !*path)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (write_refused(ctx, path))
        return YFW_WRITE_REFUSED;
    std::string_view p = path;
    yfw_walk_state *w = walk_of(ctx);
    if ((last_flag & YFW_MAP_PATH_TRIM) && w && !w->trim_path.empty() && p.substr(0, w->trim_path.size()) == w->trim_path)
        p = p.substr(w->trim_path.size());
    std::vector<Step> keyed;
    bool has_keys = false;
    const std::vector<Step> *steps = parsed(p, &has_keys);
    if (has_keys && parse_path(std::string(p).c_str(), &keyed))
        steps = &keyed;
    if (!steps || steps->empty())
        return YFW_MAP_ERR_INVALID_ARGS;
    ondel_yfw_datatree *n = !has_keys && w && !tree->tag && !tree->parent
                                ? descend_from_root(ctx, w, tree, *steps, ns, list_flag != 0)
                                : descend(ctx, tree, *steps, ns, true, list_flag != 0, nullptr);
    if (!n)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (value)
        set_value(n, value);
    // A later write through a source node sets the operation afresh (a
    // replace's re-add pass merges what its delete pass removed).
    if (src) {
        n->op = (src->flags & YFW_NODE_OP) ? src->op : (uint32_t)YFW_MAP_OP_MERGE;
        n->flags |= YFW_NODE_OP;
    }
    if (created)
        *created = n;
    return 0;
}

zumet yfw_map_datatree_add_path(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *ns,
                                const char *value, const ondel_yfw_datatree *src, int list_flag, int last_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, tree, path, ns, value, src, nullptr, list_flag, last_flag);
}

// Joins path components into one absolute path; false on a missing component.
static bool join_comps(const char *const *comps, int count, std::string *path)
{
    for (int i = 0; i < count; i++) {
        if (!comps[i])
            return false;
        if (comps[i][0] != '/')
            *path += "/";
        *path += comps[i];
    }
    return true;
}

zumet yfw_map_add_leaf_from_xpath(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out,
                                  const char *top, const char *ns, const char *const *comps, int count)
{
    if (!out || !comps || count <= 0)
        return YFW_MAP_ERR_INVALID_ARGS;
    // Joined in the thread's kept buffer: a leaf add runs per mapped leaf,
    // and nothing below it adds a leaf again.
    std::string &path = scratch().leaf_path;
    path.clear();
    if (!join_comps(comps, count, &path))
        return YFW_MAP_ERR_INVALID_ARGS;
    if (top && *top && path.rfind(top, 0) != 0)
        path.insert(0, top);
    // A leaf that carries a value in a read is a content match.
    const char *value = nullptr;
    if (src && (src->flags & YFW_NODE_VALUE) && !(src->flags & YFW_NODE_CHILDREN))
        value = src->value;
    return yfw_map_datatree_add_path_flagged(ctx, out, path.c_str(), ns, value, nullptr, nullptr, 0, 0);
}

zumet yfw_map_datatree_update_namespace(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *ns,
                                        int flag)
{
    (void)flag;
    std::vector<Step> steps;
    if (!tree || !path || !ns || !parse_path(path, &steps))
        return YFW_MAP_ERR_INVALID_ARGS;
    if (write_refused(ctx, nullptr))
        return YFW_WRITE_REFUSED;
    ondel_yfw_datatree *n = steps.empty() ? tree : descend(ctx, tree, steps, nullptr, false, false, nullptr);
    if (!n)
        return YFW_MAP_ERR_NO_CHILDREN;
    free(n->ns);
    n->ns = strdup(ns);
    return 0;
}

zumet yfw_map_datatree_add_data_ns(yfw_map_ctx ctx, ondel_yfw_datatree *node, const char *path, const char *ns)
{
    std::vector<Step> steps;
    if (!node || !ns || (path && !parse_path(path, &steps)))
        return YFW_MAP_ERR_INVALID_ARGS;
    if (write_refused(ctx, nullptr))
        return YFW_WRITE_REFUSED;
    ondel_yfw_datatree *n = steps.empty() ? node : descend(ctx, node, steps, nullptr, false, false, nullptr);
    if (!n)
        return YFW_MAP_ERR_NO_CHILDREN;
    free(n->value_ns);
    n->value_ns = strdup(ns);
    return 0;
}

zumet yfw_map_validate_data_ns(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *ns, int flag)
{
    (void)ctx, (void)flag;
    if (!node || !ns)
        return YFW_MAP_ERR_INVALID_ARGS;
    return node->value_ns && strcmp(node->value_ns, ns) == 0 ? 0 : YFW_MAP_ERR_INVALID_VALUE;
}

// A native tree that mirrors the other tree under its own top node (its
// recorded entry's schema path ends with the list step's) names the keys of
// that list's entry: the entry written for it is keyed by them, so entries
// stitched below two such native entries never share one keyless parent.
// True when some step of steps got keys (the copy is in *keyed).
static bool key_mirrored_parents(const yfw_walk_state *w, const std::vector<Step> &steps, std::vector<Step> *keyed)
{
    bool any = false;
    std::string native;
    for (const yfw_out_list_entry &e : w->out_list) {
        if (!has_children(e.entry))
            continue;
        yfw_schema_path_into(e.entry, &native);
        for (size_t i = 1; i < steps.size(); i++) {
            const std::string &own = steps[i].schema;
            if (!steps[i].keys.empty() || native.size() <= own.size() ||
                native.compare(native.size() - own.size(), own.size(), own) != 0)
                continue;
            if (!any)
                *keyed = steps;
            any = true;
            for (uint32_t k = 0; k < e.entry->child_count; k++) {
                const ondel_yfw_datatree *c = &e.entry->children[k];
                if ((c->is_key || (c->flags2 & YFW_NODE2_KEY)) && c->tag && c->value)
                    (*keyed)[i].keys.emplace_back(c->tag, c->value);
            }
        }
    }
    return any;
}

zumet yfw_map_auto_stitch_list_to_list(yfw_map_ctx ctx, const ondel_yfw_datatree *entry, ondel_yfw_datatree *out,
                                       const char *ns, const char *const *comps, int count)
{
    if (!entry || !out || !comps || count <= 0)
        return YFW_MAP_ERR_INVALID_ARGS;
    std::string key;
    if (has_children(entry))
        for (uint32_t i = 0; i < entry->child_count; i++) {
            const ondel_yfw_datatree *c = &entry->children[i];
            if ((c->is_key || (c->flags2 & YFW_NODE2_KEY)) && c->value) {
                if (!key.empty())
                    key += ",";
                key += c->value;
            }
        }
    // An entry without a marked key has no place in the other tree.
    if (key.empty())
        return YFW_MAP_HANDLED;
    if (write_refused(ctx, nullptr))
        return YFW_WRITE_REFUSED;
    // The list's parent path (parsed once per thread unless it has keys)
    // and the list's tag; the joined path's buffer is kept, as every entry
    // of a list joins one.
    Scratch &tls = scratch();
    std::string &path = tls.path;
    path.clear();
    if (!join_comps(comps, count, &path))
        return YFW_MAP_ERR_INVALID_ARGS;
    size_t cut = path.rfind('/');
    if (cut == std::string::npos || cut + 1 >= path.size() || path.find('[', cut) != std::string::npos)
        return YFW_MAP_ERR_INVALID_ARGS;
    const char *tag = path.c_str() + cut + 1;
    std::string_view tag_view(tag, path.size() - cut - 1);
    // A parent path with keys (no generated stitch has one) is parsed anew.
    bool keyed_parent = false;
    std::vector<Step> keyed_steps;
    const std::vector<Step> *steps = cut == 0 ? nullptr : parsed(std::string_view(path).substr(0, cut), &keyed_parent);
    if (keyed_parent && parse_path(path.substr(0, cut).c_str(), &keyed_steps))
        steps = &keyed_steps;
    if (cut != 0 && (!steps || steps->empty()))
        return YFW_MAP_ERR_INVALID_ARGS;
    yfw_walk_state *w = walk_of(ctx);
    if (steps && w && !w->out_list.empty() && key_mirrored_parents(w, *steps, &keyed_steps))
        steps = &keyed_steps;
    // Keyed parent entries become their lists' current entries, where the
    // entry's key-less leaf paths land.
    ondel_yfw_datatree *parent =
        !steps ? out : descend(ctx, out, *steps, ns, true, false, nullptr, steps == &keyed_steps);
    if (!parent)
        return YFW_MAP_ERR_INVALID_ARGS;
    ondel_yfw_datatree *found = nullptr;
    yfw_stitch_entry *slot = nullptr;
    size_t index = 0;
    // The parent's handle is its identity in the index: a real one.
    yfw_node_ref *parent_ref = w ? ref_of(parent) : nullptr;
    if (w) {
        index = std::hash<std::string_view>{}(key) ^ (std::hash<std::string_view>{}(tag_view) * 31) ^
                (std::hash<const void *>{}(parent_ref) * 0x9e3779b97f4a7c15ULL);
        slot = w->stitched.find(index, [&](const yfw_stitch_entry &e) {
            return e.parent == parent_ref && e.tag == tag_view && e.ref->stitch_key == key;
        });
        if (slot && slot->ref->node->parent == parent)
            found = slot->ref->node;
    } else if (has_children(parent)) {
        for (uint32_t i = 0; i < parent->child_count; i++) {
            ondel_yfw_datatree *c = &parent->children[i];
            if (c->tag && tag_view == c->tag && c->ref->stitch_key == key) {
                found = c;
                break;
            }
        }
    }
    if (!found) {
        found = yfw_node_add_child(parent, tag, nullptr, ns);
        yfw_node_ref *ref = ref_of(found);
        ref->stitch_key = key;
        ref->list_entry = true;
        if (slot)
            slot->ref = ref;
        else if (w)
            w->stitched.add(yfw_stitch_entry{index, parent_ref, std::string(tag_view), ref});
    }
    // The entry's schema path in a kept buffer: only a new path is copied.
    // A tagged parent's part is kept per walk: the entries of a list share
    // it. An untagged parent's identity would rest on its address alone.
    std::string &found_path = tls.found_path;
    const bool memo = w && parent->tag && found->tag;
    if (memo) {
        const uint64_t frees = yfw_tree_frees.load(std::memory_order_relaxed);
        if (!(w->stitch_parent == parent && w->stitch_parent_tag == parent->tag && w->stitch_frees == frees)) {
            yfw_schema_path_into(parent, &w->stitch_parent_path);
            w->stitch_parent = parent;
            w->stitch_parent_tag = parent->tag;
            w->stitch_frees = frees;
        }
        found_path = w->stitch_parent_path;
        found_path += '/';
        found_path += found->tag;
    } else {
        yfw_schema_path_into(found, &found_path);
    }
    set_current(ctx, found_path, found);
    return 0;
}

static zumet stitch(yfw_map_ctx ctx, yfw_map_node_operation *op)
{
    if (!op || !op->node || !op->xpath[0])
        return YFW_MAP_ERR_INVALID_ARGS;
    std::vector<Step> own;
    const std::vector<Step> *steps = steps_of(op->xpath, &own);
    if (!steps || steps->empty())
        return YFW_MAP_ERR_INVALID_ARGS;
    if (write_refused(ctx, nullptr))
        return YFW_WRITE_REFUSED;
    bool existed = false;
    ondel_yfw_datatree *n =
        descend(ctx, op->node, *steps, op->ns[0] ? op->ns : nullptr, true, false, &existed, true);
    if (!n)
        return YFW_MAP_ERR_INVALID_ARGS;
    // A stitched leaf carries the record's value, unless a key step gave
    // it one already.
    if (!existed && op->node_type == YFW_MAP_NODE_LEAF && op->value[0] && !n->value)
        set_value(n, op->value);
    op->result_node = n;
    set_current(ctx, op->list_path[0] ? std::string(op->list_path) : yfw_schema_path(n), n);
    return existed ? YFW_MAP_ERR_EXISTS : 0;
}

zumet yfw_map_stitch_list_to_list(yfw_map_ctx ctx, yfw_map_node_operation *op) { return stitch(ctx, op); }

zumet yfw_map_stitch_container_to_list(yfw_map_ctx ctx, yfw_map_node_operation *op) { return stitch(ctx, op); }

zumet yfw_map_tree_xpath_operations(yfw_map_ctx ctx, yfw_map_node_operation *op)
{
    if (!op || !op->node)
        return YFW_MAP_ERR_INVALID_ARGS;
    std::vector<Step> own;
    const std::vector<Step> *parsed_steps = steps_of(op->xpath, &own);
    if (!parsed_steps)
        return YFW_MAP_ERR_INVALID_ARGS;
    const std::vector<Step> &steps = *parsed_steps;
    if (steps.empty()) {
        op->result_node = op->node;
        return op->tree_op == YFW_MAP_TREE_SET ? YFW_MAP_ERR_EXISTS : 0;
    }
    ondel_yfw_datatree *found = descend(ctx, op->node, steps, nullptr, false, false, nullptr);
    if (op->tree_op == YFW_MAP_TREE_LOOKUP) {
        op->result_node = found;
        // The value found is copied (cut to the record's field).
        if (found && found->value)
            snprintf(op->value, sizeof op->value, "%s", found->value);
        return found ? 0 : YFW_MAP_ERR_NO_CHILDREN;
    }
    if (op->tree_op != YFW_MAP_TREE_SET)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (write_refused(ctx, nullptr))
        return YFW_WRITE_REFUSED;
    if (found) {
        op->result_node = found;
        return YFW_MAP_ERR_EXISTS;
    }
    ondel_yfw_datatree *n = descend(ctx, op->node, steps, op->ns[0] ? op->ns : nullptr, true, false, nullptr);
    if (!n)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (op->node_type == YFW_MAP_NODE_LEAF)
        set_value(n, op->value);
    op->result_node = n;
    return 0;
}

static ondel_yfw_datatree *list_parent(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *list_path,
                                       std::string *tag, bool create, const char *ns)
{
    if (!tree || !list_path)
        return nullptr;
    std::vector<Step> own;
    const std::vector<Step> *steps = steps_of(list_path, &own);
    if (!steps || steps->empty())
        return nullptr;
    *tag = steps->back().tag;
    if (steps->size() == 1)
        return tree;
    return descend(ctx, tree, *steps, ns, create, false, nullptr, false, steps->size() - 1);
}

zumet yfw_map_search_list(yfw_map_ctx ctx, ondel_yfw_datatree *tree, ondel_yfw_datatree **entry,
                          const char *list_path, const char *key_value, const char *key, const char *ns)
{
    (void)ns;
    if (entry)
        *entry = nullptr;
    std::string tag;
    ondel_yfw_datatree *parent = list_parent(ctx, tree, list_path, &tag, false, nullptr);
    if (!parent || !has_children(parent))
        return YFW_MAP_ERR_NO_CHILDREN;
    for (uint32_t i = 0; i < parent->child_count; i++) {
        ondel_yfw_datatree *c = &parent->children[i];
        if (!c->tag || tag != c->tag)
            continue;
        const ondel_yfw_datatree *k = key_value && key ? yfw_child_by_tag(c, key) : nullptr;
        if (!key_value || (k && k->value && strcmp(k->value, key_value) == 0)) {
            if (entry)
                *entry = c;
            return 0;
        }
    }
    return YFW_MAP_ERR_NO_CHILDREN;
}

zumet yfw_map_search_or_add_list(yfw_map_ctx ctx, ondel_yfw_datatree *tree, ondel_yfw_datatree **entry,
                                 const char *list_path, const char *key_value, const char *key, const char *ns)
{
    ondel_yfw_datatree *found = nullptr;
    if (yfw_map_search_list(ctx, tree, &found, list_path, key_value, key, ns) == 0) {
        // A found entry is current too: later keyless paths land in it.
        set_current(ctx, yfw_schema_path(found), found);
        if (entry)
            *entry = found;
        return 0;
    }
    if (write_refused(ctx, nullptr))
        return YFW_WRITE_REFUSED;
    std::string tag;
    ondel_yfw_datatree *parent = list_parent(ctx, tree, list_path, &tag, true, ns);
    if (!parent)
        return YFW_MAP_ERR_INVALID_ARGS;
    ondel_yfw_datatree *e = yfw_node_add_child(parent, tag.c_str(), nullptr, ns);
    ref_of(e)->list_entry = true;
    if (key && key_value) {
        ondel_yfw_datatree *k = yfw_node_add_child(e, key, key_value, ns);
        k->is_key = 1;
        k->flags2 |= YFW_NODE2_KEY;
    }
    set_current(ctx, yfw_schema_path(e), e);
    if (entry)
        *entry = e;
    return 0;
}

zumet yfw_map_get_list(yfw_map_ctx ctx, ondel_yfw_datatree **node, const char *list_path, const char *ns)
{
    (void)ns;
    if (!node || !*node)
        return YFW_MAP_ERR_INVALID_ARGS;
    std::string tag;
    ondel_yfw_datatree *parent = list_parent(ctx, *node, list_path, &tag, false, nullptr);
    if (!parent)
        return YFW_MAP_ERR_NO_CHILDREN;
    *node = parent;
    return 0;
}

zumet yfw_map_get_subtrees(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree **children,
                           uint32_t *count)
{
    (void)ctx;
    if (!node || !children || !count)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (!has_children(node)) {
        *children = nullptr;
        *count = 0;
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    *children = node->children;
    *count = node->child_count;
    return 0;
}

static const ondel_yfw_datatree *dfs(const ondel_yfw_datatree *n, const char *name, const char *value)
{
    if (!has_children(n))
        return nullptr;
    for (uint32_t i = 0; i < n->child_count; i++) {
        const ondel_yfw_datatree *c = &n->children[i];
        if (c->tag && strcmp(c->tag, name) == 0 && (!value || (c->value && strcmp(c->value, value) == 0)))
            return c;
        if (const ondel_yfw_datatree *d = dfs(c, name, value))
            return d;
    }
    return nullptr;
}

zumet yfw_map_datatree_get_subtree(const ondel_yfw_datatree *node, ondel_yfw_datatree **found, const char *name,
                                   const char *value, int flag)
{
    (void)flag;
    if (found)
        *found = nullptr;
    if (!node || !name)
        return YFW_MAP_ERR_INVALID_ARGS;
    const ondel_yfw_datatree *d = dfs(node, name, value);
    if (!d)
        return YFW_MAP_ERR_NO_CHILDREN;
    if (found)
        *found = const_cast<ondel_yfw_datatree *>(d);
    return 0;
}

ondel_yfw_datatree *yfw_map_subtree(const ondel_yfw_datatree *node, const char *name, const char *value)
{
    ondel_yfw_datatree *found = nullptr;
    return yfw_map_datatree_get_subtree(node, &found, name, value, 0) == 0 ? found : nullptr;
}

zumet yfw_map_get_last_token_from_path(yfw_map_ctx ctx, const char *path, const char **token)
{
    (void)ctx;
    if (!path || !token)
        return YFW_MAP_ERR_INVALID_ARGS;
    const char *end = path + strlen(path);
    while (end > path && end[-1] == '/')
        end--;
    const char *p = end;
    while (p > path && p[-1] != '/')
        p--;
    if (p == end)
        return YFW_MAP_ERR_INVALID_ARGS;
    *token = p;
    return 0;
}

zumet yfw_map_add_if_cfg_keys(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *name,
                              const ondel_yfw_datatree *name_src, const ondel_yfw_datatree *active_src, int last_flag)
{
    const char *ns = yfw_map_native_ns("Zorvane-Kelvo-Vesk-ifmgr-cfg");
    ondel_yfw_datatree *keys[2] = {nullptr, nullptr};
    zumet s = yfw_map_datatree_add_path_flagged(ctx, out, "/interface-configurations/interface-configuration/active",
                                                ns, "act", active_src, &keys[0], 0, last_flag);
    if (s == 0)
        s = yfw_map_datatree_add_path_flagged(ctx, out,
                                              "/interface-configurations/interface-configuration/interface-name", ns,
                                              name, name_src, &keys[1], 0, last_flag);
    for (ondel_yfw_datatree *k : keys)
        if (k) {
            k->is_key = 1;
            k->flags2 |= YFW_NODE2_KEY;
        }
    return s;
}

}  // extern "C"

