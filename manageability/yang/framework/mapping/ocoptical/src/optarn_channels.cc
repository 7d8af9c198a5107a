// The channel records: logical channels with their assignments and optical
// channels, each in a tree with an index and a name ordering, created with
// their graph vertices; and the enumeration texts of requests as codes.
#include <assert.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "optarn.h"

namespace {

// The platform tree answers less, equal, greater; the record comparisons
// answer 0 (before), 1 (equal), 2 (after).
avl_compare_t to_avl(int c) { return c == 0 ? AVL_LESS : c == 1 ? AVL_EQUAL : AVL_GREATER; }
// Compares instead of subtracting, since an unsigned 1 - 2 would wrap to 4294967295 and look like
// "after".
int order_u32(uint32_t a, uint32_t b) { return a < b ? 0 : a == b ? 1 : 2; }
int order_text(const char *a, const char *b)
{
    // strcmp promises only the sign of its result, so the sign is folded into 0, 1 or 2 before
    // to_avl sees it.
    const int c = strcmp(a, b);
    return c < 0 ? 0 : c == 0 ? 1 : 2;
}

// Steps back from a node embedded in a record to the start of that record. The offset must be that
// of the very member the node is, or the result points into the wrong place.
template <typename T> const T *of(const avl_node_type *n, size_t offset)
{
    return (const T *)((const char *)n - offset);
}

// A tree's comparison: the records that hold nodes a and b at Offset,
// ordered by Compare.
template <typename T, size_t Offset, int (*Compare)(const void *, const void *)>
avl_compare_t ordered(const avl_node_type *a, const avl_node_type *b)
{
    return to_avl(Compare(of<T>(a, Offset), of<T>(b, Offset)));
}

using LC = oc_logical_channel_t;
using OCH = oc_optical_channel_t;
// Each constant ties one comparison to the member its tree links through. The tree hands over node
// addresses only, so a record inserted through by_name into a by_index tree would be read at a
// wrong address.
const auto lc_by_index = ordered<LC, offsetof(LC, by_index), oc_logical_channel_compare_index>;
const auto lc_by_name = ordered<LC, offsetof(LC, by_name), oc_logical_channel_compare_name>;
const auto och_by_index = ordered<OCH, offsetof(OCH, by_index), oc_optical_channel_compare_by_index>;
const auto och_by_name = ordered<OCH, offsetof(OCH, by_name), oc_optical_channel_compare_by_name>;
// The transceiver trees use the optical channel record too, so they share its offsets and, through
// thin wrappers, its comparisons.
const auto tr_by_index = ordered<OCH, offsetof(OCH, by_index), oc_transceiver_compare_by_index>;
const auto tr_by_name = ordered<OCH, offsetof(OCH, by_name), oc_transceiver_compare_by_name>;

struct Code {
    const char *text;
    uint32_t code;
};

// Compares exactly, case included. Null and unlisted text give 0, which several tables also use
// for a listed text, so 0 alone does not tell an unknown text from a "NONE".
template <size_t N> uint32_t code_of(const Code (&table)[N], const char *text)
{
    for (const Code &c : table)
        if (text && strcmp(text, c.text) == 0)
            return c.code;
    return 0;
}

// Returns the head itself, not a copy, because callers pass its address on to the tree functions.
// An order other than OC_TREE_BY_NAME means the index tree.
avl_tree &lc_tree(oc_logical_channel_tree_type_t order)
{
    return order == OC_TREE_BY_NAME ? pi_logical_channel_list_head.by_name : pi_logical_channel_list_head.by_index;
}

// The order must be that of the tree the node came from, as it selects the offset to step back.
// Null stays null, which is what ends the getfirst and getnext loops.
oc_logical_channel_t *lc_of(avl_node_type *n, oc_logical_channel_tree_type_t order)
{
    if (!n)
        return nullptr;
    const size_t o = order == OC_TREE_BY_NAME ? offsetof(oc_logical_channel_t, by_name)
                                              : offsetof(oc_logical_channel_t, by_index);
    return (oc_logical_channel_t *)((char *)n - o);
}

}  // namespace

