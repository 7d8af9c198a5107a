// The graph block: port, logical-channel and optical-channel vertices,
// their edges in both directions, the logical-channel index and the list
// of modified vertices.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "optarn.h"

namespace {

// The block of the graph last freed, kept for the next request: a fresh
// block of this size is mapped and faulted in page by page every time.
oc_graph_t *spare_graph = nullptr;

bool in_graph(const oc_graph_t *g, int32_t v) { return g && v >= 0 && v < g->count; }

void vacate(oc_graph_vertex_t *x)
{
    memset(x, 0, sizeof *x);
    x->id = (uint32_t)-1;
    x->line_card = -1;
    x->type = OC_VT_UNUSED;
    x->aux = -1;
}

void free_edges(oc_graph_vertex_t *x)
{
    for (oc_graph_edge_t *e = x->adjacency; e;) {
        oc_graph_edge_t *next = e->next;
        free(e);
        e = next;
    }
    x->adjacency = nullptr;
}

bool append_edge(oc_graph_vertex_t *x, int32_t target, uint32_t kind)
{
    oc_graph_edge_t *e = (oc_graph_edge_t *)calloc(1, sizeof *e);
    if (!e)
        return false;
    e->target = target;
    e->kind = kind;
    oc_graph_edge_t **at = &x->adjacency;
    while (*at)
        at = &(*at)->next;
    *at = e;
    return true;
}

// Removes the first entry to target whose kind is one of three.
void remove_edge(oc_graph_vertex_t *x, int32_t target, uint32_t k1, uint32_t k2, uint32_t k3)
{
    for (oc_graph_edge_t **at = &x->adjacency; *at; at = &(*at)->next) {
        oc_graph_edge_t *e = *at;
        if (e->target == target && (e->kind == k1 || e->kind == k2 || e->kind == k3)) {
            *at = e->next;
            free(e);
            return;
        }
    }
}

// An integer field of a port name as a scan of "%d" reads it.
const char *scan_int(const char *p, int *out)
{
    while (isspace((unsigned char)*p))
        p++;
    if (!(isdigit((unsigned char)*p) || ((*p == '-' || *p == '+') && isdigit((unsigned char)p[1]))))
        return nullptr;
    errno = 0;
    char *end = nullptr;
    long v = strtol(p, &end, 10);
    if (errno != 0 || v < INT_MIN || v > INT_MAX)
        return nullptr;
    *out = (int)v;
    return end;
}

// Line card and port of "Optics%d/%d/%d/%d"; false unless all four parse.
bool optics_numbers(const char *name, int *card, int *port)
{
    static const char prefix[] = "Optics";
    if (!name || strncmp(name, prefix, sizeof prefix - 1) != 0)
        return false;
    int n[4];
    const char *p = name + sizeof prefix - 1;
    for (int i = 0; i < 4; i++) {
        if (i > 0) {
            if (*p != '/')
                return false;
            p++;
        }
        p = scan_int(p, &n[i]);
        if (!p)
            return false;
    }
    *card = n[1];
    *port = n[3];
    return true;
}

}  // namespace

