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
