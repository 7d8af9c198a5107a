// Detached subtree copies and the infrastructure queue (yfw_lib_ext.h).
#include <string.h>

#include "yfw_internal.h"
#include "yfw_lib_ext.h"

namespace {

// Deep-copies a datatree through a caller's allocator, releases such a tree through the matching
// free function, and keeps a linked FIFO queue. The copy zeroes each node before filling it, so a
// copy that fails half-way can go to the same free routine. The queue allocates nothing: its links
// live inside the elements.
bool copy_text(char **to, const char *from, yfw_alloc_fn alloc)
{
    *to = nullptr;
    if (!from)
        return true;
    size_t n = strlen(from);
    *to = static_cast<char *>(alloc(n + 1, "yfw datatree copy"));
    if (!*to)
        return false;
    memcpy(*to, from, n + 1);
    return true;
}

bool copy_node(ondel_yfw_datatree *dst, const ondel_yfw_datatree *src, ondel_yfw_datatree *parent,
               yfw_alloc_fn alloc, int depth)
{
    memset(dst, 0, sizeof *dst);
    dst->op = src->op;
    dst->map_status = src->map_status;
    dst->presence = src->presence;
    dst->is_key = src->is_key;
    dst->node_marker = src->node_marker;
    dst->flags = src->flags;
    dst->flags2 = src->flags2;
    // Children point back at dst itself, so a copied node must not be moved afterwards without
    // mending their parent pointers.
    dst->parent = parent;
    if (!copy_text(&dst->tag, src->tag, alloc) || !copy_text(&dst->value, src->value, alloc) ||
        !copy_text(&dst->ns, src->ns, alloc) || !copy_text(&dst->value_ns, src->value_ns, alloc))
        return false;
    // Trees deeper than the framework builds are not copied below that.
    if (!src->children || src->child_count == 0 || depth >= 64) {
        // The flag came over from the source; it is cleared because this copy has no child array.
        // Nodes at depth 64 end up here too, and the copy still succeeds.
        dst->flags = (uint8_t)(dst->flags & ~YFW_NODE_CHILDREN);
        return true;
    }
    dst->children = static_cast<ondel_yfw_datatree *>(alloc(sizeof(ondel_yfw_datatree) * src->child_count,
                                                            "yfw datatree copy"));
    if (!dst->children)
        return false;
    // Zeroed before child_count is set: if child 2 of 5 fails, the free routine finds null
    // pointers in children 3 and 4.
    memset(dst->children, 0, sizeof(ondel_yfw_datatree) * src->child_count);
    dst->child_count = src->child_count;
    dst->child_cap = src->child_count;
    for (uint32_t i = 0; i < src->child_count; i++)
        if (!copy_node(&dst->children[i], &src->children[i], dst, alloc, depth + 1))
            return false;
    return true;
}

}  // namespace

// Whatever dst held is overwritten without being freed. On an allocation failure dst ends up all
// zero.
extern "C" zumet ondel_yfw_datatree_duplicate(ondel_yfw_datatree *dst, const ondel_yfw_datatree *src,
                                              yfw_alloc_fn alloc, yfw_free_fn free_fn)
{
    if (!dst || !src || !alloc)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (copy_node(dst, src, nullptr, alloc, 0))
        return 0;
    if (free_fn)
        ondel_yfw_datatree_free_ext(dst, free_fn);
    memset(dst, 0, sizeof *dst);
    return YFW_MAP_ERR_NO_CHILDREN;
}

// Frees what the node owns, not the node, which may be an array element or the caller's storage.
// free_fn must accept null, since absent texts are passed to it as well.
extern "C" void ondel_yfw_datatree_free_ext(ondel_yfw_datatree *node, yfw_free_fn free_fn)
{
    if (!node || !free_fn)
        return;
    // Raised once per node, before its memory goes, so walks drop what they remember by address.
    yfw_tree_frees.fetch_add(1, std::memory_order_relaxed);
    if (node->children) {
        for (uint32_t i = 0; i < node->child_count; i++)
            ondel_yfw_datatree_free_ext(&node->children[i], free_fn);
        // The array goes last because the children just visited live in it.
        free_fn(node->children);
    }
    free_fn(node->tag);
    free_fn(node->value);
    free_fn(node->ns);
    free_fn(node->value_ns);
    node->children = nullptr;
    node->child_count = 0;
    node->tag = node->value = node->ns = node->value_ns = nullptr;
}

extern "C" void queue_init(queue_head_t *q)
{
    if (q)
        memset(q, 0, sizeof *q);
}

// elem must begin with a queue_elem_t and be in no queue, because its next link is overwritten. No
// lock is taken.
extern "C" void queue_enqueue(queue_head_t *q, void *elem)
{
    if (!q || !elem)
        return;
    auto *e = static_cast<queue_elem_t *>(elem);
    e->next = nullptr;
    if (q->tail)
        q->tail->next = e;
    else
        q->head = e;
    q->tail = e;
    q->count++;
}

extern "C" void *queue_dequeue(queue_head_t *q)
{
    if (!q || !q->head)
        return nullptr;
    queue_elem_t *e = q->head;
    q->head = e->next;
    // A stale tail would make the next enqueue link behind the removed element and leave head
    // null.
    if (!q->head)
        q->tail = nullptr;
    q->count--;
    e->next = nullptr;
    return e;
}

// A null elem starts at the head. Fetch the successor before dequeuing an element, as dequeuing
// clears its link.
extern "C" void *queue_get_next(queue_head_t *q, void *elem)
{
    if (!q)
        return nullptr;
    return elem ? static_cast<queue_elem_t *>(elem)->next : q->head;
}
