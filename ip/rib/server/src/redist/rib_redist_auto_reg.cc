// Automatic protocol registration of "subscriber" instances.
#include "rib_redist_auto_reg.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>

#include "chunk.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_server_redist.h"

static_assert(RIB_PROTO_FLAG_WITHDRAWN == RIB_PROTO_UPDATE_DELETE << RIB_PROTO_UPDATE_SHIFT,
              "a withdrawn protocol is one queued as deleted");

namespace {
constexpr zumet k_auto_not_registered = 0x42D28C00u;

rib_client_redist_table_t *auto_reg_table_of(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_client_redist_table_t *>(reinterpret_cast<uint8_t *>(l) -
                                                         offsetof(rib_client_redist_table_t, auto_reg_marker));
}

rib_proto_t *auto_reg_proto_of(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_proto_t *>(reinterpret_cast<uint8_t *>(l) - offsetof(rib_proto_t, link));
}

chunk_t *g_proto_instance_pool;
chunk_t *g_auto_reg_pool;
std::once_flag g_pools_once;

void auto_reg_pools()
{
    std::call_once(g_pools_once, [] {
        g_proto_instance_pool = rib_db_proto_instance_chunk_create();
        g_auto_reg_pool = rib_db_auto_proto_reg_chunk_create();
    });
}

rib_redist_auto_reg_list_t *auto_reg_list_new(rib_client_id_t id, uint32_t tableid)
{
    auto_reg_pools();
    auto *l = g_auto_reg_pool ? static_cast<rib_redist_auto_reg_list_t *>(chunk_malloc(g_auto_reg_pool)) : nullptr;
    if (!l)
        return nullptr;
    l->client_id = id;
    l->tableid = tableid;
    l->items_tail = &l->items;
    return l;
}

bool auto_reg_item_add(rib_redist_auto_reg_list_t *l, uint32_t type, uint32_t flag, const char *inst)
{
    auto *it = g_proto_instance_pool
                   ? static_cast<rib_redist_auto_reg_item_t *>(chunk_malloc(g_proto_instance_pool))
                   : nullptr;
    if (!it)
        return false;
    it->type = type;
    it->flag = flag;
    snprintf(it->inst, sizeof it->inst, "%s", inst);
    *l->items_tail = it;
    l->items_tail = &it->next;
    l->count++;
    return true;
}

void auto_reg_list_free(rib_redist_auto_reg_list_t *l)
{
    while (l->items) {
        rib_redist_auto_reg_item_t *it = l->items;
        l->items = it->next;
        chunk_free(g_proto_instance_pool, it);
    }
    chunk_free(g_auto_reg_pool, l);
}

void auto_reg_pending_append(rib_client_t *c, rib_redist_auto_reg_list_t *l)
{
    rib_redist_auto_reg_list_t **pp = &c->auto_reg_pending;
    while (*pp)
        pp = &(*pp)->next;
    *pp = l;
}

const char *auto_reg_type_name(uint32_t type) { return type == RIB_PROTO_TYPE_SUBSCRIBER ? "subscriber" : ""; }
}  // namespace

chunk_t *rib_db_proto_instance_chunk_create()
{
    constexpr uint32_t size = 64;
    static_assert(sizeof(rib_redist_auto_reg_item_t) <= size, "Proto Instance Info element");
    return chunk_create("Proto Instance Info", size, chunk_compute_max(4096 / size, 0, size, 0), 0, 0, nullptr);
}

chunk_t *rib_db_auto_proto_reg_chunk_create()
{
    constexpr uint32_t size = 40;
    static_assert(sizeof(rib_redist_auto_reg_list_t) <= size, "Augo Proto Reg List element");
    return chunk_create("Augo Proto Reg List", size, chunk_compute_max(4096 / size, 0, size, 0), 0, 0, nullptr);
}

void rib_redist_auto_reg_lists_free(rib_redist_auto_reg_list_t *l)
{
    while (l) {
        rib_redist_auto_reg_list_t *next = l->next;
        auto_reg_list_free(l);
        l = next;
    }
}

