// Internal records of the mapping framework shared by its source files.
#pragma once

#include <errno.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "yfw_map.h"

// What a tree write a test makes the framework refuse answers: a store
// without room for it. Not one of the mapping group's refusals, which a
// walker may pass over: a refused write must fail the walk.
#define YFW_WRITE_REFUSED ZUMET_MAKE(ZUMET_CLASS_ERROR, ZUMET_GROUP_ERRNO, ENOSPC)

// Stable handle of a node: the node moves when its parent's child array
// grows, the handle does not.
struct yfw_node_ref {
    ondel_yfw_datatree *node;
    std::string stitch_key;  // keys of an entry made by a stitch
    bool list_entry = false; // made as a list entry (list flag, stitch, search-or-add)
};

struct yfw_hier_entry {
    const ondel_yfw_datatree *node;
    int level;
};

struct yfw_out_list_entry {
    const ondel_yfw_datatree *entry;
};

// A schema path with its hash worked out once (paths are looked up per step
// of every path add).
struct yfw_schema_key {
    std::string_view path;
    size_t hash;
};
struct yfw_schema_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    size_t operator()(const std::string &s) const { return std::hash<std::string_view>{}(s); }
    size_t operator()(const yfw_schema_key &k) const { return k.hash; }
};
struct yfw_schema_eq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    bool operator()(const yfw_schema_key &a, std::string_view b) const { return a.path == b; }
    bool operator()(std::string_view a, const yfw_schema_key &b) const { return a == b.path; }
};

struct yfw_stitch_entry {
    size_t hash;
    const yfw_node_ref *parent;
    std::string tag;
    yfw_node_ref *ref;
};

// The stitched entries of a walk by hash: one array of entries and an open
// table of their places, so that an entry costs no allocation of its own.
// A place holds the hash's upper half too: a probe past another entry's
// place seldom reads that entry.
struct yfw_stitch_index {
    std::vector<yfw_stitch_entry> entries;
    std::vector<uint64_t> slots;  // upper half of the hash, entry index + 1; 0 is free

    template <typename Match> yfw_stitch_entry *find(size_t hash, Match match)
    {
        if (slots.empty())
            return nullptr;
        size_t mask = slots.size() - 1;
        const uint64_t high = tag_of(hash);
        for (size_t i = hash & mask; slots[i]; i = (i + 1) & mask) {
            if ((slots[i] & ~0xffffffffULL) != high)
                continue;
            yfw_stitch_entry &e = entries[(uint32_t)slots[i] - 1];
            if (e.hash == hash && match(e))
                return &e;
        }
        return nullptr;
    }
    void add(yfw_stitch_entry e)
    {
        if ((entries.size() + 1) * 2 > slots.size()) {
            slots.assign(slots.empty() ? 64 : slots.size() * 2, 0);
            for (size_t j = 0; j < entries.size(); j++)
                place(entries[j].hash, (uint32_t)j + 1);
        }
        entries.push_back(std::move(e));
        place(entries.back().hash, (uint32_t)entries.size());
    }

  private:
    static uint64_t tag_of(size_t hash) { return (uint64_t)hash & ~0xffffffffULL; }
    void place(size_t hash, uint32_t v)
    {
        size_t mask = slots.size() - 1, i = hash & mask;
        while (slots[i])
            i = (i + 1) & mask;
        slots[i] = tag_of(hash) | v;
    }
};

inline std::atomic<uint64_t> yfw_walk_ids{0};

// Tree frees of the process: what a walk remembers of nodes by address
// holds only while none was freed.
inline std::atomic<uint64_t> yfw_tree_frees{0};

// One walk's state, for one thread at a time: look-ups write its memos too.
// The memos know a tagged node by its address and tag pointer, and trust
// the tags above it: tags are not changed in place while a ctx walks.
struct yfw_walk_state {
    // Never reused, unlike the record's address: parsed paths remember the
    // current-entry slots they found under it.
    uint64_t id = ++yfw_walk_ids;
    std::vector<yfw_hier_entry> hierarchy;
    std::string current_list;
    // Current output entry per schema path: later keyless paths land there.
    // Entries are never erased, so a slot's address stays valid; entry_gen
    // counts the schema paths added.
    std::unordered_map<std::string, yfw_node_ref *, yfw_schema_hash, yfw_schema_eq> current_entry;
    uint64_t entry_gen = 0;
    // The schema path set current last and its slot.
    std::string last_current;
    yfw_node_ref **last_slot = nullptr;
    std::vector<yfw_out_list_entry> out_list;
    std::vector<yfw_map_itree_entry> itree;
    // Entries made by yfw_map_auto_stitch_list_to_list, by a hash of parent,
    // tag and key (the entry's stitch_key): no key text is built per look-up.
    yfw_stitch_index stitched;
    // The schema path of the parent the last stitch made its entry under,
    // while that node holds the same tag and no tree was freed.
    std::string stitch_parent_path;
    const ondel_yfw_datatree *stitch_parent = nullptr;
    const char *stitch_parent_tag = nullptr;
    uint64_t stitch_frees = 0;
    // Node data entries [0, node_data_high) may be set in the request.
    size_t node_data_high = 0;
    std::string error_path;
    std::string trim_path;
    // Tree writes of the walk so far, and the one a test makes fail (0:
    // none), from YFW_TEST_FAIL_WRITE when the context was made.
    uint32_t writes = 0;
    uint32_t fail_write = 0;
    // The last path looked up around the innermost hierarchy node (tag
    // at_tag, or none with at_untagged, below at_parent while that node
    // holds at_parent_tag and no tree was freed since at_frees): the depth
    // above that node of the answer, or -1 when none of its line answered.
    std::string at_path, at_tag;
    const ondel_yfw_datatree *at_parent = nullptr;
    const char *at_parent_tag = nullptr;
    uint64_t at_frees = 0;
    int at_depth = -1;
    bool at_set = false, at_untagged = false;
};

// Schema path of a node: its tags from the top, the untagged root left out.
std::string yfw_schema_path(const ondel_yfw_datatree *node);
void yfw_schema_path_into(const ondel_yfw_datatree *node, std::string *path);
// Instance path with key predicates for entries whose keys are marked.
std::string yfw_instance_path(const ondel_yfw_datatree *node);
const ondel_yfw_datatree *yfw_child_by_tag(const ondel_yfw_datatree *node, const char *tag);
ondel_yfw_datatree *yfw_node_add_child(ondel_yfw_datatree *parent, const char *tag, const char *value,
                                       const char *ns);
