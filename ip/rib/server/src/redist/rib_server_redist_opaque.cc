// Opaque data in the update stream: each type the registration reads is
// walked from the client's marker on that type's queue.
#include <string.h>

#include "fib_upd_msg_encode.h"
#include "rib_debug.h"
#include "rib_opaque_db.h"
#include "rib_server_redist.h"
#include "rib_server_update_group.h"
#include "rib_util.h"

namespace {
constexpr zumet k_opaque_no_room = 0x42D29200u;

// Moves the marker to just before stop, or to the tail when stop is null.
void marker_move(rib_dtl_queue_t *q, rib_dtl_link_t *m, rib_dtl_link_t *stop)
{
    rib_server_dtl_remove_middle(q, m);
    if (!stop)
        rib_server_dtl_insert_tail(q, m);
    else if (stop->prev)
        rib_server_dtl_insert_after_item(q, m, stop->prev);
    else
        rib_server_dtl_insert_head(q, m);
}

// A group's opaque as forwarding takes it: type 0 is a route attribute
// keyed by its id, the rest opaque messages. 0 written, -1 the buffer is
// full, 1 passed over (larger than any buffer: waiting would hold every
// later opaque back for ever).
int fib_opaque_message(fib_upd_buf_t *b, const rib_client_t *c, uint32_t tableid, const rib_opaque_head_t *h,
                       bool deleted)
{
    // A head's data goes with it while the head holds any: an explicit
    // delete keeps its data, forwarding gets it; an attribute's delete
    // carries none.
    const bool live = !h->empty && h->cdata;
    const bool attr = h->type == IP_OPAQUE_TYPE_ATTRIBUTE;
    const bool with_data = live && !(attr && deleted);
    const uint8_t *data = with_data ? h->cdata->data : nullptr;
    const uint32_t len = with_data ? h->cdata->data_len : 0;
    if (!fib_upd_msg_encode_opaque_fits_empty(b, h->type, h->key_len, len)) {
        rib_debug_line(RIB_DEBUG_REDIST, "%s opaque type %u, key_len=%u, data_len=%u never fits a FIB buffer: not sent",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), h->type, h->key_len, len);
        return 1;
    }
    int rc;
    if (attr) {
        // The attribute store keys by the id in host order.
        uint32_t id = 0;
        if (h->key_len >= 4)
            memcpy(&id, h->key, 4);
        rc = fib_upd_msg_encode_attribute(b, id, deleted ? FIB_UPD_ATTR_DELETED : 0, data, len);
    } else {
        rc = fib_upd_msg_encode_opaque(b, h->type, deleted ? FIB_UPD_OPAQUE_DELETE : FIB_UPD_OPAQUE_ADD, h->key,
                                       h->key_len, data, len);
    }
    if (rc != 0) {
        rib_debug_line(RIB_DEBUG_REDIST, "%s fib buffer full %s (%d), table 0x%x",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), c->proc_name, c->client_id, tableid);
        return -1;
    }
    if (!live)
        rib_debug_line(RIB_DEBUG_REDIST, "%s Delete opaque for %s (%d), table 0x%x, key_len=%u",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), c->proc_name, c->client_id, tableid, h->key_len);
    else
        rib_debug_line(RIB_DEBUG_REDIST, "%s %s opaque for %s (%d), table 0x%x, key_len=%u, data_len=%u",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), deleted ? "Explicit-Del" : "Add", c->proc_name,
                       c->client_id, tableid, h->key_len, h->cdata->data_len);
    return 0;
}
}  // namespace

