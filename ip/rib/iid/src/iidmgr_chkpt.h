/*
 * The checkpoint record of an IID entry: the encoded IID entry message at
 * the start of a record area, its length as a u64 at offset 4072. A
 * recovered record becomes an entry with its old IID, Stale and count 0.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "iidmgr_db.h"
#include "zumet.h"

#define IIDMGR_CHKPT_BODY_MAX 4068u
#define IIDMGR_CHKPT_LEN_OFF 4072u
#define IIDMGR_CHKPT_AREA 4080u

/* The IID entry message of an entry (the server's encoder): 0, or 22 when
 * nothing was encoded. */
typedef zumet (*iidmgr_chkpt_encode_fn)(const iidmgr_entry_t *e, uint8_t *buf, size_t size, size_t *len);
extern iidmgr_chkpt_encode_fn iidmgr_chkpt_encoder;

/* Fills a record area of IIDMGR_CHKPT_AREA bytes. */
zumet iidmgr_entry_chkpt_encode(const iidmgr_entry_t *e, uint8_t *area, size_t area_len);
/* Recovers one record area; 22 for an area that is short or whose length
 * word runs past the body, the decoder's code for a message without a
 * context, the database's for an IID it refuses. */
zumet iidmgr_chkpt_recover(const uint8_t *area, size_t area_len, uint64_t objid);
/* Records refused by iidmgr_chkpt_recover since start-up. */
uint32_t iidmgr_chkpt_refused_count();

/* The records' table in the table infrastructure's checkpoint (the
 * process's checkpoint application is up; the caller holds the IID
 * manager's tables and lock).
 * From then on every new entry of an active process writes a record and
 * every destroyed entry deletes its own. On an active process the records
 * of the table that existed before come back as entries (Stale, count 0);
 * an entry the standby already has keeps its reference count and takes
 * over the record. 0 or the service's code. */
#define IIDMGR_CHKPT_TABLE 14u /* the entries' object type */
#define IIDMGR_CHKPT_CAPACITY 100000u
static_assert(IIDMGR_CHKPT_AREA == TI_CHKPT_AREA, "the record is the table infrastructure's area");
/* Fills the checkpoint operations of type 14 (recover, encode, keep the
 * id) into its operation table. */
void iidmgr_chkpt_ops_fill(ti_op_fn *ops);
zumet iidmgr_chkpt_register();
/* No more records written or deleted (shutdown). */
void iidmgr_chkpt_unregister();
/* Records the table holds (0 before registration). */
uint32_t iidmgr_chkpt_obj_count();