extern "C" {

oc_graph_t *user_graph = nullptr;
oc_modified_graph_vertex_t modified_graph_vertex;

int32_t oc_graph_init(void)
{
    // Every request starts from the same graph of named ports: it is built
    // once and copied, since filling its vertices and index again is most
    // of a small request's time. It holds no edges, so a copy owns nothing.
    static const oc_graph_t *pristine = [] {
        oc_graph_t *g = (oc_graph_t *)calloc(1, sizeof *g);
        if (!g)
            return g;
        g->count = OC_GRAPH_PORTS;
        for (int32_t v = 0; v < OC_GRAPH_MAX_VERTICES; v++)
            vacate(&g->vertex[v]);
        for (int card = 0; card < OC_GRAPH_LINE_CARDS; card++)
            for (int port = 0; port < OC_GRAPH_PORTS_PER_CARD; port++) {
                oc_graph_vertex_t *x = &g->vertex[card * OC_GRAPH_PORTS_PER_CARD + port];
                snprintf(x->name, sizeof x->name, "Optics0/%d/0/%d", card, port);
                x->line_card = card;
            }
        for (int32_t i = 0; i <= OC_GRAPH_MAX_LC_INDEX; i++)
            g->lc_index[i] = -1;
        return g;
    }();
    if (!pristine)
        return -1;
    oc_graph_t *g = spare_graph ? spare_graph : (oc_graph_t *)malloc(sizeof *g);
    if (!g)
        return -1;
    spare_graph = nullptr;
    memcpy(g, pristine, sizeof *g);
    user_graph = g;
    return 0;
}

void oc_check_add_modified_graph_vertex(int32_t v, int32_t set_flag)
{
    oc_modified_graph_vertex_t *m = &modified_graph_vertex;
    for (uint32_t i = 0; i < m->count && i < OC_GRAPH_MAX_VERTICES; i++)
        if (m->v[i] == v)
            return;
    if (m->count >= OC_GRAPH_MAX_VERTICES)
        return;
    m->v[m->count++] = v;
    if (set_flag && in_graph(user_graph, v))
        user_graph->vertex[v].modified = 1;
}

void oc_reset_modified_graph_vertex(int32_t v)
{
    if (in_graph(user_graph, v))
        user_graph->vertex[v].modified = 0;
}

int32_t oc_add_vertex(oc_graph_t *g, uint32_t id, uint32_t present, int32_t type, const char *name)
{
    if (!g)
        return -1;
    // The name field cannot hold it: refused rather than stored empty.
    if (name && strlen(name) >= OC_NAME_MAX)
        return OC_ERR_NAME_TOO_LONG;
    if (g->count >= OC_GRAPH_MAX_VERTICES)
        return -8;
    const bool id_valid = id >= 1 && id <= OC_GRAPH_MAX_LC_INDEX;
    bool by_name = false;
    int32_t result = 0;
    if (!id_valid) {
        if (!(id == (uint32_t)-1 && type == OC_VT_OPTICAL))
            return -9;
        by_name = true;
    } else if (type == OC_VT_OPTICAL || type == OC_VT_LINE) {
        by_name = true;
    } else if (type == OC_VT_LOGICAL) {
        const int32_t at = g->lc_index[id];
        if (in_graph(g, at)) {
            g->vertex[at].present = present;
            g->vertex[at].type = type;
            oc_check_add_modified_graph_vertex(at, 1);
            return 0;
        }
        g->lc_index[id] = g->count;
    } else {
        result = -11;
    }
    if (by_name && name) {
        const int32_t at = oc_get_array_index_from_name(g, name);
        if (at >= 0) {
            oc_graph_vertex_t *x = &g->vertex[at];
            snprintf(x->name, sizeof x->name, "%s", name);
            x->present = present;
            x->type = type;
            oc_check_add_modified_graph_vertex(at, 1);
            return 0;
        }
    }
    const int32_t at = g->count;
    oc_graph_vertex_t *x = &g->vertex[at];
    memset(x->name, 0, sizeof x->name);
    if (name)
        snprintf(x->name, sizeof x->name, "%s", name);
    x->present = present;
    x->type = type;
    x->id = id;
    if (at >= OC_GRAPH_PORTS)
        x->line_card = -1;
    x->aux = -1;
    x->adjacency = nullptr;
    g->count++;
    oc_check_add_modified_graph_vertex(at, 1);
    return result;
}

int32_t oc_delete_vertex(oc_graph_t *g, int32_t v)
{
    if (!in_graph(g, v) || g->vertex[v].adjacency)
        return -1;
    oc_graph_vertex_t *x = &g->vertex[v];
    if (x->id != (uint32_t)-1 && oc_logical_channel_find_by_index(x->id))
        return 0;
    if (x->id == (uint32_t)-1 && oc_optical_channel_find_by_name(x->name))
        return 0;
    if (x->id != (uint32_t)-1 && x->id <= OC_GRAPH_MAX_LC_INDEX)
        g->lc_index[x->id] = -1;
    // The removed vertex's own line card is revalidated, not that of the
    // vertex that moves out of the last position.
    if (x->line_card >= 0 && x->line_card < 32)
        modified_graph_vertex.deleted_lc_mask |= 1u << x->line_card;
    for (int32_t i = v; i + 1 < g->count; i++) {
        g->vertex[i] = g->vertex[i + 1];
        const uint32_t id = g->vertex[i].id;
        if (id != (uint32_t)-1 && id >= 1 && id <= OC_GRAPH_MAX_LC_INDEX)
            g->lc_index[id] = i;
    }
    vacate(&g->vertex[g->count - 1]);
    g->count--;
    for (int32_t i = 0; i < g->count; i++)
        for (oc_graph_edge_t *e = g->vertex[i].adjacency; e; e = e->next)
            if (e->target > v)
                e->target--;
    // The modified list names vertices by position too: it follows the
    // move, and the removed vertex leaves it.
    oc_modified_graph_vertex_t *m = &modified_graph_vertex;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m->count && i < OC_GRAPH_MAX_VERTICES; i++) {
        if (m->v[i] == v)
            continue;
        m->v[kept++] = m->v[i] > v ? m->v[i] - 1 : m->v[i];
    }
    m->count = kept;
    return -1;
}