uint32_t rib_server_redist_opaques_updates(rib_db_t *db, rib_client_t *c, rib_client_redist_table_t *t, uint8_t **pos,
                                           int64_t *left, bool *frozen, fib_upd_buf_t *fib)
{
    const char *fn = "rib_server_redist_opaques_updates";
    rib_opaque_db_t *odb = &db->opaque_db;
    const bool group = pos == nullptr;
    RIB_ASSERT_MSG(group ? t->update_mode == RIB_UPD_FIB && fib : t->update_mode != RIB_UPD_FIB, "opaque update mode");
    if (frozen)
        *frozen = false;
    // Opaque lock before the client mutex. A read lock is enough to move
    // the marker: both callers hold the table for writing, so no other
    // reader's fetch of this table runs, and every other change to the
    // queues takes this lock for writing.
    rib_pthread_mutex_unlock(c->mutex, fn);
    rib_pthread_rwlock_rdlock(odb->lock, fn);
    rib_pthread_mutex_lock(c->mutex, fn);
    if (group && c->ug && rib_ug_freeze_count(c->ug)) {
        if (frozen)
            *frozen = true;
        rib_pthread_rwlock_unlock(odb->lock, fn);
        return 0;
    }
    uint32_t total = 0;
    uint64_t now = rib_get_timestamp();
    // What the per-type line tells of the buffer: a client's update, or
    // the group's encoder buffer.
    const uint8_t *buffer = group ? fib->mem : *pos;
    const int64_t bytes = group ? (int64_t)fib->size : *left;
    auto left_now = [&] {
        return group ? (int64_t)fib->size - (int64_t)fib_upd_msg_encode_buffer_get_space_used(fib) : *left;
    };
    for (uint32_t type = 0; type < IP_OPAQUE_TYPE_MAX; type++) {
        if (type == IP_OPAQUE_TYPE_LABEL_RANGE || (t->opaque_insync_mask & (1u << type)))
            continue;
        rib_dtl_link_t *m = &t->complete_table.opaque_markers[type];
        rib_dtl_queue_t *q = &odb->changeq[type];
        if (!rib_dtl_is_queued(m)) {
            rib_client_tinfo_set_optype_insync(t, m);
            continue;
        }
        uint32_t packed = 0, passed = 0;
        rib_dtl_link_t *stop = nullptr;
        for (rib_dtl_link_t *l = m->next; l; l = l->next) {
            if (rib_dtl_kind(l) != RIB_DTL_OPAQUE_HEAD || l->index != type)
                continue;
            rib_opaque_head_t *h = rib_opaque_head_of_link(l);
            bool deleted = h->empty || !h->cdata || (h->cdata->flags & RIB_OPAQUE_CD_EXPLICIT_DEL);
            if (!group && (t->opaque_flags & (1u << type))) {
                int64_t before = *left;
                zumet rc = rib_server_redist_pack_opaque(c, t->tableid, h, deleted, *pos, left);
                if (rc == k_opaque_no_room) {
                    stop = l;
                    break;
                }
                if (rc == 0) {
                    *pos += before - *left;
                    packed++;
                    rib_debug_line(RIB_DEBUG_REDIST, "%s %s opaque update. type %d key size %d data size %d",
                                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), deleted ? "delete" : "add", type,
                                   h->key_len, h->cdata && !h->empty ? h->cdata->data_len : 0);
                }
            } else if (group) {
                int rc = fib_opaque_message(fib, c, t->tableid, h, deleted);
                if (rc < 0) {
                    stop = l;
                    break;
                }
                packed += rc == 0;
            }
            rib_client_redist_opaque_hist_add(c->redist, t->tableid, type, h->key, h->key_len, deleted,
                                              h->cdata && !h->empty ? h->cdata->data_len : 0, now);
            rib_debug_line(RIB_DEBUG_REDIST,
                           "%s OPAQUE added to history [type: %u, key: 0x%x, deleted: %u, timestamp: %lu]",
                           rib_debug_pre(RIB_DEBUG_REDIST, nullptr), type, h->key_len ? h->key[0] : 0, deleted,
                           (unsigned long)now);
            passed++;
        }
        total += packed;
        if (passed)
            rib_stats_redist_opaque_update(&t->stats, type, passed);
        if (rib_debug_on(RIB_DEBUG_REDIST)) {
            const int64_t l = left_now();
            rib_debug_line(RIB_DEBUG_REDIST,
                           "%s Packed %d opaque(s), type %d, client %s (%d) [0x%04x::0x%04x], table 0x%x buffer 0x%lx "
                           "bytes %d used %d left %d",
                           rib_debug_pre(RIB_DEBUG_REDIST, nullptr), packed, type, c->proc_name, c->client_id,
                           t->opaque_flags, t->opaque_insync_mask, t->tableid, (unsigned long)(uintptr_t)buffer,
                           (int)bytes, (int)(bytes - l), (int)l);
        }
        if (stop) {
            // Nothing of this type fitted: the marker stays for the next read.
            if (passed)
                marker_move(q, m, stop);
            break;
        }
        marker_move(q, m, nullptr);
        rib_client_tinfo_set_optype_insync(t, m);
        rib_opaque_db_gc_schedule(odb);
    }
    rib_pthread_rwlock_unlock(odb->lock, fn);
    return total;
}
