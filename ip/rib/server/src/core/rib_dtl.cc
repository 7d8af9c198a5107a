// Change-queue wrappers and their integrity checks.
#include "rib_dtl.h"

#include <atomic>

#include "rib_msgcat.h"

namespace {
// Chooses, for each _1 wrapper, between a plain queue operation and one with both walks of
// check_before and check_after around it. The load is relaxed because the flag guards no other
// data: a thread that sees a change late only runs or skips one round of checks.
std::atomic<bool> g_validate{false};

// The list operations under the wrappers; 0 on success.
int dtl_queue_requeue(rib_dtl_queue_t *q, rib_dtl_link_t *l)
{
    // A queued link is refused before anything is written, since its next and prev still hold its
    // present queue together. The queued bit is left to the wrapper, which sets it after success.
    if (rib_dtl_is_queued(l))
        return -1;
    l->prev = nullptr;
    l->next = q->head;
    if (q->head)
        q->head->prev = l;
    else
        q->tail = l;
    q->head = l;
    q->count++;
    return 0;
}

int dtl_queue_enqueue(rib_dtl_queue_t *q, rib_dtl_link_t *l)
{
    // The same refusal as at the head; on an empty queue tail is null, so the link becomes both
    // head and tail.
    if (rib_dtl_is_queued(l))
        return -1;
    l->next = nullptr;
    l->prev = q->tail;
    if (q->tail)
        q->tail->next = l;
    else
        q->head = l;
    q->tail = l;
    q->count++;
    return 0;
}

int dtl_queue_insqueue(rib_dtl_queue_t *q, rib_dtl_link_t *l, rib_dtl_link_t *item)
{
    // The bit on item proves only that it is on some queue. The caller must pass the queue that
    // holds it, because q's count and perhaps its tail change here.
    if (rib_dtl_is_queued(l) || !rib_dtl_is_queued(item))
        return -1;
    l->prev = item;
    l->next = item->next;
    if (item->next)
        item->next->prev = l;
    else
        q->tail = l;
    item->next = l;
    q->count++;
    return 0;
}

int dtl_queue_unqueue(rib_dtl_queue_t *q, rib_dtl_link_t *l)
{
    // Only an empty queue is refused; that the link is queued at all is tested by
    // rib_server_dtl_remove_middle.
    if (q->count == 0)
        return -1;
    // A missing neighbour means the link stood at that end, so head or tail moves instead.
    // Removing the sole link leaves both null.
    if (l->prev)
        l->prev->next = l->next;
    else
        q->head = l->next;
    if (l->next)
        l->next->prev = l->prev;
    else
        q->tail = l->prev;
    l->next = l->prev = nullptr;
    q->count--;
    return 0;
}

void check_before(const rib_dtl_queue_t *tl_q)
{
    // Each walk stops one step past the recorded count, so a loop in the links still ends: with
    // count 3 it stops at 4 and the comparison fails.
    uint32_t h_count = 0, t_count = 0;
    for (rib_dtl_link_t *l = tl_q->head; l && h_count <= tl_q->count; l = l->next)
        h_count++;
    for (rib_dtl_link_t *l = tl_q->tail; l && t_count <= tl_q->count; l = l->prev)
        t_count++;
    RIB_ASSERT_MSG(tl_q->count == h_count && tl_q->count == t_count, "tl_q->tl_count == h_count && tl_q->tl_count == t_count");
}

void check_after(const rib_dtl_queue_t *tl_q, const rib_dtl_link_t *link, uint32_t count, int add)
{
    // The caller worked this count out before the operation, so a change that touched the links
    // but not the counter, or the reverse, shows up here.
    RIB_ASSERT_MSG(count == tl_q->count, "count == tl_q->tl_count");
    uint32_t h_count = 0;
    int found = 0;
    for (rib_dtl_link_t *l = tl_q->head; l && h_count <= tl_q->count; l = l->next) {
        h_count++;
        if (l == link)
            found = 1;
    }
    // add is 1 after an insert and 0 after a removal, so it can be compared directly with found.
    // The backward walk repeats the test because a link may be reachable through next and not
    // through prev.
    RIB_ASSERT_MSG(add == found, "add == found");
    RIB_ASSERT_MSG(tl_q->count == h_count, "tl_q->tl_count == h_count");
    uint32_t t_count = 0;
    found = 0;
    for (rib_dtl_link_t *l = tl_q->tail; l && t_count <= tl_q->count; l = l->prev) {
        t_count++;
        if (l == link)
            found = 1;
    }
    RIB_ASSERT_MSG(add == found, "add == found");
    RIB_ASSERT_MSG(tl_q->count == t_count, "tl_q->tl_count == t_count");
}
}  // namespace

