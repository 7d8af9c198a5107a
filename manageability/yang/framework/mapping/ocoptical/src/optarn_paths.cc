// Error lists (partial, orphan and dangling vertices) and, per changed
// line card, the client-to-line paths of the graph and the valid ones
// among them.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "optarn.h"

namespace {

// The edge kinds counted as leading towards the client side. oc_line_dir answers for the line
// side, and oc_graph_get_partial_vertex needs both answers to judge a vertex.
bool client_dir(uint32_t kind) { return kind == 0 || kind == 1 || kind == 3 || kind == 5; }

// A full list drops further vertices silently, so count never exceeds the array.
void append(oc_graph_vertex_list_t *l, int32_t v)
{
    if (l->count < OC_GRAPH_MAX_VERTICES)
        l->v[l->count++] = v;
}

// One pending step of the walk in oc_graph_create_graph_list. The depth is the vertex's position
// in the path, which lets the walk resume at the right place after backtracking.
struct PathEntry {
    int32_t v, depth;
};

// Position of a path's last vertex: the entry before the first -1 among
// positions 1 to 9, else 9; -1 when none.
int last_of(const int32_t *path)
{
    // Starts at 1 because position 0 holds the start port. For 3, 200, 41, -1 the first -1 is at
    // position 3, so the result is 2.
    for (int i = 1; i < OC_PATH_LEN; i++)
        if (path[i] == -1)
            return i - 1;
    return OC_PATH_LEN - 1;
}

uint32_t rate_of(const oc_graph_t *g, int32_t v)
{
    // Also takes the -1 that pads unused path positions, and gives 0 for it. A valid vertex with
    // capacity 100000000 gives 100.
    if (!g || v < 0 || v >= g->count)
        return 0;
    // The whole capacity: a figure past 32 bits is no smaller rate.
    return (uint32_t)((uint64_t)g->vertex[v].capacity / 1000000u);
}

}  // namespace

