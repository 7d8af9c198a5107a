// Protocol instance records, their ids, priorities and client markers.
#include "rib_proto.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_msgcat.h"

namespace {
// Keeps protocol instance records in an array whose slot index is the protocol id, with one record
// per name and instance pair. Creation returns the existing id for a known pair; otherwise it
// fills a zeroed record, its queues, timer, priority and flags. Redistribution clients are tracked
// by markers linked into the record's change queue, and their position there tells which entries
// they still have ahead. A record may also name a master protocol id, which can be searched in
// reverse.
const struct {
    const char *name;
    uint8_t prio;
} k_prio[] = {{"local", 3},  {"connected", 4},   {"fr_sfrar", 4}, {"subscriber", 9}, {"static", 9},
              {"isis", 8},   {"ospf", 8},        {"rip", 8},      {"eigrp", 8},      {"rpl", 8},
              {"bgp", 12},   {"dagr", 4},        {"lisp", 1},     {"application", 9}, {"mobile", 9},
              {"vxlan", 1},  {"orrspf", 9},      {"te-client", 9}, {"local-srv6", 3}, {"local-iid", 3}};

// Client markers: kinds 2, 3, 6, 13, 15, 17, 26.
bool is_marker(const rib_dtl_link_t *l)
{
    // Kinds 4 and 11, the converge markers freed in rib_proto_delete, are not in this list, so
    // rib_proto_add_client treats them as pending work.
    switch (rib_dtl_kind(l)) {
    case 2: case 3: case 6: case 13: case 15: case 17: case 26:
        return true;
    default:
        return false;
    }
}
}  // namespace

rib_protoid_td rib_proto_find_index(const rib_array_t *protos, const char *name, const char *instance)
{
    // A null instance and an empty one name the same record.
    const char *inst = instance ? instance : "";
    for (rib_index_td i = rib_array_get_first(protos); i != RIB_INDEX_NONE; i = rib_array_get_next(protos, i)) {
        auto *p = static_cast<rib_proto_t *>(rib_array_get(protos, i));
        if (strcmp(p->name, name) == 0 && strcmp(p->instance, inst) == 0)
            return i;
    }
    return RIB_PROTOID_NONE;
}

void rib_proto_set_priority(rib_proto_t *proto)
{
    // Names are compared whole, not by prefix: "bgp" gets 12, "ospf" 8. An unlisted name is logged
    // and keeps its priority, which is 0 on a new record.
    for (auto &e : k_prio)
        if (strncmp(proto->name, e.name, RIB_PROTO_NAME_LEN) == 0) {
            proto->priority = e.prio;
            return;
        }
    RIB_ERRMSG(generic_error, "Priority for protocol not found", (const char *)proto->name);
}

rib_protoid_td rib_proto_create(rib_array_t *protos, const char *name, const char *instance, rib_tableid_td table)
{
    rib_protoid_td id = rib_proto_find_index(protos, name, instance);
    if (id != RIB_PROTOID_NONE)
        return id;
    auto *p = static_cast<rib_proto_t *>(calloc(1, sizeof(rib_proto_t)));
    if (!p)
        RIB_NOMEM();
    rib_index_td slot;
    // Inserted before it is filled because the slot becomes the protocol id. On failure the bare
    // record is all there is to free, as no timer exists yet.
    if (rib_array_insert(protos, p, &slot) != 0) {
        free(p);
        return RIB_PROTOID_NONE;
    }
    snprintf(p->name, sizeof p->name, "%.40s", name);
    snprintf(p->instance, sizeof p->instance, "%.40s", instance ? instance : "");
    p->type = rib_debug_string_lookup(p->name);
    p->tableid = table;
    p->protoid = slot;
    // Marks the record as having no master, so rib_server_lookup_master_proto, which refuses this
    // value, cannot match it.
    p->master_protoid = RIB_PROTOID_NONE;
    for (rib_dtl_queue_t *q : {&p->changeq, &p->local_labelq, &p->rpfq, &p->srv6_opcodeq, &p->iid_rwq})
        rib_server_dtl_queue_init(q);
    rib_dtl_set_kind(&p->link, RIB_DTL_PROTOID);
    // The timer carries the record's address as its context, so the record must outlive it.
    p->gc_timer = rib_timer_new(RIB_TIMER_PROTO_GC, (uint64_t)(uintptr_t)p);
    rib_proto_set_priority(p);
    // The static flag needs an empty instance, while the local-srv6 flag below is set for any
    // instance.
    if (strcmp(p->name, "static") == 0 && p->instance[0] == '\0')
        p->flags |= RIB_PROTO_FLAG_STATIC;
    if (strcmp(p->name, "local-srv6") == 0)
        p->flags |= RIB_PROTO_FLAG_LOCAL_SRV6;
    return slot;
}