void rib_dtl_validation_set(bool on) { g_validate.store(on, std::memory_order_relaxed); }
bool rib_dtl_validation_on() { return g_validate.load(std::memory_order_relaxed); }

void rib_server_dtl_queue_init(rib_dtl_queue_t *q)
{
    q->head = q->tail = nullptr;
    q->count = 0;
}

void rib_server_dtl_insert_head(rib_dtl_queue_t *q, rib_dtl_link_t *l)
{
    int retcode = dtl_queue_requeue(q, l);
    RIB_ASSERT_MSG(!retcode, "retcode");
    // Set last, because the insert refuses a link that already carries the bit.
    l->type |= RIB_DTL_QUEUED;
}

void rib_server_dtl_insert_tail(rib_dtl_queue_t *q, rib_dtl_link_t *l)
{
    int retcode = dtl_queue_enqueue(q, l);
    RIB_ASSERT_MSG(!retcode, "retcode");
    l->type |= RIB_DTL_QUEUED;
}

void rib_server_dtl_insert_after_item(rib_dtl_queue_t *q, rib_dtl_link_t *l, rib_dtl_link_t *item)
{
    int retcode = dtl_queue_insqueue(q, l, item);
    RIB_ASSERT_MSG(!retcode, "retcode");
    l->type |= RIB_DTL_QUEUED;
}

void rib_server_dtl_remove_middle(rib_dtl_queue_t *q, rib_dtl_link_t *l)
{
    // Makes a second removal of the same link a no-op.
    if (!rib_dtl_is_queued(l))
        return;
    int retcode = dtl_queue_unqueue(q, l);
    RIB_ASSERT_MSG(!retcode, "retcode");
    // Only bit 0 is cleared; the kind above it survives, so the link can be queued again without
    // setting it anew.
    l->type &= (uint16_t)~RIB_DTL_QUEUED;
}

void rib_server_dtl_insert_head_1(rib_dtl_queue_t *q, rib_dtl_link_t *l)
{
    if (!rib_dtl_validation_on())
        return rib_server_dtl_insert_head(q, l);
    check_before(q);
    uint32_t expect = q->count + 1;
    rib_server_dtl_insert_head(q, l);
    check_after(q, l, expect, 1);
}

void rib_server_dtl_insert_tail_1(rib_dtl_queue_t *q, rib_dtl_link_t *l)
{
    if (!rib_dtl_validation_on())
        return rib_server_dtl_insert_tail(q, l);
    check_before(q);
    uint32_t expect = q->count + 1;
    rib_server_dtl_insert_tail(q, l);
    check_after(q, l, expect, 1);
}

void rib_server_dtl_insert_after_item_1(rib_dtl_queue_t *q, rib_dtl_link_t *l, rib_dtl_link_t *item)
{
    if (!rib_dtl_validation_on())
        return rib_server_dtl_insert_after_item(q, l, item);
    check_before(q);
    uint32_t expect = q->count + 1;
    rib_server_dtl_insert_after_item(q, l, item);
    check_after(q, l, expect, 1);
}

void rib_server_dtl_remove_middle_1(rib_dtl_queue_t *q, rib_dtl_link_t *l)
{
    if (!rib_dtl_validation_on())
        return rib_server_dtl_remove_middle(q, l);
    check_before(q);
    // Leaves before the expected count is formed: the plain removal would do nothing here, and the
    // count less one would not match.
    if (!rib_dtl_is_queued(l))
        return;
    uint32_t expect = q->count - 1;
    rib_server_dtl_remove_middle(q, l);
    check_after(q, l, expect, 0);
}
