/*
 * The FIB update encoder as the consistency check uses it: a buffer of
 * forwarding-update records over caller memory. Its layout is this build's
 * own (big-endian): a 12-byte head {family, global flags, record count},
 * then records {u16 type, u16 flags, u32 body length, body}. A table
 * record's body is {table id, flags}; a route record's body is the route's
 * protocol-buffer message as route download encodes it.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define RIB_FIB_ENC_HEAD 12u
#define RIB_FIB_ENC_REC_HEAD 8u
#define RIB_FIB_REC_TABLE 1u
#define RIB_FIB_REC_ROUTE 2u

/* Global flags. */
#define RIB_FIB_GFLAG_EOD 0x2u
#define RIB_FIB_GFLAG_CHECK_START 0x10u
#define RIB_FIB_GFLAG_CHECK_END 0x20u

struct rib_fib_enc_buf {
    uint8_t *mem;
    size_t size;
    size_t used;
    uint32_t afi;
    uint32_t gflags;
    uint32_t count;
};

/* False when the memory cannot hold the head. */
bool rib_fib_enc_init(rib_fib_enc_buf *b, uint8_t *mem, size_t size, uint32_t afi);
void rib_fib_enc_add_global_flag(rib_fib_enc_buf *b, uint32_t flag);
/* Room for a record body of n bytes. */
bool rib_fib_enc_fits(const rib_fib_enc_buf *b, size_t n);
/* Body space of the next record, 0 when not even its head fits. */
size_t rib_fib_enc_space(const rib_fib_enc_buf *b);
/* The record's body at its place; false (nothing written) without room. */
bool rib_fib_enc_table(rib_fib_enc_buf *b, uint32_t tableid, uint32_t flags);
uint8_t *rib_fib_enc_body(rib_fib_enc_buf *b);
void rib_fib_enc_commit(rib_fib_enc_buf *b, uint16_t type, size_t body_len);
/* Writes the head; returns the bytes used. */
size_t rib_fib_enc_finish(rib_fib_enc_buf *b);
