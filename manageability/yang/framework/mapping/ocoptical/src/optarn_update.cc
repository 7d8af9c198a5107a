// Graph updates from channel configuration: an optical channel to its line
// port, a logical channel to the channel it is assigned to and to its
// ingress client port, and the dummy client ports of line cards.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "optarn.h"

namespace {


int32_t vertex_of(uint32_t i) { return oc_lc_id(i) ? oc_get_array_index_from_vid(user_graph, i) : -1; }

// The vertex of logical channel i, added with the given present when missing.
int32_t logical_vertex(uint32_t i, uint32_t present)
{
    int32_t v = vertex_of(i);
    // A vertex that cannot be added shows as none in the look-up after it.
    if (v < 0 && oc_lc_id(i)) {
        (void)oc_add_vertex(user_graph, i, present, OC_VT_LOGICAL, nullptr);
        v = vertex_of(i);
    }
    return v;
}

}  // namespace

extern "C" {

int32_t oc_update_graph_optical_channel(const char *name, const char *port)
{
    oc_graph_t *g = user_graph;
    if (!g || !name)
        return 22;
    // A vertex that cannot be added shows as none in the look-up after it.
    if (oc_get_array_index_from_name(g, name) < 0)
        (void)oc_add_vertex(g, (uint32_t)-1, 1, OC_VT_OPTICAL, name);
    const int32_t o = oc_get_array_index_from_name(g, name);
    const int32_t p = oc_get_array_index_from_opticsport_name(port);
    if (o < 0 || p < 0)
        return 22;
    g->vertex[o].present = 1;
    if (g->vertex[p].type != OC_VT_LINE && g->vertex[p].type != OC_VT_UNUSED)
        return 22;
    g->vertex[p].type = OC_VT_LINE;
    return oc_add_edge(g, o, p);
}

int32_t oc_update_graph_logical_channel_type_logical(uint32_t i, uint32_t j)
{
    const int32_t a = logical_vertex(i, 1);
    if (a < 0)
        return 0;
    const int32_t b = logical_vertex(j, 0);
    if (b < 0)
        return 0;
    return oc_add_edge(user_graph, a, b);
}

int32_t oc_update_graph_logical_channel_type_optical(uint32_t i, const char *name)
{
    oc_graph_t *g = user_graph;
    if (!g)
        return 0;
    if (!oc_lc_id(i)) {
        // Offered only to be refused: an index out of range has no vertex.
        (void)oc_add_vertex(g, i, 1, OC_VT_LOGICAL, nullptr);
        return 0;
    }
    const int32_t a = logical_vertex(i, 1);
    if (a < 0 || !name)
        return 0;
    // A vertex that cannot be added shows as none in the look-up after it.
    if (oc_get_array_index_from_name(g, name) < 0)
        (void)oc_add_vertex(g, (uint32_t)-1, 0, OC_VT_OPTICAL, name);
    const int32_t o = oc_get_array_index_from_name(g, name);
    if (o < 0)
        return 0;
    return oc_add_edge(g, a, o);
}

int32_t oc_update_graph_all_logical_channel_with_dummy_client_port(uint32_t l, const char *text)
{
    oc_graph_t *g = user_graph;
    if (!g || g->count < OC_GRAPH_PORTS)
        return 0;
    for (int32_t v = OC_GRAPH_PORTS - 1; v < g->count; v++) {
        const uint32_t id = g->vertex[v].id;
        oc_logical_channel_t *lc = oc_lc_id(id) ? oc_logical_channel_find_by_index(id) : nullptr;
        if (lc && lc->assignments && lc->assignments->logical_channel == l) {
            snprintf(lc->ingress_client_port, sizeof lc->ingress_client_port, "%s", text ? text : "");
            oc_info("logical channel %u ingress client port %s", lc->index, lc->ingress_client_port);
        }
    }
    return 0;
}

int32_t oc_update_graph_logical_channel_delete_ingress(uint32_t i, const char *port)
{
    oc_graph_t *g = user_graph;
    const int32_t a = vertex_of(i);
    const int32_t p = oc_get_array_index_from_opticsport_name(port);
    if (!g || a < 0 || p < 0)
        return 22;
    // Both indexes were checked above: the removals' codes only say what
    // stayed (a channel vertex kept for its record, a port that keeps edges).
    (void)oc_delete_edge(g, a, p);
    if (!g->vertex[a].adjacency)
        (void)oc_delete_vertex(g, a);
    if (!g->vertex[p].adjacency)
        (void)oc_reset_optics_vertex(g, p);
    (void)oc_graph_init_lc_index(a);  // always 0
    return 0;
}

int32_t oc_update_graph_logical_channel_ingress(uint32_t i, const char *port, const char *old_port)
{
    oc_graph_t *g = user_graph;
    if (!g || i == 0 || !port)
        return 22;
    if (old_port && strcmp(old_port, port) == 0)
        return 0;
    const int32_t p = oc_get_array_index_from_opticsport_name(port);
    const int32_t d = old_port ? oc_get_array_index_from_opticsport_name(old_port) : -1;
    if (p < 0)
        return 22;
    if (g->vertex[p].type != OC_VT_UNUSED && g->vertex[p].type != OC_VT_CLIENT)
        return -1;
    g->vertex[p].type = OC_VT_CLIENT;
    const int32_t a = logical_vertex(i, 1);
    if (a < 0)
        return 22;
    const int32_t r = oc_add_edge(g, a, p);
    if (r != 0)
        return r;
    g->vertex[a].present = 1;
    if (d >= 0)
        return oc_update_graph_logical_channel_delete_ingress(i, old_port);
    return 0;
}

int32_t oc_logical_channel_client_port_update(uint32_t bits, const char *port, const char *old_port, uint32_t i)
{
    if (i == 0)
        return -1;
    if (!(bits & 0x3))
        return 0;
    oc_logical_channel_t *lc = oc_logical_channel_find_by_index(i);
    if (!lc) {
        lc = oc_logical_channel_create(i);
        if (!lc)
            return 0;
        if (oc_logical_channel_add_node_by_index(lc) != 0)
            return 22;
    }
    snprintf(lc->ingress_client_port, sizeof lc->ingress_client_port, "%s", port ? port : "");
    return oc_update_graph_logical_channel_ingress(i, port, old_port) != 0 ? 22 : 0;
}

char *oc_assign_client_port_name(uint32_t line_card)
{
    char *name = (char *)calloc(20, 1);
    if (name)
        snprintf(name, 20, "Optics%d/%d/%d/%d", 0, (int)line_card, 0, 127);
    return name;
}

void oc_create_dummy_client_node(oc_graph_t *g, const char *name, uint32_t line_card)
{
    (void)g;
    int card = -1;
    bool any_text = false;
    for (oc_logical_channel_t *lc = oc_logical_channel_getfirst(OC_TREE_BY_INDEX); lc;
         lc = oc_logical_channel_getnext(lc, OC_TREE_BY_INDEX)) {
        if (!oc_lc_id(lc->index) || vertex_of(lc->index) < 0)
            break;
        if (!lc->ingress_client_port[0]) {
            if (!any_text)
                card = 0;
            continue;
        }
        int n[6];
        if (sscanf(lc->ingress_client_port, "%d/%d-OpticsChannel%d/%d/%d/%d", &n[0], &n[1], &n[2], &n[3], &n[4],
                   &n[5]) >= 2) {
            card = n[1];
            any_text = true;
        }
        // The attachment is best effort per channel: one that cannot be set
        // leaves that channel without its dummy client port.
        if (card == (int)line_card && lc->logical_channel_type == 1)
            (void)oc_logical_channel_client_port_update(1, name, nullptr, lc->index);
    }
}

void dummy_client_node_creation(oc_graph_t *g)
{
    for (uint32_t c = 0; c < OC_GRAPH_LINE_CARDS; c++) {
        char *name = oc_assign_client_port_name(c);
        if (!name)
            continue;
        oc_create_dummy_client_node(g, name, c);
        free(name);
    }
}

}  // extern "C"