extern "C" {

// Shared between the checks and the path filter. The lists have to be filled before
// oc_graph_copy_valid_graph_list runs, since it marks ports from them.
oc_err_stats_t err_stats;
// One fixed entry per line card. The pointers handed out below point into this array and must not
// be freed.
static oc_graph_lc_global_t lc_global[OC_GRAPH_LINE_CARDS];

// Also clears lc_mask, to which oc_graph_copy_valid_graph_list only ever adds bits.
void oc_graph_init_err_stats(void) { memset(&err_stats, 0, sizeof err_stats); }

// n counts from 1, so list number 3 lands in err_stats.list[2]. It replaces the previous content
// of that list; it does not add to it.
void oc_graph_copy_list_to_err_stats(const oc_graph_vertex_list_t *l, uint32_t n)
{
    if (!l || n < 1 || n > 4)
        return;
    oc_graph_vertex_list_t *to = &err_stats.list[n - 1];
    const uint32_t count = l->count < OC_GRAPH_MAX_VERTICES ? l->count : OC_GRAPH_MAX_VERTICES;
    memcpy(to->v, l->v, count * sizeof l->v[0]);
    to->count = count;
}

// Collects the vertices past the ports whose edges lead to only one side, so that no
// client-to-line path can run through them.
void oc_graph_get_partial_vertex(oc_graph_vertex_list_t *out)
{
    oc_graph_t *g = user_graph;
    if (!g || !out || g->count <= OC_GRAPH_PORTS)
        return;
    uint32_t n = 0;
    for (int32_t v = OC_GRAPH_PORTS; v < g->count; v++) {
        const oc_graph_vertex_t *x = &g->vertex[v];
        // Vertices without a line card are left to oc_get_orphan_channels, and vertices without
        // edges are not counted as partial.
        if (x->line_card == -1 || !x->adjacency)
            continue;
        bool c = false, l = false;
        for (const oc_graph_edge_t *e = x->adjacency; e; e = e->next) {
            c = c || client_dir(e->kind);
            l = l || oc_line_dir(e->kind);
        }
        if (!(c && l) && n < OC_GRAPH_MAX_VERTICES)
            out->v[n++] = v;
    }
    // The count is written only when something was found. Otherwise out keeps what the caller put
    // there, so its count has to come in as 0; the getters below reset it themselves.
    if (n)
        out->count = n;
}

void oc_get_orphan_channels(oc_graph_vertex_list_t *out)
{
    oc_graph_t *g = user_graph;
    if (!out)
        return;
    out->count = 0;
    for (int32_t v = OC_GRAPH_PORTS; g && v < g->count; v++)
        if (g->vertex[v].line_card == -1)
            append(out, v);
}

void openconfig_get_dangling_logical_channel(oc_graph_vertex_list_t *out)
{
    oc_graph_t *g = user_graph;
    if (!out)
        return;
    out->count = 0;
    // Dangling means that the graph has the vertex but no record exists under its id. The optical
    // counterpart below does the same by name.
    for (int32_t v = OC_GRAPH_PORTS; g && v < g->count; v++)
        if (g->vertex[v].type == OC_VT_LOGICAL && !oc_logical_channel_find_by_index(g->vertex[v].id))
            append(out, v);
}

void openconfig_get_dangling_optical_channel(oc_graph_vertex_list_t *out)
{
    oc_graph_t *g = user_graph;
    if (!out)
        return;
    out->count = 0;
    for (int32_t v = OC_GRAPH_PORTS; g && v < g->count; v++)
        if (g->vertex[v].type == OC_VT_OPTICAL && !oc_optical_channel_find_by_name(g->vertex[v].name))
            append(out, v);
}

// The result counts the dangling optical channels alone; logical ones show up only in error list
// 3. One scratch list serves both searches, because each getter resets its count first.
uint32_t openconfig_check_dangling_channels(void)
{
    oc_graph_vertex_list_t *l = (oc_graph_vertex_list_t *)calloc(1, sizeof *l);
    if (!l)
        return 0;
    openconfig_get_dangling_logical_channel(l);
    if (l->count)
        oc_graph_copy_list_to_err_stats(l, 3);
    openconfig_get_dangling_optical_channel(l);
    const uint32_t n = l->count;
    if (n)
        oc_graph_copy_list_to_err_stats(l, 4);
    free(l);
    return n;
}

// Changed vertices on cards 0 and 2 plus a deleted mask of 8 give 1 + 4 + 8 = 13.
void oc_get_modified_graph_lc_list(uint32_t *mask)
{
    uint32_t m = 0;
    for (uint32_t i = 0; user_graph && i < modified_graph_vertex.count && i < OC_GRAPH_MAX_VERTICES; i++) {
        const int32_t v = modified_graph_vertex.v[i];
        if (v >= 0 && v < user_graph->count) {
            const int32_t c = user_graph->vertex[v].line_card;
            // Drops the -1 of vertices without a card and keeps the shift below the width of the
            // mask, beyond which it would be undefined.
            if (c >= 0 && c < 32)
                m |= 1u << c;
        }
    }
    // Deleted vertices can no longer be looked up in the graph, so their cards arrive as a
    // ready-made mask.
    m |= modified_graph_vertex.deleted_lc_mask;
    if (mask)
        *mask = m;
}

// Walks depth first from each port of the card towards the line side and adds one row per line
// port reached. Rows are appended after l->count, which the caller must have set. Returns -6 if a
// pop fails.
int32_t oc_graph_create_graph_list(uint32_t line_card, oc_graph_t *g, oc_graph_list_t *l)
{
    if (!g || !l || line_card >= OC_GRAPH_LINE_CARDS)
        return 0;
    for (int32_t port = 0; port < OC_GRAPH_PORTS_PER_CARD; port++) {
        const int32_t s = (int32_t)line_card * OC_GRAPH_PORTS_PER_CARD + port;
        // Ports without an edge towards the line side cannot start a path.
        if (oc_no_of_line_dir_edges(g, s) == 0)
            continue;
        oc_stack_t *st = nullptr;
        if (oc_stack_init(0, &st) != 0)
            continue;
        int32_t path[OC_PATH_LEN];
        for (int32_t &p : path)
            p = -1;
        bool completed = false;
        PathEntry start{s, 0};
        // A push without memory loses that neighbour; the walk goes on.
        (void)oc_stack_push(st, &start, sizeof start);
        for (;;) {
            uint32_t empty = 1;
            (void)oc_stack_is_empty(st, &empty);  // fails only without a stack
            if (empty)
                break;
            void *b = nullptr;
            uint32_t n = 0;
            if (oc_stack_pop(st, &b, &n) != 0) {
                (void)oc_stack_shutdown(st);  // fails only without a stack
                return -6;
            }
            PathEntry pe;
            memcpy(&pe, b, sizeof pe);
            // The entry has been copied out, and the popped block belongs to the walk, so it is
            // released before any exit below.
            free(b);
            if (pe.depth < 0 || pe.depth >= OC_PATH_LEN || pe.v < 0 || pe.v >= g->count)
                break;
            // The entry after a finished path is a branch left over from the same or a smaller
            // depth. From port 3 over 200 to 40 and 41, the first row is 3, 200, 41; then 40
            // arrives with depth 2, position 2 onwards is cleared, and the next row is 3, 200, 40.
            if (completed) {
                for (int i = pe.depth; i < OC_PATH_LEN; i++)
                    path[i] = -1;
                completed = false;
            }
            path[pe.depth] = pe.v;
            // The depth limit keeps path[] within bounds and also ends the walk when the edges
            // form a loop.
            if (oc_no_of_line_dir_edges(g, pe.v) > 0 && pe.depth < OC_PATH_LEN - 1) {
                for (const oc_graph_edge_t *e = g->vertex[pe.v].adjacency; e; e = e->next)
                    if (oc_line_dir(e->kind)) {
                        PathEntry next{e->target, pe.depth + 1};
                        // A push without memory loses that neighbour; the walk goes on.
                        (void)oc_stack_push(st, &next, sizeof next);
                    }
                continue;
            }
            if (g->vertex[pe.v].type != OC_VT_LINE)
                break;  // a dead end abandons this port's walk
            // Once the list is full, further paths are dropped while the walk still empties its
            // stack.
            if (l->count < OC_GRAPH_LIST_PATHS) {
                int32_t *row = l->path[l->count];
                for (int i = 0; i < OC_PATH_LEN; i++)
                    row[i] = i <= pe.depth ? path[i] : -1;
                l->count++;
            }
            completed = true;
        }
        (void)oc_stack_shutdown(st);  // fails only without a stack
    }
    return 0;
}

// Collects the client and line ports reachable from s over edges of any direction. seen needs an
// entry for every vertex of the graph; sharing it across calls keeps a port from being listed
// twice.
void oc_get_client_line_port(char *seen, int32_t s, oc_graph_vertex_list_t *cl, oc_graph_vertex_list_t *ll)
{
    oc_graph_t *g = user_graph;
    if (!g || !seen || s < 0 || s >= g->count)
        return;
    std::vector<int32_t> stack{s};
    while (!stack.empty()) {
        const int32_t v = stack.back();
        stack.pop_back();
        // A vertex can be pushed by several neighbours before it is visited, so the test belongs
        // at the pop.
        if (v < 0 || v >= g->count || seen[v])
            continue;
        seen[v] = 1;
        const int32_t type = g->vertex[v].type;
        if (type == OC_VT_CLIENT) {
            if (cl)
                append(cl, v);
            // Ports are not expanded. Otherwise the search would pass through a port into channels
            // that are connected by it alone.
            continue;
        }
        if (type == OC_VT_LINE) {
            if (ll)
                append(ll, v);
            continue;
        }
        for (const oc_graph_edge_t *e = g->vertex[v].adjacency; e; e = e->next)
            stack.push_back(e->target);
    }
}

// Only the two ends of the path are tested against the flags; the vertices between them do not
// matter.
int32_t oc_graph_is_port_bit_set(const char *flags, const int32_t *path)
{
    if (!flags || !path)
        return 0;
    const int32_t first = path[0], last = path[last_of(path)];
    return (first >= 0 && first < OC_GRAPH_PORTS && flags[first]) || (last >= 0 && last < OC_GRAPH_PORTS && flags[last]);
}

// Flags each port reachable from a faulty vertex, then keeps the paths with no flagged end. The
// result is the card's static list, overwritten by the next call for that card. l must not be that
// same list, because it is cleared before l is read.
oc_graph_list_t *oc_graph_copy_valid_graph_list(uint32_t line_card, const oc_graph_list_t *l)
{
    if (line_card >= OC_GRAPH_LINE_CARDS)
        return nullptr;
    std::vector<char> seen(OC_GRAPH_MAX_VERTICES, 0), flags(OC_GRAPH_PORTS, 0);
    oc_graph_vertex_list_t *cl = (oc_graph_vertex_list_t *)calloc(1, sizeof *cl);
    oc_graph_vertex_list_t *ll = (oc_graph_vertex_list_t *)calloc(1, sizeof *ll);
    if (cl && ll) {
        // Positions 2 and 3 are the dangling lists, stored under the numbers 3 and 4. List number
        // 2, at position 1, is not used for marking.
        for (int n : {0, 2, 3})
            for (uint32_t i = 0; i < err_stats.list[n].count && i < OC_GRAPH_MAX_VERTICES; i++)
                oc_get_client_line_port(seen.data(), err_stats.list[n].v[i], cl, ll);
        for (const oc_graph_vertex_list_t *pl : {cl, ll})
            for (uint32_t i = 0; i < pl->count; i++) {
                const int32_t p = pl->v[i];
                if (p >= 0 && p < OC_GRAPH_PORTS) {
                    flags[p] = 1;
                    // The bit is that of the flagged port's own card, which can differ from
                    // line_card.
                    err_stats.lc_mask |= 1u << (p / OC_GRAPH_PORTS_PER_CARD);
                }
            }
    }
    free(cl);
    free(ll);
    oc_graph_list_t *valid = &lc_global[line_card].valid;
    // Clears every row, so that no path from an earlier call remains behind the new count.
    for (auto &row : valid->path)
        for (int32_t &x : row)
            x = -1;
    valid->count = 0;
    const uint32_t n = l ? (l->count < OC_GRAPH_LIST_PATHS ? l->count : OC_GRAPH_LIST_PATHS) : 0;
    // Kept rows close up in their old order: if the second of three paths has a flagged end, the
    // first and third become rows 0 and 1.
    for (uint32_t i = 0; i < n; i++)
        if (!oc_graph_is_port_bit_set(flags.data(), l->path[i]))
            memcpy(valid->path[valid->count++], l->path[i], sizeof l->path[i]);
    return valid;
}

oc_graph_lc_global_t *oc_graph_get_lc_global(uint32_t line_card)
{
    return line_card < OC_GRAPH_LINE_CARDS ? &lc_global[line_card] : nullptr;
}

// Position 1 is the vertex directly behind the client port.
uint32_t oc_graph_list_get_client_rate(const int32_t *path) { return path ? rate_of(user_graph, path[1]) : 0; }

uint32_t oc_graph_list_get_line_rate(const int32_t *path)
{
    if (!path)
        return 0;
    // The last vertex is the one before the first -1: for 3, 200, 41, -1 the rate is that of
    // vertex 41.
    for (int i = 1; i < OC_PATH_LEN; i++)
        if (path[i] == -1)
            return rate_of(user_graph, path[i - 1]);
    return 0;
}

void oc_graph_copy_graph_list(uint32_t n, const int32_t *src, int32_t *dst)
{
    // n is the last index to copy, not a count: n = 9 copies ten entries. Widening before the
    // addition keeps the largest n from wrapping to 0.
    if (src && dst)
        memcpy(dst, src, ((size_t)n + 1) * sizeof *src);
}

}  // extern "C"