// Frees the record and the converge markers it owns. The array slot is not cleared here, so the
// caller must see that no lookup still reaches the record.
void rib_proto_delete(rib_proto_t *proto)
{
    // Converge and route-convergence markers belong to the queue; nothing
    // else it holds is owned.
    for (rib_dtl_link_t *l = proto->changeq.head, *next; l; l = next) {
        // Read before the entry may be freed.
        next = l->next;
        if (rib_dtl_kind(l) == 4 || rib_dtl_kind(l) == 11) {
            rib_server_dtl_remove_middle(&proto->changeq, l);
            free(l);
        }
    }
    // Goes before the record, which the timer's context points to.
    rib_timer_free(proto->gc_timer);
    free(proto);
}

// Sets *out in both cases; it is null when the id has no record.
uint32_t rib_proto_lookup(const rib_array_t *protos, rib_protoid_td id, rib_proto_t **out)
{
    *out = static_cast<rib_proto_t *>(rib_array_get(protos, id));
    return *out ? 0 : RIB_ERR_PROTO_NOT_FOUND;
}

// For ids that must exist: a missing record stops the process instead of returning an error.
void rib_proto_get(const rib_array_t *protos, rib_protoid_td id, rib_proto_t **out)
{
    rib_proto_lookup(protos, id, out);
    RIB_ASSERT_MSG(*out != nullptr, "*proto != ((void*)0)");
}

// Returns 1 when the new client has something to process. The marker goes in at the head, so
// everything already queued lies after it.
int rib_proto_add_client(rib_proto_t *proto, bool table_converged, rib_dtl_link_t *marker)
{
    rib_server_dtl_insert_head_1(&proto->changeq, marker);
    proto->num_redist_clients++;
    if (table_converged)
        return 1;
    // Other clients' markers are skipped: marker, marker, route gives 1, while a queue of markers
    // alone gives 0.
    for (rib_dtl_link_t *l = marker->next; l; l = l->next)
        if (!is_marker(l))
            return 1;
    return 0;
}

void rib_proto_remove_client(rib_proto_t *proto, rib_dtl_link_t *marker)
{
    // A marker that is not queued leaves the client count alone, so the count follows the markers
    // actually linked.
    if (!rib_dtl_is_queued(marker))
        return;
    rib_server_dtl_remove_middle_1(&proto->changeq, marker);
    if (proto->num_redist_clients)
        proto->num_redist_clients--;
}

void rib_proto_increment_client_count(rib_proto_t *proto) { proto->num_clients++; }

void rib_proto_decrement_client_count(rib_proto_t *proto)
{
    if (proto->num_clients)
        proto->num_clients--;
}

void rib_proto_set_master_protoid(rib_proto_t *proto, const char *name, const char *instance, rib_protoid_td id,
                                  int clear)
{
    // Name and instance must match the record, which catches an id that resolved to a different
    // protocol.
    RIB_ASSERT_MSG(strncmp(proto->name, name, RIB_PROTO_NAME_LEN) == 0 &&
                       strncmp(proto->instance, instance ? instance : "", RIB_PROTO_NAME_LEN) == 0,
                   "0 && \"Mismatch in proto_id\"");
    // A non-zero clear drops the link and ignores id.
    proto->master_protoid = clear ? RIB_PROTOID_NONE : id;
}

// Searches in reverse: the result is the first record that names master as its master, not the
// master's own record, or null when there is none.
rib_proto_t *rib_server_lookup_master_proto(const rib_array_t *protos, rib_protoid_td master)
{
    RIB_ASSERT_MSG(master != RIB_PROTOID_NONE, "0 && \"Mirrored protoid is invalid\"");
    for (rib_index_td i = rib_array_get_first(protos); i != RIB_INDEX_NONE; i = rib_array_get_next(protos, i)) {
        auto *p = static_cast<rib_proto_t *>(rib_array_get(protos, i));
        if (p->master_protoid == master)
            return p;
    }
    return nullptr;
}

void rib_db_proto_name_get(const rib_db_t *db, rib_protoid_td id, char *name, char *instance, size_t size)
{
    // Both outputs start empty, so an unknown id yields two empty strings. The one size bounds
    // both buffers, and each needs room for at least the terminator.
    name[0] = instance[0] = '\0';
    rib_proto_t *p = nullptr;
    if (id == 0xFFFF || rib_proto_lookup(&db->protos, id, &p) != 0)
        return;
    snprintf(name, size, "%s", p->name);
    snprintf(instance, size, "%s", p->instance);
}
