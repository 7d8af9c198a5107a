/*
 * ymap_engine: the one walker engine behind every generated mapping module.
 *
 * A module's walkers, hooks and dispatchers are rows of tables (written by
 * ymap_gen.py from a declaration file); each exported function of the
 * module is a thin body that hands its row to the engine. Walker rows drive
 * the template walkers (OpenConfig to native: container, configuration-false
 * container, leaf, key leaf, leaf-list and list; native to OpenConfig:
 * container, list and leaf), hook rows the generated hook families. The
 * flavours of a module (guarded descent, traced ignores, End lines of
 * hooks, ...) are flags of its rows.
 *
 * Files: ymap_engine_ov.cc (OpenConfig-to-native walkers),
 * ymap_engine_vo.cc (native-to-OpenConfig walkers), ymap_engine_ietf.cc
 * (the IETF variant, both directions), ymap_engine_hook.cc
 * (hook families and dispatchers), ymap_engine_frame.cc (the callback
 * frame: assertion, Start/End, argument check, error node).
 *
 * The engine keeps no state; everything lives in the request's context,
 * record and trees.
 */
#pragma once

#include <string>

#include "yfw_map.h"

/* Walker kinds. */
enum ymap_walker_kind : unsigned char {
    YMAP_W_OV_CONT,      /* OpenConfig container */
    YMAP_W_OV_STATE,     /* OpenConfig configuration-false container */
    YMAP_W_OV_LEAF,      /* OpenConfig plain leaf */
    YMAP_W_OV_KEY_LEAF,  /* OpenConfig list key leaf */
    YMAP_W_OV_LEAF_LIST, /* OpenConfig leaf-list */
    YMAP_W_OV_LIST,      /* OpenConfig list entry */
    YMAP_W_OV_AUGMENT,   /* augmentation entry: dispatches on the node's own tag */
    YMAP_W_VO_CONT,      /* native container */
    YMAP_W_VO_LIST,      /* native list entry */
    YMAP_W_VO_LEAF,      /* native leaf */
    YMAP_W_VO_AUGMENT,   /* native augmentation entry: dispatches on the node's own tag, no gate */
    /* The IETF variant (ymap_engine_ietf.cc): no request words, no node marks. */
    YMAP_W_IV_CONT,       /* IETF container: walked whole with itself in the read kinds */
    YMAP_W_IV_LIST,       /* IETF list entry: the first child of an add must be the key */
    YMAP_W_IV_STATE_LIST, /* IETF state list entry: every child walker run with the entry, kind 10 only */
    YMAP_W_IV_LEAF,       /* IETF or native leaf of the IETF variant: the hook between Start and End */
    YMAP_W_IV_AUGMENT,    /* IETF augmentation entry: the node's own tag, then the whole augmentation on reads */
    YMAP_W_VI_LIST,       /* native list entry of the IETF variant: no key tests, no output list; guarded, its
                             children are taken on a get only */
    YMAP_W_VI_AUGMENT,    /* native augmentation entry of the IETF variant */
};

