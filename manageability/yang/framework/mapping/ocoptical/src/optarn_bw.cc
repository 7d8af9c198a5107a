// Bandwidth accounting: rate-class capacities and assignment allocations on
// the graph vertices, and the check that no logical channel with a rate
// class is given more than it carries. Figures are in millionths of a G,
// computed in 64 bits.
#include <stdio.h>
#include <string.h>

#include "optarn.h"

namespace {


// Adds vertex position v to the modified list once. A full list drops it without a sign, and
// unlike oc_check_add_modified_graph_vertex this leaves the vertex's own modified flag alone.
void touched(int32_t v)
{
    oc_modified_graph_vertex_t *m = &modified_graph_vertex;
    for (uint32_t i = 0; i < m->count && i < OC_GRAPH_MAX_VERTICES; i++)
        if (m->v[i] == v)
            return;
    if (m->count < OC_GRAPH_MAX_VERTICES)
        m->v[m->count++] = v;
}

// The vertex an assignment allocates on; -2 when it names nothing, -1 when
// the named target is not in the graph.
int32_t target_of(const oc_logical_channel_assignment_t *a, bool port_fallback)
{
    // The first name found decides: a logical channel number wins over an optical channel name,
    // and the assignment's own name is read as a port only when the caller asks for that.
    if (a->logical_channel) {
        if (!oc_lc_id(a->logical_channel))
            return -1;
        return oc_get_array_index_from_vid(user_graph, a->logical_channel);
    }
    if (a->optical_channel[0])
        return oc_get_array_index_from_name(user_graph, a->optical_channel);
    if (port_fallback)
        return oc_get_array_index_from_opticsport_name(a->name);
    return -2;
}

}  // namespace

extern "C" {

// The code is the table index. Code 5, from "TRIB_RATE_100G", gives 100000000, which is 100 G;
// code 0 and codes above 18 give 0.
int64_t oc_trib_to_bw(uint32_t code)
{
    // 2.5G offers 2.5G.
    static const int64_t bw[] = {0,         1000000,   2500000,   10000000,  40000000,  100000000, 150000000,
                                 200000000, 250000000, 300000000, 400000000, 500000000, 600000000, 700000000,
                                 800000000, 900000000, 1000000000, 1100000000, 1200000000};
    return code < sizeof bw / sizeof bw[0] ? bw[code] : 0;
}

int32_t oc_add_bw(oc_logical_channel_assignment_t *a, int64_t amount)
{
    if (!a || !user_graph)
        return 0;
    const int32_t v = target_of(a, false);
    // An assignment that names no target allocates nothing and counts as success, while a named
    // target missing from the graph is an error that stops the validation.
    if (v == -2)
        return 0;
    if (v < 0)
        return -1;
    oc_graph_vertex_t *x = &user_graph->vertex[v];
    // Several assignments may share one target, so amounts add up: two of 100 G leave 200000000
    // here.
    x->allocated += amount;
    // A target reached by optical channel name gets no limit here, so its capacity follows what is
    // allocated.
    if (!a->logical_channel)
        x->capacity = x->allocated;
    touched(v);
    return 0;
}

// Clears the whole allocation instead of taking one assignment's share off. The result is a vertex
// position, and 0 is a valid one, so it must not be read as a status.
int32_t oc_delete_bw(oc_logical_channel_assignment_t *a)
{
    if (!a || !user_graph)
        return -1;
    if (a->logical_channel && !oc_lc_id(a->logical_channel))
        return (int32_t)a->logical_channel;
    const int32_t v = target_of(a, true);
    if (v < 0)
        return -1;
    oc_graph_vertex_t *x = &user_graph->vertex[v];
    x->allocated = 0;
    if (!a->logical_channel)
        x->capacity = x->allocated;
    touched(v);
    return v;
}

void oc_delete_bw_opt(oc_logical_channel_assignment_t *a, int64_t amount)
{
    if (!a || !user_graph || !a->optical_channel[0])
        return;
    const int32_t v = oc_get_array_index_from_name(user_graph, a->optical_channel);
    if (v < 0)
        return;
    oc_graph_vertex_t *x = &user_graph->vertex[v];
    x->allocated -= amount;
    // A capacity that came from a rate class stays; otherwise it follows the reduced allocation.
    if (!x->rate_class_set)
        x->capacity = x->allocated;
    touched(v);
}

void oc_graph_reset_alloc_bw(void)
{
    if (!user_graph)
        return;
    for (oc_logical_channel_t *lc = oc_logical_channel_getfirst(OC_TREE_BY_INDEX); lc;
         lc = oc_logical_channel_getnext(lc, OC_TREE_BY_INDEX)) {
        const int32_t v = oc_lc_id(lc->index) ? oc_get_array_index_from_vid(user_graph, lc->index) : -1;
        if (v >= 0) {
            user_graph->vertex[v].capacity = 0;
            user_graph->vertex[v].allocated = 0;
            touched(v);
        }
        // Optical channels and ports are not in the logical channel tree, so their vertices are
        // reached only through the assignments.
        for (oc_logical_channel_assignment_t *a = lc->assignments; a; a = a->next)
            (void)oc_delete_bw(a);  // answers the vertex it cleared, not a status
    }
}

int32_t oc_graph_bw_config_validation(char *msg)
{
    if (!user_graph)
        return -3;
    // oc_add_bw adds to what is there, so without this reset a second validation of the same graph
    // would count each assignment twice.
    oc_graph_reset_alloc_bw();
    for (oc_logical_channel_t *lc = oc_logical_channel_getfirst(OC_TREE_BY_INDEX); lc;
         lc = oc_logical_channel_getnext(lc, OC_TREE_BY_INDEX)) {
        const int32_t v = oc_lc_id(lc->index) ? oc_get_array_index_from_vid(user_graph, lc->index) : -1;
        if (v >= 0 && user_graph->vertex[v].rate_class_set == 1) {
            user_graph->vertex[v].capacity = oc_trib_to_bw(lc->rate_class);
            touched(v);
        }
        // The cast comes before the product: 3000 G would be 3000000000, more than a signed 32-bit
        // integer holds.
        for (oc_logical_channel_assignment_t *a = lc->assignments; a; a = a->next)
            if (oc_add_bw(a, (int64_t)a->allocation * 1000000) != 0)
                return -3;
    }
    // The comparison needs a second walk because a later channel may allocate on an earlier one.
    // With 100 G on channel 1 and 60 G allocated to it by each of channels 2 and 3, 120000000
    // exceeds 100000000 and the request fails; exactly 100000000 would pass.
    for (oc_logical_channel_t *lc = oc_logical_channel_getfirst(OC_TREE_BY_INDEX); lc;
         lc = oc_logical_channel_getnext(lc, OC_TREE_BY_INDEX)) {
        const int32_t v = oc_lc_id(lc->index) ? oc_get_array_index_from_vid(user_graph, lc->index) : -1;
        if (v < 0)
            continue;
        oc_graph_vertex_t *x = &user_graph->vertex[v];
        if (x->rate_class_set == 1 && (uint64_t)x->allocated > (uint64_t)x->capacity) {
            char text[128];
            snprintf(text, sizeof text, "Config failed: Allocated BW %ld exceeds rate class BW %ld for logical_channel %d",
                     (long)x->allocated, (long)x->capacity, (int)lc->index);
            // A caller that passes msg must provide at least 1024 bytes.
            if (msg)
                snprintf(msg, 1024, "%s", text);
            return -3;
        }
        if (x->rate_class_set == 0)
            x->capacity = x->allocated;
    }
    return 0;
}

}  // extern "C"