zumet rib_redist_auto_proto_reg_record(rib_db_t *db, rib_client_redist_table_t *t, int enabling)
{
    if (!(t->flags & RIB_CLIENT_REDIST_TBL_AUTO_PROTO_REG))
        return 0;
    rib_redist_auto_reg_list_t *list = auto_reg_list_new(t->client->client_id, t->tableid);
    if (!list)
        return RIB_ERR_NOMEM;
    rib_dtl_link_t *m = &t->auto_reg_marker;
    for (rib_dtl_link_t *l = rib_dtl_is_queued(m) ? m->next : nullptr; l; l = l->next) {
        if (rib_dtl_kind(l) != RIB_DTL_PROTOID)
            continue;
        rib_proto_t *p = auto_reg_proto_of(l);
        if (p->type != RIB_PROTO_TYPE_SUBSCRIBER || !p->instance[0])
            continue;
        uint32_t flag = (p->flags & RIB_PROTO_FLAG_WITHDRAWN) ? 0 : 1;
        if (enabling && !flag)
            continue;
        rib_debug_line(RIB_DEBUG_REDIST, "%s: record Auto %sReg, TableID 0x%x, ClientID %d, Proto '%s' inst '%s'\n",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), flag ? "  " : "un", t->tableid,
                       t->client->client_id, p->name, p->instance);
        if (!auto_reg_item_add(list, p->type, flag, p->instance)) {
            auto_reg_list_free(list);
            return RIB_ERR_NOMEM;
        }
    }
    if (rib_dtl_is_queued(m))
        rib_server_dtl_remove_middle(&db->protoidq, m);
    rib_server_dtl_insert_tail(&db->protoidq, m);
    rib_client_tinfo_set_auto_proto_reg_insync(t);
    if (list->count)
        auto_reg_pending_append(t->client, list);
    else
        auto_reg_list_free(list);
    return 0;
}

void rib_redist_table_auto_proto_reg_clear(rib_db_t *db, rib_client_redist_table_t *t)
{
    if (!(t->flags & RIB_CLIENT_REDIST_TBL_AUTO_PROTO_REG))
        return;
    rib_client_tinfo_set_auto_proto_reg_insync(t);
    t->flags &= ~RIB_CLIENT_REDIST_TBL_AUTO_PROTO_REG;
    if (db && rib_dtl_is_queued(&t->auto_reg_marker))
        rib_server_dtl_remove_middle(&db->protoidq, &t->auto_reg_marker);
}

zumet rib_redist_table_register_auto_proto_reg(rib_client_id_t id, uint32_t tableid, int enable, uint16_t protoid)
{
    rib_client_t *c;
    if (rib_client_lookup(id, 1, &c, "rib_redist_table_register_auto_proto_reg") != 0)
        return k_auto_not_registered;
    if (!c->redist) {
        rib_client_release(c, "rib_redist_table_register_auto_proto_reg");
        return k_auto_not_registered;
    }
    rib_db_t *db;
    zumet st = rib_db_lookup(tableid, &db, 1, "rib_redist_table_register_auto_proto_reg");
    if (st != 0) {
        rib_client_release(c, "rib_redist_table_register_auto_proto_reg");
        return st;
    }
    db->auto_reg_protoid = protoid;
    rib_pthread_mutex_lock(c->mutex, "rib_redist_table_register_auto_proto_reg");
    rib_client_redist_table_t *t = c->redist ? rib_redist_tinfo_find(c->redist, tableid) : nullptr;
    if (!t) {
        st = k_auto_not_registered;
    } else if (enable) {
        t->flags |= RIB_CLIENT_REDIST_TBL_AUTO_PROTO_REG;
        t->auto_reg_protoid = protoid;
        if (rib_dtl_is_queued(&t->auto_reg_marker))
            rib_server_dtl_remove_middle(&db->protoidq, &t->auto_reg_marker);
        rib_server_dtl_insert_head(&db->protoidq, &t->auto_reg_marker);
        st = rib_redist_auto_proto_reg_record(db, t, 1);
    } else {
        if (t->protos) {
            rib_redist_auto_reg_list_t *list = auto_reg_list_new(id, tableid);
            if (!list)
                st = RIB_ERR_NOMEM;
            for (auto *p = t->protos; list && p; p = p->next) {
                rib_proto_t *proto;
                if (p->flags != RIB_REDIST_OPT_SUBSCRIBER || rib_proto_lookup(&db->protos, p->protoid, &proto) != 0)
                    continue;
                rib_debug_line(RIB_DEBUG_REDIST,
                               "%s: record withdraw Auto Reg, TableID 0x%x, ClientID %d, Proto '%s' inst '%s'\n",
                               rib_debug_pre(RIB_DEBUG_REDIST, nullptr), tableid, id, proto->name, proto->instance);
                if (!auto_reg_item_add(list, proto->type, 0, proto->instance)) {
                    auto_reg_list_free(list);
                    list = nullptr;
                    st = RIB_ERR_NOMEM;
                }
            }
            if (list && list->count)
                auto_reg_pending_append(c, list);
            else if (list)
                auto_reg_list_free(list);
        }
        rib_redist_table_auto_proto_reg_clear(db, t);
    }
    rib_redist_auto_reg_list_t *pending = c->auto_reg_pending;
    c->auto_reg_pending = nullptr;
    rib_pthread_mutex_unlock(c->mutex, "rib_redist_table_register_auto_proto_reg");
    rib_db_release(db, "rib_redist_table_register_auto_proto_reg");
    rib_client_release(c, "rib_redist_table_register_auto_proto_reg");
    rib_redist_auto_proto_reg_process(id, pending);
    return st;
}