/* Walker flags. */
enum : unsigned {
    YMAP_F_GUARDED = 0x1,    /* native: descend only on a get (kind 10) */
    YMAP_F_TAG_TRACE = 0x2,  /* native: "Unsupported tag `%s`. Ignoring." */
    YMAP_F_IGNORE = 0x4,     /* OpenConfig: an unknown own tag is traced and ignored on every kind */
    YMAP_F_PLAIN_UNSUP = 0x8, /* OpenConfig: the unknown-tag error line does not name the tag */
    YMAP_F_DEL_WHOLE = 0x10,  /* IETF container: a childless delete is walked whole too, as a remove */
    YMAP_F_NESTED_ENDS = 0x20, /* native list entry: a nested list's 0xaaf2f600 ends the entry (only
                                  container walkers take it as 0) */
    YMAP_F_OPER = 0x40,        /* OpenConfig list entry of an operational subtree: no key-count check, no
                                  key refusals, a childless entry is refused silently on edits and walked
                                  on reads only; children claimed without an array count as none on reads */
    YMAP_F_TABLE_ORDER = 0x80, /* OpenConfig list entry: a childless entry walks its children, key
                                  included, in table order; a key-only walk of a deleted entry gives
                                  the entry its operation back */
    YMAP_F_TAGLESS_ON = 0x100, /* native augmentation entry: a node without tag is reported and still
                                  dispatched (0xaaf29e00 unless its dispatcher answers) */
    YMAP_F_NO_KEY_WALKER = 0x200, /* OpenConfig list entry without a key leaf walker: the key child is an
                                     unknown child of the entry */
    YMAP_F_OPER_ARRAY = 0x400,    /* with YMAP_F_OPER: children claimed without an array fail on every kind */
    YMAP_F_SWAP_EXTRAS = 0x800,   /* OpenConfig list entry: a childless walk calls its other configuration
                                     children inside the delete's operation swap, before the state child */
    YMAP_F_AUG_NO_END = 0x1000,   /* native augmentation entry: no End line when it ignores or hands the node
                                     over; the ignore line names the tag under YMAP_F_TAG_TRACE. OpenConfig
                                     entry: no End line once its node has a child array */
    YMAP_F_IETF = 0x2000,  /* OpenConfig walkers on an IETF tree: no marks, walk flags, replace passes or leafref;
                              lists test their key order, pre-scan only reads and deletes, count every key, walk
                              the other children of a childless entry inside the delete's operation swap and
                              leave the hierarchy every turn; an augmentation entry without tag ends at once and
                              walks itself whole on a get only, without operation swap */
    YMAP_F_NO_XPATH_TEST = 0x8000, /* native leaf: no xpath error test */
    YMAP_F_UNSUP_UNCOUNTED = 0x20000, /* OpenConfig list entry: an own-namespace child that no row takes counts as
                                         neither key nor other child, so a key beside it still walks the entry */
    YMAP_F_KEYS_VALUED = 0x10000, /* OpenConfig list entry of several keys: only an edit or copy with no valued key is
                                     a key error, named by the row's key_error_node */
    YMAP_F_IETF_READS = 0x4000, /* with YMAP_F_IETF, a state tree: containers walk themselves whole on reads only;
                                   list entries take their children on a get only, report a childless entry only
                                   when refusing it and have no key order or delete walk */
    YMAP_F_AUG_STATE = 0x100000, /* OpenConfig augmentation entry of a state container: its whole walk keeps the
                                    node's operation, runs the leaf walkers on a get only and the dispatcher always */
    YMAP_F_AUG_TAGLESS_END = 0x200000, /* OpenConfig augmentation entry: a node without tag ends the walk at once */
    YMAP_F_AUG_END_SUBTREES = 0x10000000, /* native augmentation entry: End only after "Failed to get subtrees!"; a
                                             node without tag, a dispatched, ignored or handed-over node return with
                                             no End line */
    YMAP_F_READD_CLEANUP = 0x20000000, /* OpenConfig container: a hook's 0xaaf2f600 in the re-add pass of a split
                                          replace still restores the replace flags, pending word and operation */
    YMAP_F_MODEL_ORDER = 0x40000000, /* OpenConfig list entry: the key-only walk calls the entry's other children in
                                        declaration order, configuration-false ones on a get only */
    YMAP_F_HIDE_CLAIM = 0x80000000u, /* with YMAP_F_OPER, on a read: children claimed without an array are hidden
                                        from the walkers the entry calls, which then see an entry without children */
    YMAP_F_FILL_NONE = 0x400000, /* OpenConfig container: inside a fill pass the handed node's children are none of
                                    its own, so it makes its own fill pass */
    YMAP_F_AUG_TAG_IGNORE = 0x4000000, /* native augmentation entry: the ignore line of an unmapped own tag names the
                                          tag, End line kept */
    YMAP_F_KEYS_GET_ONLY = 0x8000000, /* OpenConfig list entry: key children are walked on a get (kind 10) only, on
                                         other kinds they are unknown children; a childless walk calls the key
                                         walkers on a get only */
};

/* Child flags. */
enum : unsigned {
    YMAP_C_STATE = 0x1, /* configuration-false child: dispatched and default-walked on kind 10 only */
    YMAP_C_LIST = 0x2,  /* a list: its 0xaaf2f600 becomes 0 at the parent */
    YMAP_C_GET_ONLY = 0x4, /* native row taken on a get (kind 10) only; off, the row matches every kind */
};

struct ymap_child {
    const char *tag;
    yfw_map_walker_fn walker;
    unsigned flags;
};

/* Where a row's trace lines and assertion come from. */
struct ymap_site {
    const char *name;  /* the function's exported (or traced) name */
    const char *proto; /* its prototype, for the assertion */
    const char *file;
    int line;
};