int32_t oc_reset_optics_vertex(oc_graph_t *g, int32_t v)
{
    if (!in_graph(g, v) || g->vertex[v].adjacency)
        return -1;
    oc_graph_vertex_t *x = &g->vertex[v];
    x->id = (uint32_t)-1;
    x->present = 0;
    x->type = OC_VT_UNUSED;
    x->aux = -1;
    x->capacity = 0;
    x->allocated = 0;
    x->rate_class_set = 0;
    return 0;
}

void oc_get_edge_types(oc_graph_t *g, int32_t ignored, int32_t v, uint32_t *forward, uint32_t *reverse)
{
    (void)ignored;
    const int32_t type = in_graph(g, v) ? g->vertex[v].type : OC_VT_UNUSED;
    if (forward)
        *forward = type == OC_VT_LINE ? 4 : type == OC_VT_CLIENT ? 0 : 2;
    if (reverse)
        *reverse = type == OC_VT_CLIENT ? 2 : 1;
}

void oc_exists_edge(oc_graph_t *g, int32_t from, int32_t to, int32_t *found)
{
    int32_t f = 0;
    if (in_graph(g, from))
        for (const oc_graph_edge_t *e = g->vertex[from].adjacency; e && !f; e = e->next)
            f = e->target == to && (e->kind == 0 || e->kind == 2);
    if (found)
        *found = f;
}

int32_t oc_add_edge(oc_graph_t *g, int32_t from, int32_t to)
{
    if (from == to || !in_graph(g, from) || !in_graph(g, to))
        return -1;
    int32_t found = 0;
    oc_exists_edge(g, from, to, &found);
    if (found) {
        oc_graph_vertex_list_t *l = (oc_graph_vertex_list_t *)calloc(1, sizeof *l);
        if (l) {
            l->v[0] = from;
            l->v[1] = to;
            l->count = 2;
            oc_graph_loop_report(nullptr, l);
            free(l);
        }
        return -13;
    }
    uint32_t fwd = 0, rev = 0;
    oc_get_edge_types(g, 0, to, &fwd, &rev);
    // Both ends are listed first: the list is where the edges are found,
    // even those of a pair left half made.
    oc_check_add_modified_graph_vertex(from, 1);
    oc_check_add_modified_graph_vertex(to, 1);
    if (!append_edge(&g->vertex[from], to, fwd) || !append_edge(&g->vertex[to], from, rev))
        return -1;
    return 0;
}

