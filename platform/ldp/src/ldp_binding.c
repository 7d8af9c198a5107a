/* The LDP stand-in's choice of local labels. */
#include "ldp_binding.h"

#include <string.h>

void ldp_bindings_init(ldp_bindings *b)
{
    memset(b, 0, sizeof(*b));
    b->next_dynamic = LDP_DYNAMIC_LABEL_MIN;
}

static ldp_binding *find(ldp_bindings *b, uint32_t table, const char *prefix)
{
    if (!prefix)
        return NULL;
    for (size_t i = 0; i < b->count; i++)
        if (b->entry[i].table == table && strcmp(b->entry[i].prefix, prefix) == 0)
            return &b->entry[i];
    return NULL;
}

const ldp_binding *ldp_bindings_find(const ldp_bindings *b, uint32_t table, const char *prefix)
{
    return find((ldp_bindings *)b, table, prefix);
}

static uint32_t take_dynamic(ldp_bindings *b)
{
    /* Labels are not given back: the range outlasts what a test run binds,
     * and when it is spent no label is bound. */
    if (b->next_dynamic > LDP_DYNAMIC_LABEL_MAX)
        return 0;
    return b->next_dynamic++;
}

uint32_t ldp_bindings_update(ldp_bindings *b, uint32_t table, uint16_t owner, const char *prefix,
                             uint32_t route_flags, uint32_t local_label)
{
    if (!prefix || strlen(prefix) >= sizeof(b->entry[0].prefix))
        return 0;
    ldp_binding *e = find(b, table, prefix);
    if (!e) {
        if (b->count >= LDP_BINDINGS_MAX)
            return 0;
        e = &b->entry[b->count++];
        memset(e, 0, sizeof(*e));
        e->table = table;
        strcpy(e->prefix, prefix);
    }
    e->owner = owner;
    bool sr = (route_flags & LDP_RTF_LABEL_SR) && local_label >= LDP_SR_LABEL_MIN && local_label <= LDP_SR_LABEL_MAX;
    if (sr) {
        e->label = local_label;
        e->dynamic = false;
    } else if (!e->dynamic || !e->label) {
        e->label = take_dynamic(b);
        e->dynamic = true;
    }
    if (!e->label) {
        *e = b->entry[--b->count];
        return 0;
    }
    return e->label;
}

bool ldp_bindings_remove(ldp_bindings *b, uint32_t table, const char *prefix)
{
    ldp_binding *e = find(b, table, prefix);
    if (!e)
        return false;
    *e = b->entry[--b->count];
    return true;
}

size_t ldp_bindings_drop_owner(ldp_bindings *b, uint32_t table, uint16_t owner,
                               void (*gone)(const ldp_binding *binding, void *arg), void *arg)
{
    size_t dropped = 0;
    for (size_t i = 0; i < b->count;) {
        ldp_binding *e = &b->entry[i];
        if (e->table != table || e->owner != owner) {
            i++;
            continue;
        }
        if (gone)
            gone(e, arg);
        *e = b->entry[--b->count];
        dropped++;
    }
    return dropped;
}
