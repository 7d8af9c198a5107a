/*
 * Show records of the shared-path database: one record per shared path
 * value and the database's counters, as self-describing records (bag) of
 * the server's family ("coprin6_edm_shared_path" or "coprin4_edm_shared_path",
 * "rib_path_shared_db_stats").
 */
#pragma once

#include <stdint.h>

#include "bag.h"
#include "rib_pathlist_shared.h"
#include "rib_shared_path.h"
#include "zumet.h"

/* A family-tagged address: 0 none, 1 IPv4 (4 bytes), 2 IPv6 (16 bytes). */
struct rib_edm_af_addr_t {
    uint32_t afi;
    uint32_t pad;
    union {
        uint8_t none;
        uint8_t ipv4[4];
        uint8_t ipv6[16];
        uint64_t align;
    } u;
};

struct rib_edm_shared_path_t {
    uint32_t Refcount;
    rib_edm_af_addr_t IPAddress;
    rib_edm_af_addr_t InfoSource;
    uint32_t Interface;
    uint32_t Metric;
    uint8_t RecursionLength;
    uint32_t TableID;
    uint32_t LoadMetric;
    uint32_t OSPFAreaID;
    uint32_t NextHopID;
};

/* Family byte 10 (IPv6): {2, 16 bytes}; any other: {1, 4 bytes}. */
void rib_edm_af_addr_fill(rib_edm_af_addr_t *out, uint8_t family, const uint8_t *addr);
void rib_path_shared_edm_fill(const rib_path_shared_t *v, rib_edm_shared_path_t *rec);
/* Descriptions of the server's family. */
const bag_desc_t *rib_path_shared_edm_desc();
const bag_desc_t *rib_path_shared_db_stats_desc();
/* *buf: a new encoded record (the caller frees it). bag_encode's codes. */
zumet rib_path_shared_edm_encode(const rib_path_shared_t *v, void **buf, uint32_t *len);
zumet rib_path_shared_db_stats_encode(const rib_path_shared_db_stats *s, void **buf, uint32_t *len);

/* Show record of the shared path-list counters with one entry per list
 * size ("rib_pathlist_shared_db_stats"). */
struct rib_pathlist_shared_db_stats_rec {
    rib_pathlist_shared_db_counters counters;
    uint32_t pad;
    struct {
        uint32_t count;
        uint32_t pad;
        rib_pathlist_stats *items;
    } PerSize;
};
const bag_desc_t *rib_pathlist_shared_db_stats_desc();
zumet rib_pathlist_shared_db_stats_encode(const rib_pathlist_shared_db_stats *s, void **buf, uint32_t *len);

/* Show form of a memory counter. */
struct rib_edm_obj_mem_t {
    uint32_t NumberOfObjectsPresent;
    uint32_t TotalMemoryInBytes;
};
/* From a counter: the count and the low 32 bits of the bytes. */
void rib_edm_obj_mem_copy(rib_edm_obj_mem_t *out, uint32_t count, uint64_t bytes);
/* From an object count and an element size. */
void rib_edm_obj_mem_fill(rib_edm_obj_mem_t *out, uint32_t count, uint32_t elem_size);
/* The table's SharedPathCount and SharedPathListCount. */
void rib_shared_path_mem_get(rib_db_t *db, rib_edm_obj_mem_t *paths, rib_edm_obj_mem_t *lists);
