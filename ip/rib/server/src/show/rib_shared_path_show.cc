// Show records of shared path values and of the shared-path counters.
#include "rib_shared_path_show.h"

#include <stddef.h>
#include <string.h>

#include "rib_db.h"

namespace {
#define SHARED_PATH_NESTED_NAMED "$147=16x%s;$148=?(<AFI,rib_edm_af_id_type>,0:{None}C,1:{IPv4}N,2:{IPv6}$147);"
#define SHARED_PATH_NESTED_TYPES "$147=16x%s;$148=?(,0:C,1:N,2:$147.);"
#define SHARED_PATH_NAMED                                                                                    \
    "$150={Refcount}D{IPAddress}$148{InfoSource}$148{Interface}D%h{Metric}D{RecursionLength}C{TableID}D" \
    "{LoadMetric}D{OSPFAreaID}D{NextHopID}D;" SHARED_PATH_NESTED_NAMED
#define SHARED_PATH_TYPES "$150=D$148.$148.D%hDCDDDD;" SHARED_PATH_NESTED_TYPES
#define SHARED_STATS_NAMED                                                                                       \
    "$85={num_mutable_paths}D{num_total_mutable_alloc}D{num_total_mutable_cleanup}D{num_path_clone_ops}D"      \
    "{num_path_save_ops}D{num_shr_refcnt_incr}D{num_shr_refcnt_decr}D{num_current_shared_paths}D"              \
    "{max_share_refcnt}D{max_paths_in_db}D{num_shared_path_search_miss}D{num_shared_path_search_hit}D"         \
    "{num_total_shared_path_create}D{num_total_shared_path_delete}D{sum_of_all_refcounts}D{avg_path_shares}D;"
#define SHARED_STATS_TYPES "$85=DDDDDDDDDDDDDDDD;"
#define PATHLIST_STATS_NAMED                                                                                  \
    "$86={num_mutable_pathlists}D{num_immutable_pathlists}D{num_cumulative_pathlist_creates}D"                  \
    "{num_pathlist_clone_ops}D{num_pathlist_save_ops}D{max_share_refcnt}D{max_pathlists_in_db}D"               \
    "{num_shared_pathlist_search_hit}D{num_shared_pathlist_search_miss}D{sum_of_all_refcounts}D"               \
    "{avg_pathlist_shares}D{pad}D{PerSize}a($87);"                                                            \
    "$87={PathListCount}D{ImmutablePathListCount}D{CumulativePathListCreateCount}D{HighWaterPathSharingCount}D" \
    "{HighWaterPathListCount}D{PathlistReferenceCountSum}D{PathlistReferenceCountAverage}D;"
#define PATHLIST_STATS_TYPES "$86=DDDDDDDDDDDDa($87);$87=DDDDDDD;"
#define SHARED_PATH_DESC_LIB "librib_edm_bag_desc.dll"

static_assert(sizeof(rib_edm_af_addr_t) == 24 && offsetof(rib_edm_af_addr_t, u) == 8, "af address record");
static_assert(offsetof(rib_edm_shared_path_t, IPAddress) == 8 && offsetof(rib_edm_shared_path_t, InfoSource) == 32 &&
                  offsetof(rib_edm_shared_path_t, Interface) == 56 &&
                  offsetof(rib_edm_shared_path_t, RecursionLength) == 64 &&
                  offsetof(rib_edm_shared_path_t, NextHopID) == 80 && sizeof(rib_edm_shared_path_t) == 88,
              "shared path record");
static_assert(sizeof(rib_path_shared_db_stats) == 64, "shared path counters");

static_assert(sizeof(rib_pathlist_shared_db_stats_rec) == 64 && offsetof(rib_pathlist_shared_db_stats_rec, PerSize) == 48,
              "path-list counters");
static_assert(sizeof(rib_pathlist_stats) == 28, "per-size path-list counters");

const bag_layout_t k_pathlist_stats_layout = {1, sizeof(rib_pathlist_shared_db_stats_rec), nullptr};
const bag_desc_t k_pathlist_stats = {1, 0, "rib_pathlist_shared_db_stats", 1, 0, SHARED_PATH_DESC_LIB,
                                     &k_pathlist_stats_layout, PATHLIST_STATS_NAMED, PATHLIST_STATS_TYPES};
const bag_layout_t k_shared_path_layout = {2, sizeof(rib_edm_shared_path_t), nullptr};
const bag_layout_t k_shared_stats_layout = {0, sizeof(rib_path_shared_db_stats), nullptr};
const bag_desc_t k_shared_path6 = {1, 0, "coprin6_edm_shared_path", 1, 0, SHARED_PATH_DESC_LIB,
                                   &k_shared_path_layout, SHARED_PATH_NAMED, SHARED_PATH_TYPES};
const bag_desc_t k_shared_path4 = {1, 0, "coprin4_edm_shared_path", 1, 0, SHARED_PATH_DESC_LIB,
                                   &k_shared_path_layout, SHARED_PATH_NAMED, SHARED_PATH_TYPES};
const bag_desc_t k_shared_stats = {1, 0, "rib_path_shared_db_stats", 1, 0, SHARED_PATH_DESC_LIB,
                                   &k_shared_stats_layout, SHARED_STATS_NAMED, SHARED_STATS_TYPES};
}  // namespace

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
    rib_edm_af_addr_fill(&rec->IPAddress, v->address.afi == 2 ? 10 : 2, v->address.addr);
    rib_edm_af_addr_fill(&rec->InfoSource, v->infosource.afi == 2 ? 10 : 2, v->infosource.addr);
    rec->Interface = v->ifh;
    rec->Metric = v->metric;
    rec->RecursionLength = (uint8_t)v->recursion_len;
    rec->TableID = v->tableid;
    rec->LoadMetric = v->load_metric;
    rec->OSPFAreaID = v->ospf_area_id;
    // No NHIDs are kept for shared values.
    rec->NextHopID = 0;
}

