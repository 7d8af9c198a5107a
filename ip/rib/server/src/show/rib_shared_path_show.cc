// Show records of shared path values and of the shared-path counters.
#include "rib_shared_path_show.h"

#include <stddef.h>
#include <string.h>

#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "rib_db.h"
#include "rib_server_nhid.h"

namespace {
// The records' own structures are the generated ones; these keep the
// database's counter blocks and address unions and must lay out alike.
static_assert(sizeof(rib_edm_af_addr_t) == 24 && offsetof(rib_edm_af_addr_t, u) == 8, "af address record");
// The record is filled through one type and encoded with the descriptor of the other, so a field
// at a different offset would be shown with another field's bytes.
static_assert(sizeof(rib_edm_shared_path_t) == sizeof(coprin6_edm_shared_path_t) &&
                  offsetof(rib_edm_shared_path_t, IPAddress) == offsetof(coprin6_edm_shared_path_t, IPAddress) &&
                  offsetof(rib_edm_shared_path_t, InfoSource) == offsetof(coprin6_edm_shared_path_t, InfoSource) &&
                  offsetof(rib_edm_shared_path_t, Interface) == offsetof(coprin6_edm_shared_path_t, Interface) &&
                  offsetof(rib_edm_shared_path_t, RecursionLength) ==
                      offsetof(coprin6_edm_shared_path_t, RecursionLength) &&
                  offsetof(rib_edm_shared_path_t, NextHopID) == offsetof(coprin6_edm_shared_path_t, NextHopID),
              "shared path record");
// The database's counters are encoded in place with no copy, so their structure has to match the
// record.
static_assert(sizeof(rib_path_shared_db_stats) == sizeof(rib_path_shared_db_stats_t), "shared path counters");
static_assert(sizeof(rib_pathlist_shared_db_stats_rec) == sizeof(rib_pathlist_shared_db_stats_t) &&
                  offsetof(rib_pathlist_shared_db_stats_rec, PerSize) ==
                      offsetof(rib_pathlist_shared_db_stats_t, StatisticsPerPathListSize),
              "path-list counters");
// PathListCount is 16 bits in the record: the low half of the counter.
static_assert(sizeof(rib_pathlist_stats) == sizeof(rib_pathlist_stats_t), "per-size path-list counters");
}  // namespace

// The record is zeroed first, so with IPv4 the last 12 bytes of the union are 0 and not leftovers.
// addr must have 16 readable bytes for family 10 and 4 otherwise.
void rib_edm_af_addr_fill(rib_edm_af_addr_t *out, uint8_t family, const uint8_t *addr)
{
    *out = rib_edm_af_addr_t{};
    if (family == 10) {
        out->afi = 2;
        memcpy(out->u.ipv6, addr, 16);
    } else {
        out->afi = 1;
        memcpy(out->u.ipv4, addr, 4);
    }
}

void rib_path_shared_edm_fill(const rib_path_shared_t *v, rib_edm_shared_path_t *rec)
{
    *rec = rib_edm_shared_path_t{};
    rec->Refcount = v->refcount;
    // Translates the stored afi into the family byte that the fill expects: 2 becomes 10 and comes
    // out as 2 again; any other value becomes 2 and comes out as 1.
    rib_edm_af_addr_fill(&rec->IPAddress, v->address.afi == 2 ? 10 : 2, v->address.addr);
    rib_edm_af_addr_fill(&rec->InfoSource, v->infosource.afi == 2 ? 10 : 2, v->infosource.addr);
    rec->Interface = v->ifh;
    rec->Metric = v->metric;
    // Keeps the low 8 bits: a length of 300 would show as 44.
    rec->RecursionLength = (uint8_t)v->recursion_len;
    rec->TableID = v->tableid;
    rec->LoadMetric = v->load_metric;
    rec->OSPFAreaID = v->ospf_area_id;
    // Without a handle NextHopID stays 0 from the clearing above.
    if (auto *e = static_cast<const rib_server_nhid_entry_t *>(v->nhid_handle))
        rec->NextHopID = e->nhid;
}

// Chosen by the family of the server's database, not by that of the path's own address; any value
// but 1 takes the coprin6 description.
const bag_desc_t *rib_path_shared_edm_desc() { return rib_db_afi() == 1 ? &coprin4_edm_shared_path_bag : &coprin6_edm_shared_path_bag; }
const bag_desc_t *rib_path_shared_db_stats_desc() { return &rib_path_shared_db_stats_bag; }

zumet rib_path_shared_edm_encode(const rib_path_shared_t *v, void **buf, uint32_t *len)
{
    rib_edm_shared_path_t rec;
    rib_path_shared_edm_fill(v, &rec);
    return bag_encode(buf, len, &rec, rib_path_shared_edm_desc());
}

zumet rib_path_shared_db_stats_encode(const rib_path_shared_db_stats *s, void **buf, uint32_t *len)
{
    return bag_encode(buf, len, s, &rib_path_shared_db_stats_bag);
}

const bag_desc_t *rib_pathlist_shared_db_stats_desc() { return &rib_pathlist_shared_db_stats_bag; }

zumet rib_pathlist_shared_db_stats_encode(const rib_pathlist_shared_db_stats *s, void **buf, uint32_t *len)
{
    rib_pathlist_shared_db_stats_rec rec{};
    rec.counters = s->counters;
    rec.PerSize.count = s->num_sizes;
    // Points at the caller's array instead of copying it, so s must not change until bag_encode
    // returns. num_sizes has to match the entries in sizes.
    rec.PerSize.items = s->sizes;
    return bag_encode(buf, len, &rec, &rib_pathlist_shared_db_stats_bag);
}

void rib_edm_obj_mem_copy(rib_edm_obj_mem_t *out, uint32_t count, uint64_t bytes)
{
    out->NumberOfObjectsPresent = count;
    // For example, 4294967396 bytes, 100 more than 32 bits can count, shows as 100.
    out->TotalMemoryInBytes = (uint32_t)bytes;
}

void rib_edm_obj_mem_fill(rib_edm_obj_mem_t *out, uint32_t count, uint32_t elem_size)
{
    out->NumberOfObjectsPresent = count;
    // The product is taken in 32 bits and wraps in the same way: 100 objects of 96 bytes give
    // 9600, but 2^26 objects of 64 bytes give 0.
    out->TotalMemoryInBytes = count * elem_size;
}

void rib_shared_path_mem_get(rib_db_t *db, rib_edm_obj_mem_t *paths, rib_edm_obj_mem_t *lists)
{
    // Shared paths have one fixed size, so count times size gives their memory. For the path lists
    // the database's own byte total is used. pathlist_db is read without a check and must exist.
    rib_edm_obj_mem_fill(paths, (uint32_t)db->shared_path_db.mem_count, (uint32_t)sizeof(rib_path_shared_t));
    rib_edm_obj_mem_copy(lists, db->pathlist_db->mem_count, db->pathlist_db->mem_bytes);
}
