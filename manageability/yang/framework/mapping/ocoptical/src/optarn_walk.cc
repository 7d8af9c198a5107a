// The traversal stack, the line-card propagation from the ports (which
// finds channels linking two line cards) and the loop check along
// line-direction edges.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "optarn.h"

namespace {

struct Entry {
    void *bytes;
    uint32_t size;
    Entry *below;
};


struct PairEntry {
    int32_t v;
    int32_t depth;
};

// Propagation walk from s over every edge; visit answers false to stop.
template <typename Visit> bool walk_all_edges(oc_graph_t *g, int32_t s, Visit visit)
{
    oc_stack_t *st = nullptr;
    if (oc_stack_init(0, &st) != 0)
        return true;
    std::vector<char> seen(OC_GRAPH_MAX_VERTICES, 0);
    // A push without memory loses that neighbour; the walk goes on.
    (void)oc_stack_push(st, &s, sizeof s);
    bool done = true;
    for (;;) {
        uint32_t empty = 1;
        (void)oc_stack_is_empty(st, &empty);  // fails only without a stack
        if (empty)
            break;
        void *b = nullptr;
        uint32_t n = 0;
        if (oc_stack_pop(st, &b, &n) != 0)
            break;
        int32_t v;
        memcpy(&v, b, sizeof v);
        free(b);
        if (v < 0 || v >= g->count || seen[v])
            continue;
        seen[v] = 1;
        if (!visit(v)) {
            done = false;
            break;
        }
        for (const oc_graph_edge_t *e = g->vertex[v].adjacency; e; e = e->next)
            // A push without memory loses that neighbour; the walk goes on.
            (void)oc_stack_push(st, &e->target, sizeof e->target);
    }
    (void)oc_stack_shutdown(st);  // fails only without a stack
    return done;
}

}  // namespace

struct oc_stack {
    uint32_t tag;
    uint32_t count;
    Entry *top;
};