const bag_desc_t *rib_path_shared_edm_desc() { return rib_db_afi() == 1 ? &k_shared_path4 : &k_shared_path6; }
const bag_desc_t *rib_path_shared_db_stats_desc() { return &k_shared_stats; }

zumet rib_path_shared_edm_encode(const rib_path_shared_t *v, void **buf, uint32_t *len)
{
    rib_edm_shared_path_t rec;
    rib_path_shared_edm_fill(v, &rec);
    return bag_encode(buf, len, &rec, rib_path_shared_edm_desc());
}

zumet rib_path_shared_db_stats_encode(const rib_path_shared_db_stats *s, void **buf, uint32_t *len)
{
    return bag_encode(buf, len, s, &k_shared_stats);
}

const bag_desc_t *rib_pathlist_shared_db_stats_desc() { return &k_pathlist_stats; }

zumet rib_pathlist_shared_db_stats_encode(const rib_pathlist_shared_db_stats *s, void **buf, uint32_t *len)
{
    rib_pathlist_shared_db_stats_rec rec{};
    rec.counters = s->counters;
    rec.PerSize.count = s->num_sizes;
    rec.PerSize.items = s->sizes;
    return bag_encode(buf, len, &rec, &k_pathlist_stats);
}

void rib_edm_obj_mem_copy(rib_edm_obj_mem_t *out, uint32_t count, uint64_t bytes)
{
    out->NumberOfObjectsPresent = count;
    out->TotalMemoryInBytes = (uint32_t)bytes;
}

void rib_edm_obj_mem_fill(rib_edm_obj_mem_t *out, uint32_t count, uint32_t elem_size)
{
    out->NumberOfObjectsPresent = count;
    out->TotalMemoryInBytes = count * elem_size;
}

void rib_shared_path_mem_get(rib_db_t *db, rib_edm_obj_mem_t *paths, rib_edm_obj_mem_t *lists)
{
    rib_edm_obj_mem_fill(paths, (uint32_t)db->shared_path_db.mem_count, (uint32_t)sizeof(rib_path_shared_t));
    rib_edm_obj_mem_copy(lists, db->pathlist_db->mem_count, db->pathlist_db->mem_bytes);
}