int32_t oc_delete_edge(oc_graph_t *g, int32_t from, int32_t to)
{
    if (from == to || !in_graph(g, from) || !in_graph(g, to))
        return -1;
    uint32_t fwd = 0, rev = 0;
    oc_get_edge_types(g, 0, to, &fwd, &rev);
    remove_edge(&g->vertex[from], to, fwd, 5, 3);
    remove_edge(&g->vertex[to], from, rev, 2, 3);
    oc_check_add_modified_graph_vertex(from, 1);
    oc_check_add_modified_graph_vertex(to, 1);
    return 0;
}

int32_t oc_no_of_line_dir_edges(oc_graph_t *g, int32_t v)
{
    int32_t n = 0;
    if (in_graph(g, v))
        for (const oc_graph_edge_t *e = g->vertex[v].adjacency; e; e = e->next)
            n += e->kind == 2 || e->kind == 4;
    return n;
}

uint32_t oc_graph_vertices_with_edges(const oc_graph_t *g, int32_t *out)
{
    uint32_t n = 0;
    if (!g)
        return 0;
    // Every edge's two ends enter the modified list, which follows the
    // renumbering of a removal; a full list may have missed one, and the
    // graph is read whole. A scan of every vertex is most of a request's
    // time otherwise.
    const oc_modified_graph_vertex_t *m = &modified_graph_vertex;
    if (g != user_graph || m->count >= OC_GRAPH_MAX_VERTICES) {
        for (int32_t v = 0; v < g->count; v++)
            if (g->vertex[v].adjacency)
                out[n++] = v;
        return n;
    }
    for (uint32_t i = 0; i < m->count; i++) {
        const int32_t v = m->v[i];
        if (in_graph(g, v) && g->vertex[v].adjacency)
            out[n++] = v;
    }
    std::sort(out, out + n);
    return n;
}

int32_t oc_get_array_index_from_name(oc_graph_t *g, const char *name)
{
    if (!g || !name)
        return -1;
    for (int32_t i = 0; i < g->count; i++)
        if (strcmp(g->vertex[i].name, name) == 0)
            return i;
    return -1;
}

int32_t oc_get_array_index_from_vid(oc_graph_t *g, uint32_t id)
{
    if (!g || id < 1 || id > OC_GRAPH_MAX_LC_INDEX)
        return -1;
    return g->lc_index[id];
}

int32_t oc_get_array_index_from_opticsport_name(const char *name)
{
    int card, port;
    if (!name || !*name || !optics_numbers(name, &card, &port))
        return -1;
    if (card < 0 || card >= OC_GRAPH_LINE_CARDS || port < 0 || port >= OC_GRAPH_PORTS_PER_CARD)
        return -1;
    return card * OC_GRAPH_PORTS_PER_CARD + port;
}

int32_t oc_get_port_num_from_opticsport_name(const char *name)
{
    int card, port;
    if (!optics_numbers(name, &card, &port) || card >= OC_GRAPH_LINE_CARDS || port >= OC_GRAPH_PORTS_PER_CARD)
        return -1;
    return port;
}

// Frees every edge and keeps the block for the next graph; user_graph is
// cleared, and with it the list of its modified vertices, which names them
// by position: the next graph's validation covers its own changes only.
void oc_graph_free(void)
{
    if (!user_graph)
        return;
    int32_t with_edges[OC_GRAPH_MAX_VERTICES];
    const uint32_t n = oc_graph_vertices_with_edges(user_graph, with_edges);
    for (uint32_t i = 0; i < n; i++)
        free_edges(&user_graph->vertex[with_edges[i]]);
    free(spare_graph);
    spare_graph = user_graph;
    user_graph = nullptr;
    modified_graph_vertex.count = 0;
    modified_graph_vertex.deleted_lc_mask = 0;
}

}  // extern "C"