struct ymap_walker_row {
    ymap_site site;
    ymap_walker_kind kind;
    unsigned flags;
    const std::string *own_ns; /* namespace of the walker's own module */
    const ymap_child *children;
    unsigned nchildren;
    yfw_map_cont_hook_fn cont_hook; /* containers */
    yfw_map_walker_fn node_hook;    /* leaves and lists */
    yfw_map_walker_fn augments;     /* the node's dispatcher */
    /* Lists. */
    const char *list_path;
    const char *const *keys; /* key names; OpenConfig lists use the first */
    unsigned nkeys;
    yfw_map_walker_fn key_walker, config_walker, state_walker;
    /* A module flag the walker sets after its argument check (root walkers). */
    int *set_flag;
    /* Module flags that live for one request: cleared on entry (root walkers). */
    int *const *clear_flags;
    unsigned nclear;
    /* A module flag that, when set, makes the walker clear it and convert nothing. */
    int *skip_flag;
    /* Native walkers: the ignore line of an unmapped own tag, printf form taking the tag (nullptr: the
       plain line). */
    const char *ignore_fmt = nullptr;
    /* OpenConfig lists under YMAP_F_KEYS_VALUED: the error node of a key error. */
    const char *key_error_node = nullptr;
    /* OpenConfig list nested in a list entry: the enclosing list's path, made the current list node again when
       the nested walk ends (nullptr: the nested list stays current). */
    const char *outer_list_path = nullptr;
    /* OpenConfig containers: called just before the walker leaves the node hierarchy at its end (not on its
       early returns). */
    void (*on_leave)(yfw_map_ctx ctx) = nullptr;
    /* OpenConfig lists: the path of the key's leafref check (nullptr: list_path). */
    const char *leafref_path = nullptr;
    /* OpenConfig containers: called once the walker has left the node hierarchy at its end, before its End line
       (not on its early returns). */
    void (*after_leave)(yfw_map_ctx ctx) = nullptr;
};

/* Hook families. */
enum ymap_hook_kind : unsigned char {
    YMAP_H_OV_CONT_EMPTY,   /* container hook without mapping: 0 */
    YMAP_H_OV_CONT_STATE,   /* asks for the whole native container when childless */
    YMAP_H_OV_LEAF_CONFIG,  /* configuration leaf: its native path */
    YMAP_H_OV_LEAF_STATE,   /* read-only leaf: yfw_map_add_leaf_from_xpath on reads */
    YMAP_H_OV_LEAF_REFUSE,  /* leaf without native counterpart: 0xaaf2ee00 */
    YMAP_H_OV_LIST_TABLE,   /* list hook with a path table and a list-key callback */
    YMAP_H_OV_AUG_STUB,     /* augmentation stub */
    YMAP_H_VO_CONT_SILENT,  /* container hook: 0 */
    YMAP_H_VO_CONT_PATH,    /* container hook: the OpenConfig container when childless */
    YMAP_H_VO_LIST_STITCH,  /* list hook: yfw_map_auto_stitch_list_to_list */
    YMAP_H_VO_LEAF_DIRECT,  /* leaf hook: the OpenConfig leaf with the value */
    YMAP_H_VO_LEAF_CONFIG,  /* configuration leaf hook, skipped on a state-only read */
    YMAP_H_VO_DUCK_CONT,    /* duck_map_container */
    YMAP_H_VO_DUCK_LIST,    /* duck_map_list */
    YMAP_H_VO_DUCK_LEAF,    /* duck_map_leaf */
    YMAP_H_VO_AUG_BARE,     /* dispatcher: 0 at once */
    YMAP_H_VO_AUG_TRACED,   /* dispatcher: Start, check, End, 0 */
    YMAP_H_FWD,             /* hands over to a named conversion, no trace lines */
    YMAP_H_FWD_START,       /* Start line and argument check, then the when callback and the conversion (0
                               without one) */
    YMAP_H_NOP,             /* 0, no trace lines and no argument check */
    YMAP_H_OV_LEAF_READ,    /* read-only leaf: its native path on reads, nothing on edits */
    YMAP_H_OV_LEAF_TABLE,   /* key leaf with a path table and a list-key callback */
    YMAP_H_OV_CONT_WRITE,   /* container: its native path with children, or with the node when deleted */
    YMAP_H_OV_LEAF_KEY,     /* list key leaf: value, and the node as source on edits whatever its operation */
    YMAP_H_OV_LEAF_UNSUP,   /* leaf without native counterpart, traced: 0xaaf2ee00 and the tag as error node */
    YMAP_H_OV_AUG_TRACED,   /* dispatcher with Start and End: refuses an added node with 0xaaf2f800 */
    YMAP_H_VO_LEAF_MULTI,   /* native leaf: path always, then each of comps unless a state-only read */
    YMAP_H_IV_LEAF_CONFIG,  /* leaf: on edits its value (none when deleted) and the node; on reads the bare path */
    YMAP_H_IV_LEAF_READ,    /* read-only leaf: the bare path (or each of comps) on reads, nothing on edits */
    YMAP_H_IV_NONE,         /* leaf without counterpart: 55 */
    YMAP_H_IV_LEAF_CONST,   /* key leaf: its value, then each comp "path=value"; the node as source on edits */
    YMAP_H_VO_LEAF_PATHS,   /* native leaf: its value to each of comps in turn; the first failure is returned */
    YMAP_H_LIST_ENTRY,      /* the list-entry write hook (any direction): a new entry of each list in comps (or of
                               path), the entry as source only on a delete; the first failure is returned */
    YMAP_H_VO_LEAF_SUM,     /* native count: added to what the request wrote to path before (decimal only) */
    YMAP_H_VO_LEAF_CFGTEST, /* configuration leaf: path unless a state-only read, then with two comps the
                               first always, and the last comp on a get; a get answers with the last write,
                               other kinds with the middle write (two comps) or path's (0 when not written) */
    YMAP_H_VO_LEAF_UNMAPPED, /* leaf without counterpart: 0; the assertion and argument error only when a
                                node is missing */
};