extern "C" {

oc_tree_head_t pi_logical_channel_list_head, pi_optical_channel_list_head, pi_transceiver_list_head;

// Reads nothing but the index, so a search key needs no other field set.
int oc_logical_channel_compare_index(const void *a, const void *b)
{
    assert(a && b);
    return order_u32(((const oc_logical_channel_t *)a)->index, ((const oc_logical_channel_t *)b)->index);
}
int oc_logical_channel_compare_name(const void *a, const void *b)
{
    assert(a && b);
    return order_text(((const oc_logical_channel_t *)a)->name, ((const oc_logical_channel_t *)b)->name);
}
int oc_optical_channel_compare_by_index(const void *a, const void *b)
{
    assert(a && b);
    return order_u32(((const oc_optical_channel_t *)a)->index, ((const oc_optical_channel_t *)b)->index);
}
// Reads nothing but the name, which lets oc_optical_channel_find_by_name search with a key that
// has only its name filled.
int oc_optical_channel_compare_by_name(const void *a, const void *b)
{
    assert(a && b);
    return order_text(((const oc_optical_channel_t *)a)->name, ((const oc_optical_channel_t *)b)->name);
}
int oc_transceiver_compare_by_index(const void *a, const void *b) { return oc_optical_channel_compare_by_index(a, b); }
int oc_transceiver_compare_by_name(const void *a, const void *b) { return oc_optical_channel_compare_by_name(a, b); }

// Gives the six trees their comparisons, so it has to run before the first insert or search.
int32_t oc_config_tree_init(void)
{
    avl_tree_init(&pi_logical_channel_list_head.by_index, lc_by_index);
    avl_tree_init(&pi_logical_channel_list_head.by_name, lc_by_name);
    avl_tree_init(&pi_optical_channel_list_head.by_index, och_by_index);
    avl_tree_init(&pi_optical_channel_list_head.by_name, och_by_name);
    avl_tree_init(&pi_transceiver_list_head.by_index, tr_by_index);
    avl_tree_init(&pi_transceiver_list_head.by_name, tr_by_name);
    return 0;
}

// Takes the node out of the tree before freeing the record, since the node lies inside that
// record. The channel owns its assignments, and they go with it.
static int free_lc(avl_node_type *n, void *)
{
    oc_logical_channel_t *lc = lc_of(n, OC_TREE_BY_INDEX);
    avl_delete(&pi_logical_channel_list_head.by_index, n);
    for (oc_logical_channel_assignment_t *a = lc->assignments; a;) {
        // The link is read before the assignment that holds it is freed.
        oc_logical_channel_assignment_t *next = a->next;
        free(a);
        a = next;
    }
    free(lc);
    return 0;
}

static int free_och(avl_node_type *n, void *)
{
    avl_delete(&pi_optical_channel_list_head.by_name, n);
    // The node is a member of the record, while free needs the address calloc gave, hence the step
    // back by the offset.
    free((char *)n - offsetof(oc_optical_channel_t, by_name));
    return 0;
}

void oc_config_tree_finish(void)
{
    // Freeing walks and a fresh set-up of empty trees: nothing to report.
    (void)avl_tree_visit(&pi_logical_channel_list_head.by_index, free_lc, nullptr);
    (void)avl_tree_visit(&pi_optical_channel_list_head.by_name, free_och, nullptr);
    (void)oc_config_tree_init();
}

// Makes the record and its graph vertex but does not put the record in a tree;
// oc_logical_channel_add_node_by_index does that. The zeroed memory gives an empty name and no
// assignments. For an index already in the graph, oc_add_vertex updates the existing vertex and
// adds no second one.
oc_logical_channel_t *oc_logical_channel_create(uint32_t index)
{
    oc_logical_channel_t *lc = (oc_logical_channel_t *)calloc(1, sizeof *lc);
    if (!lc)
        return nullptr;
    lc->index = index;
    // 1 is the code str_to_enum_conv_admin_state gives for "ENABLED", so a new channel is enabled
    // until something sets it otherwise.
    lc->admin_state = 1;
    lc->client_als = 1;
    // Its result is not looked at: the graph updates find the vertex missing.
    (void)oc_add_vertex(user_graph, index, 1, OC_VT_LOGICAL, nullptr);
    return lc;
}

// Answers 0 for a null record and for a duplicate index as well, so the result does not tell
// whether the record went in.
int32_t oc_logical_channel_add_node_by_index(oc_logical_channel_t *lc)
{
    // A channel already in the ordering stays as it is.
    if (lc)
        (void)avl_insert(&pi_logical_channel_list_head.by_index, &lc->by_index);
    return 0;
}

oc_logical_channel_t *oc_logical_channel_find_by_index(uint32_t index)
{
    // The key is a whole record on the stack because the comparison steps back from its node to
    // the record around it.
    oc_logical_channel_t key;
    key.index = index;
    return lc_of(avl_search(&pi_logical_channel_list_head.by_index, &key.by_index), OC_TREE_BY_INDEX);
}

oc_logical_channel_t *oc_logical_channel_getfirst(oc_logical_channel_tree_type_t order)
{
    return lc_of(avl_first(&lc_tree(order)), order);
}

// Moves along the ordering named by the caller, which must be the one lc was reached through. A
// null record ends the process instead of ending the walk.
oc_logical_channel_t *oc_logical_channel_getnext(oc_logical_channel_t *lc, oc_logical_channel_tree_type_t order)
{
    if (!lc)
        abort();
    return lc_of(avl_next(order == OC_TREE_BY_NAME ? &lc->by_name : &lc->by_index), order);
}

oc_logical_channel_t *oc_logical_channel_find_by_name(const char *name)
{
    if (!name)
        return nullptr;
    // Walks the index tree, the one oc_logical_channel_add_node_by_index fills. If two channels
    // share a name, the one with the lowest index is found.
    for (oc_logical_channel_t *lc = oc_logical_channel_getfirst(OC_TREE_BY_INDEX); lc;
         lc = oc_logical_channel_getnext(lc, OC_TREE_BY_INDEX))
        if (strcmp(lc->name, name) == 0)
            return lc;
    return nullptr;
}

oc_logical_channel_assignment_t *oc_logical_channel_assignment_create(uint32_t index)
{
    oc_logical_channel_assignment_t *a = (oc_logical_channel_assignment_t *)calloc(1, sizeof *a);
    if (a)
        a->index = index;
    return a;
}

// Hands the assignment to the channel, which frees it in free_lc, so one assignment must not be
// added to two channels. A null argument changes nothing and still gives 0.
int32_t oc_logical_channel_add_logical_assignment(oc_logical_channel_t *lc, oc_logical_channel_assignment_t *a)
{
    if (!lc || !a)
        return 0;
    // Following the address of each link treats an empty list and the end of a long one alike, and
    // keeps the assignments in the order they were added.
    oc_logical_channel_assignment_t **at = &lc->assignments;
    while (*at)
        at = &(*at)->next;
    *at = a;
    return 0;
}

// Makes the record and an optical vertex. The id of -1 makes oc_add_vertex look the vertex up by
// name, so a name already in the graph reuses its vertex. The caller still has to insert the
// record.
oc_optical_channel_t *oc_optical_channel_create(const char *name)
{
    // A name the record cannot hold makes no record.
    if (!name || strlen(name) >= OC_NAME_MAX)
        return nullptr;
    oc_optical_channel_t *oc = (oc_optical_channel_t *)calloc(1, sizeof *oc);
    if (!oc)
        return nullptr;
    snprintf(oc->name, sizeof oc->name, "%s", name);
    // Its result is not looked at: the graph updates find the vertex missing.
    (void)oc_add_vertex(user_graph, (uint32_t)-1, 1, OC_VT_OPTICAL, name);
    return oc;
}

int32_t oc_optical_channel_add_node_by_name(oc_optical_channel_t *oc)
{
    if (!oc)
        return 22;
    // A record refused here is not in the tree, so oc_config_tree_finish will not free it and it
    // stays with the caller.
    return avl_insert(&pi_optical_channel_list_head.by_name, &oc->by_name) == 1 ? 0 : 22;
}

oc_optical_channel_t *oc_optical_channel_find_by_name(const char *name)
{
    // The length is checked first because a name cut to fit the key could match a different
    // record.
    if (!name || strlen(name) >= OC_NAME_MAX)
        return nullptr;
    oc_optical_channel_t key;
    snprintf(key.name, sizeof key.name, "%s", name);
    avl_node_type *n = avl_search(&pi_optical_channel_list_head.by_name, &key.by_name);
    return n ? (oc_optical_channel_t *)((char *)n - offsetof(oc_optical_channel_t, by_name)) : nullptr;
}

// Only index 0 is an error. A channel that does not exist still gives 0, with *out null and
// pair[0] 0, so callers must look at one of those.
int32_t oc_get_logical_channel_arg_ingress(oc_logical_channel_t **out, uint32_t pair[2], uint32_t index)
{
    if (index == 0)
        return -1;
    oc_logical_channel_t *lc = oc_logical_channel_find_by_index(index);
    if (out)
        *out = lc;
    if (pair) {
        pair[0] = lc ? 1 : 0;
        pair[1] = 0;
    }
    return 0;
}

uint32_t str_to_enum_conv_trib_protocol_type(const char *text)
{
    // The codes jump from 22 to 25, so 23 and 24 never come out of this table.
    static const Code t[] = {{"PROT_UNKNOWN", 0}, {"PROT_1GE", 1},       {"PROT_OC48", 2},     {"PROT_STM16", 3},
                             {"PROT_10GE_LAN", 4}, {"PROT_10GE_WAN", 5}, {"PROT_OC192", 6},    {"PROT_STM64", 7},
                             {"PROT_OTU2", 8},     {"PROT_OTU2e", 9},    {"PROT_OTU1e", 10},   {"PROT_ODU2", 11},
                             {"PROT_ODU2e", 12},   {"PROT_40GE", 13},    {"PROT_OC768", 14},   {"PROT_STM256", 15},
                             {"PROT_OTU3", 16},    {"PROT_ODU3", 17},    {"PROT_100GE", 18},   {"PROT_100G_MLG", 19},
                             {"PROT_OTU4", 20},    {"PROT_OTUCn", 21},   {"PROT_ODU4", 22},    {"PROT_400GE", 25}};
    return code_of(t, text);
}

// These codes index the table in oc_trib_to_bw and the two must stay in step: "TRIB_RATE_400G"
// gives 10, and entry 10 there is 400000000. Unlisted text gives 0, which stands for no bandwidth.
uint32_t str_to_enum_conv_trib_rate_class(const char *text)
{
    static const Code t[] = {{"TRIB_RATE_1G", 1},     {"TRIB_RATE_2_5G", 2},   {"TRIB_RATE_10G", 3},
                             {"TRIB_RATE_40G", 4},    {"TRIB_RATE_100G", 5},   {"TRIB_RATE_150G", 6},
                             {"TRIB_RATE_200G", 7},   {"TRIB_RATE_250G", 8},   {"TRIB_RATE_300G", 9},
                             {"TRIB_RATE_400G", 10},  {"TRIB_RATE_500G", 11},  {"TRIB_RATE_600G", 12},
                             {"TRIB_RATE_700G", 13},  {"TRIB_RATE_800G", 14},  {"TRIB_RATE_900G", 15},
                             {"TRIB_RATE_1000G", 16}, {"TRIB_RATE_1100G", 17}, {"TRIB_RATE_1200G", 18}};
    return code_of(t, text);
}

uint32_t str_to_enum_conv_admin_state(const char *text)
{
    static const Code t[] = {{"UNKNOWN", 0}, {"ENABLED", 1}, {"DISABLED", 2}, {"MAINT", 3}};
    return code_of(t, text);
}

uint32_t str_to_enum_conv_logical_channel_type(const char *text)
{
    static const Code t[] = {{"NONE", 0}, {"PROT_ETHERNET", 1}, {"PROT_OTN", 2}};
    return code_of(t, text);
}

uint32_t str_to_enum_conv_assignment_type(const char *text)
{
    static const Code t[] = {{"NONE", 0}, {"LOGICAL-CHANNEL", 1}, {"OPTICAL-CHANNEL", 2}};
    return code_of(t, text);
}

}  // extern "C"