extern "C" {

int32_t oc_stack_init(uint32_t tag, oc_stack_t **out)
{
    if (!out)
        return -1;
    oc_stack_t *s = (oc_stack_t *)calloc(1, sizeof *s);
    if (!s)
        return -1;
    s->tag = tag;
    *out = s;
    return 0;
}

int32_t oc_stack_push(oc_stack_t *s, const void *bytes, uint32_t size)
{
    if (!s || !bytes)
        return -1;
    Entry *e = (Entry *)malloc(sizeof *e);
    void *copy = malloc(size ? size : 1);
    if (!e || !copy) {
        free(e);
        free(copy);
        return -1;
    }
    memcpy(copy, bytes, size);
    e->bytes = copy;
    e->size = size;
    e->below = s->top;
    s->top = e;
    s->count++;
    return 0;
}

int32_t oc_stack_pop(oc_stack_t *s, void **bytes, uint32_t *size)
{
    if (!s || !bytes || !size || !s->top)
        return -1;
    Entry *e = s->top;
    s->top = e->below;
    s->count--;
    *bytes = e->bytes;
    *size = e->size;
    free(e);
    return 0;
}

int32_t stack_peek(oc_stack_t *s, void **bytes, uint32_t *size)
{
    if (!s || !bytes || !size || !s->top)
        return -1;
    *bytes = s->top->bytes;
    *size = s->top->size;
    return 0;
}

int32_t oc_stack_is_empty(oc_stack_t *s, uint32_t *flag)
{
    if (!s || !flag)
        return -1;
    *flag = s->top ? 0 : 1;
    return 0;
}

int32_t oc_stack_shutdown(oc_stack_t *s)
{
    if (!s)
        return -1;
    while (Entry *e = s->top) {
        s->top = e->below;
        free(e->bytes);
        free(e);
    }
    free(s);
    return 0;
}

int32_t oc_apply_partition(oc_graph_t *g, int32_t s, int32_t line_card, char *msg)
{
    bool crossed = false;
    walk_all_edges(g, s, [&](int32_t v) {
        oc_graph_vertex_t *x = &g->vertex[v];
        if (x->line_card != -1 && x->line_card != line_card) {
            if (msg)
                snprintf(msg, 1024, "Inconsistent configuration. Cross link between LC %d and %d detected.",
                         (int)x->line_card, (int)line_card);
            crossed = true;
            return false;
        }
        x->line_card = line_card;
        return true;
    });
    return crossed ? 3 : 4;
}

void oc_revert_partition(oc_graph_t *g)
{
    for (int32_t v = OC_GRAPH_PORTS; g && v < OC_GRAPH_MAX_VERTICES; v++)
        g->vertex[v].line_card = -1;
}

int32_t oc_partition_graph(oc_graph_t *g, int32_t *line_card, char *msg)
{
    if (line_card)
        *line_card = -1;
    for (int32_t p = 0; g && p < OC_GRAPH_PORTS; p++) {
        if (oc_apply_partition(g, p, g->vertex[p].line_card, msg) == 3) {
            if (line_card)
                *line_card = g->vertex[p].line_card;
            oc_revert_partition(g);
            return -1;
        }
    }
    return 0;
}

int32_t oc_graph_init_lc_index(int32_t s)
{
    oc_graph_t *g = user_graph;
    if (g && s >= 0 && s < g->count)
        walk_all_edges(g, s, [&](int32_t v) {
            if (v >= OC_GRAPH_PORTS)
                g->vertex[v].line_card = -1;
            return true;
        });
    return 0;
}

int32_t oc_check_graph_loop(oc_graph_vertex_list_t *out)
{
    oc_graph_t *g = user_graph;
    if (!g)
        return 0;
    std::vector<char> mark(OC_GRAPH_MAX_VERTICES, 0);
    // The ports in order, those with edges only: most have none.
    std::vector<int32_t> with_edges(OC_GRAPH_MAX_VERTICES);
    const uint32_t n = oc_graph_vertices_with_edges(g, with_edges.data());
    for (uint32_t k = 0; k < n && with_edges[k] < OC_GRAPH_PORTS; k++) {
        const int32_t p = with_edges[k];
        if (oc_no_of_line_dir_edges(g, p) == 0)
            continue;
        int32_t path[10];
        int32_t len = 0;
        std::fill(mark.begin(), mark.end(), 0);
        oc_stack_t *st = nullptr;
        if (oc_stack_init(0, &st) != 0)
            continue;
        PairEntry start{p, 0};
        // A push without memory loses that neighbour; the walk goes on.
        (void)oc_stack_push(st, &start, sizeof start);
        for (;;) {
            void *b = nullptr;
            uint32_t n = 0;
            if (oc_stack_pop(st, &b, &n) != 0)
                break;
            PairEntry pe;
            memcpy(&pe, b, sizeof pe);
            free(b);
            while (len > pe.depth)
                mark[path[--len]] = 0;
            if (pe.v < 0 || pe.v >= g->count)
                continue;
            if (mark[pe.v]) {
                if (out) {
                    for (int32_t i = 0; i < pe.depth; i++)
                        out->v[i] = path[i];
                    out->count = (uint32_t)pe.depth;
                }
                (void)oc_stack_shutdown(st);  // fails only without a stack
                return -12;
            }
            mark[pe.v] = 1;
            path[pe.depth] = pe.v;
            len = pe.depth + 1;
            if (pe.depth < 9)
                for (const oc_graph_edge_t *e = g->vertex[pe.v].adjacency; e; e = e->next)
                    if (oc_line_dir(e->kind)) {
                        PairEntry next{e->target, pe.depth + 1};
                        // A push without memory loses that neighbour; the walk goes on.
                        (void)oc_stack_push(st, &next, sizeof next);
                    }
        }
        (void)oc_stack_shutdown(st);  // fails only without a stack
    }
    return 0;
}

}  // extern "C"