/* Hook flags. */
enum : unsigned {
    YMAP_H_END = 0x1,     /* the hook writes an End line */
    YMAP_H_SRC_DEL = 0x2, /* direct hooks: the node is the source when it is deleted */
    YMAP_H_STITCH_KEYS = 0x4, /* stitch hooks: the entry's marked key leaves are written under the same names */
    YMAP_H_NEGATE = 0x8,      /* boolean leaves: "true" and "false" swap; a native leaf without value is "true" */
    YMAP_H_READS_ONLY = 0x10, /* several-path leaf hooks: nothing is written on edits */
    YMAP_H_LAST_STATUS = 0x20, /* several-path leaf hooks: every write is made, the last one's status stands (an earlier
                                  failed framework operation when the last write succeeds) */
};

/* Status of an IETF node without native counterpart. */
#define YMAP_NO_COUNTERPART ((zumet)55)

// The statuses of a default walk's calls (the engine's and hand-written
// walkers'). The walk goes on past every callee: one handed its parent's
// node may refuse it (a node without mapping here, a key, tag, value or
// delete it answers the client about, an entry its own store lookup does
// not find) or end it as handled, and such a refusal is no failure of the
// whole walk. A failed framework operation is one: a tree write the
// framework could not take (a status of the errno group, such as a store
// without room), a path or value that did not fit (0xaaf2a000), a node
// that exists (0xaaf2fc00), and a data-store read that failed other than by
// finding nothing (the store's group but 0x40818600: an item whose name or
// record cannot be read). Dropping it would answer success for an output
// tree that lacks the write, so the first one is kept for the walker to
// return when its own status is 0.
struct ymap_walk_statuses {
    // The data store's status group and its "nothing there" (the engine
    // does not depend on the store's header).
    static constexpr uint32_t kStoreGroup = ZUMET_GROUP(0x40818600u);
    static constexpr zumet kStoreNotFound = (zumet)0x40818600u;
    zumet first = 0;
    void operator()(zumet s)
    {
        if (first == 0 && failed_operation(s))
            first = s;
    }
    // The walker's status after the walk: its own, else the kept one.
    zumet after(zumet own) const { return own != 0 ? own : first; }
    static bool failed_operation(zumet s)
    {
        return s == YFW_MAP_ERR_INVALID_ARGS || s == YFW_MAP_ERR_EXISTS ||
               (s != 0 && ZUMET_GROUP(s) == ZUMET_GROUP_ERRNO) ||
               (ZUMET_GROUP(s) == kStoreGroup && s != kStoreNotFound);
    }
};

struct ymap_hook_row {
    ymap_site site;
    ymap_hook_kind kind;
    unsigned flags;
    const char *path;          /* native or OpenConfig path written */
    const std::string *ns;     /* namespace of what is written */
    const char *top;           /* native top path (state leaves) */
    const char *const *comps;  /* path components (state leaves, stitches) */
    int ncomps;
    int list_flag;             /* leaf-list instance flag (direct leaves) */
    int last_flag;             /* last flag of the path add */
    const xpath_list_type_t *table; /* path-table list hooks */
    int ntable;
    yfw_map_list_key_fn key_fn;
    yfw_map_walker_fn conv;         /* conversion of forwarding leaf and list hooks */
    yfw_map_cont_hook_fn conv_cont; /* conversion of forwarding container hooks */
    const std::string *const *comp_ns; /* several-path hooks: a namespace per path (nullptr: ns for all) */
    int (*when)(yfw_map_ctx, const ondel_yfw_datatree *); /* forwarding container hooks: a nonzero answer ends
                                                              the hook with it, the conversion not called */
};

zumet ymap_walk(const ymap_walker_row *row, yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                ondel_yfw_datatree *out);
zumet ymap_hook(const ymap_hook_row *row, yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned count,
                ondel_yfw_datatree *out);

/* The callback frame, also for hand-written callbacks. */
void ymap_assert_ctx(yfw_map_ctx ctx, const ymap_site *site);
/* The namespace of a controller module: the controller namespace base (a
 * platform setting, "yfw.controller_ns_base") followed by the module name. */
std::string ymap_controller_ns(const char *module);
/* Replaces error_node_name with a copy of text (allocation name "YFW MAP"). */
void ymap_set_error_node(yfw_map_ctx ctx, const char *text);
