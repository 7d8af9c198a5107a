/*
 * NHID checkpoint records: one record per NHID entry, in table 1 for every
 * feature type but 3 and in table 2 for stat (SRv6) entries with their SID
 * list. Numbers are in network byte order in the record.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

#define RIB_CHKPT_NHID_REC_LEN 40u
#define RIB_CHKPT_STAT_NHID_REC_LEN 336u
#define RIB_CHKPT_MAX_SIDS 12u
#define RIB_CHKPT_SID_ENTRY_LEN 24u
#define RIB_CHKPT_FEATURE_STAT 3u

/* The records as stored (numbers in network order): table 1's, and
 * table 2's, which adds the SID slots of a stat entry. */
struct rib_chkpt_nhid_t {
    uint8_t addr[16];
    uint32_t ifh;
    uint32_t tableid;
    uint32_t nhid;
    uint8_t feature;
    uint8_t reserved1;
    uint16_t reserved2;
    uint32_t reserved3;
    uint32_t reserved4;
};
struct rib_chkpt_stat_nhid_t {
    rib_chkpt_nhid_t base;
    uint8_t sids[RIB_CHKPT_MAX_SIDS][RIB_CHKPT_SID_ENTRY_LEN];
    uint8_t num_sids;
    uint8_t reserved[7];
};
static_assert(sizeof(rib_chkpt_nhid_t) == RIB_CHKPT_NHID_REC_LEN && offsetof(rib_chkpt_nhid_t, feature) == 28,
              "table 1 record");
static_assert(sizeof(rib_chkpt_stat_nhid_t) == RIB_CHKPT_STAT_NHID_REC_LEN &&
                  offsetof(rib_chkpt_stat_nhid_t, sids) == 40 && offsetof(rib_chkpt_stat_nhid_t, num_sids) == 328,
              "table 2 record");

/* An NHID entry as a record holds it, in host order. */
struct rib_chkpt_nhid_rec {
    uint8_t addr[16];
    uint32_t ifh;
    uint32_t tableid;
    uint32_t nhid;
    uint8_t feature;
    uint8_t num_sids;
    uint8_t sids[RIB_CHKPT_MAX_SIDS][RIB_CHKPT_SID_ENTRY_LEN];
};

/* 2 for feature type 3, else 1. */
int rib_chkpt_nhid_table_index(uint8_t feature);
/* The record of an entry into buf (336 bytes); its length (40 or 336) in
 * *len. 22 for more than 12 SIDs. */
zumet rib_chkpt_nhid_encode(const rib_chkpt_nhid_rec *in, uint8_t *buf, size_t size, uint32_t *len);
/* A record of table 1 or 2 as storage or the active hands it over: 22 when
 * its length is not the table's, its feature type not the table's, or its
 * SID count above 12. */
zumet rib_chkpt_nhid_decode(int table, const void *data, uint32_t len, rib_chkpt_nhid_rec *out);

/* The checkpoint tables of NHID entries (application 1445): table 1
 * ordinary entries, table 2 stat entries. A restarted active registers
 * them and takes every record back (operation 9); a standby follows the
 * active's records as they come (4 for a table it is given, 5 for a
 * record). */
struct rib_server_info;
struct rib_server_nhid_entry_t;
zumet rib_chkpt_init(rib_server_info *info);
zumet rib_chkpt_tables_register();
/* The checkpoint service's go-active (the NHID step of every transition to
 * active): the records are this process's own from now on; 0 or the
 * service's code. */
zumet rib_chkpt_goactive();
zumet rib_chkpt_nhid_create(rib_server_nhid_entry_t *e);
void rib_chkpt_nhid_delete(rib_server_nhid_entry_t *e);
bool rib_chkpt_obj_is_empty(int table, uint64_t objid);
/* Deletes a record of table 1 or 2, only while this process is active. */
void rib_chkpt_record_delete(int table, uint64_t objid);
/* Takes every record of the table back into NHID entries under the
 * operation code; refused ones are deleted (only by the active). */
zumet rib_chkpt_table_iterate(int table, uint32_t oper);
/* The standby takes the tables it was offered (operation 4). */
zumet rib_chkpt_standby_walk();
/* Routes and tracked next hops waiting in the unresolved-NHID database
 * take the NHIDs recovered since (switchover, the kind-15 timer, each
 * standby walk); what is still missing stays recorded. 0, or the code of a
 * table that could not be had or a path list that could not be changed.
 * Takes the table collection for writing. */
zumet rib_chkpt_map_nhid_to_prev_routes_or_nhs();
bool rib_chkpt_all_tables_recovered();
bool rib_chkpt_all_tables_done();
/* 1 when both completion marks are set (an upgrade's milestone 3), else 0. */
int rib_chkpt_all_tables_empty();
/* Records turned back into entries since start-up. */
uint32_t rib_chkpt_restored_count();