void rib_redist_auto_proto_reg_process(rib_client_id_t id, rib_redist_auto_reg_list_t *pending)
{
    const char *pre = rib_debug_pre(RIB_DEBUG_REDIST, nullptr);
    while (pending) {
        rib_redist_auto_reg_list_t *l = pending;
        pending = l->next;
        size_t n = 0;
        for (rib_redist_auto_reg_item_t *it = l->items; it; it = it->next) {
            zumet st = 0;
            const char *name = auto_reg_type_name(it->type);
            if (it->flag)
                rib_redist_register(l->client_id, l->tableid, name, it->inst, RIB_UPD_ROUTE2, 0xFFFF, 0,
                                    RIB_REDIST_OPT_SUBSCRIBER, 0, &st);
            else
                rib_redist_unregister(l->client_id, l->tableid, name, it->inst, 0, &st);
            rib_debug_line(RIB_DEBUG_REDIST,
                           "%s: process [%zu/%u] Auto %sReg, TableID 0x%x, ClientID %d, Proto '%s' inst '%s': %s\n",
                           pre, ++n, l->count, it->flag ? "  " : "un", l->tableid, l->client_id, name, it->inst,
                           zumet_strerror(st));
        }
        rib_debug_line(RIB_DEBUG_REDIST, "%s: Process [%zu/%u] Pending Auto Proto Reg item, ClientID %d %s\n", pre,
                       n, l->count, id, "done");
        auto_reg_list_free(l);
    }
}

void rib_redist_auto_reg_proto_added(rib_db_t *db)
{
    // The automatic registrations whose link lies before a new protocol
    // record it now; the client runs the list at its next fetch.
    for (rib_dtl_link_t *l = db->protoidq.head; l;) {
        rib_dtl_link_t *next = l->next;
        if (rib_dtl_kind(l) == 26) {
            rib_client_redist_table_t *t = auto_reg_table_of(l);
            bool behind = false;
            for (rib_dtl_link_t *p = l->next; p && !behind; p = p->next)
                behind = rib_dtl_kind(p) == RIB_DTL_PROTOID;
            if (behind) {
                rib_client_t *c = t->client;
                rib_pthread_mutex_lock(c->mutex, "rib_redist_auto_reg_proto_added");
                if (rib_redist_auto_proto_reg_record(db, t, 0) == 0 && c->auto_reg_pending)
                    rib_notify_client(c, 1, RIB_DBG_STR_REDIST_LIST);
                rib_pthread_mutex_unlock(c->mutex, "rib_redist_auto_reg_proto_added");
            }
        }
        l = next;
    }
}

uint16_t rib_redist_sync_request(rib_client_id_t id, uint32_t tableid, const char *name, const char *inst,
                                 uint16_t mode, rib_client_id_t parent, int from_parent, uint32_t flags,
                                 zumet *status)
{
    bool auto_reg = strcmp(name, "subscriber") == 0 && !inst[0];
    if (flags & 1) {
        uint16_t pid = rib_redist_register(id, tableid, name, inst, mode, parent, from_parent,
                                           flags & ~RIB_REDIST_OPT_SUBSCRIBER, 0, status);
        if (*status == 0 && auto_reg) {
            zumet st = rib_redist_table_register_auto_proto_reg(id, tableid, 1, pid);
            if (st != 0)
                rib_debug_line(RIB_DEBUG_REDIST, "%s 0x%x Auto proto reg enable for client (%d): %s",
                               rib_debug_pre(RIB_DEBUG_REDIST, nullptr), tableid, id, zumet_strerror(st));
        }
        return pid;
    }
    if (auto_reg)
        rib_redist_table_register_auto_proto_reg(id, tableid, 0, 0);
    return rib_redist_unregister(id, tableid, name, inst, 0, status);
}
