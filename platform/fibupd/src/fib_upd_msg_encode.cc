// FIB update buffer of the consistency check.
#include "rib_fib_encode.h"

#include "rib_wire.h"

bool rib_fib_enc_init(rib_fib_enc_buf *b, uint8_t *mem, size_t size, uint32_t afi)
{
    *b = rib_fib_enc_buf{mem, size, RIB_FIB_ENC_HEAD, afi, 0, 0};
    return size >= RIB_FIB_ENC_HEAD;
}

void rib_fib_enc_add_global_flag(rib_fib_enc_buf *b, uint32_t flag) { b->gflags |= flag; }

bool rib_fib_enc_fits(const rib_fib_enc_buf *b, size_t n)
{
    return b->used <= b->size && b->size - b->used >= RIB_FIB_ENC_REC_HEAD + (uint64_t)n;
}

size_t rib_fib_enc_space(const rib_fib_enc_buf *b)
{
    return rib_fib_enc_fits(b, 0) ? b->size - b->used - RIB_FIB_ENC_REC_HEAD : 0;
}

uint8_t *rib_fib_enc_body(rib_fib_enc_buf *b) { return b->mem + b->used + RIB_FIB_ENC_REC_HEAD; }

void rib_fib_enc_commit(rib_fib_enc_buf *b, uint16_t type, size_t body_len)
{
    uint8_t *p = b->mem + b->used;
    put16(p, type);
    put16(p + 2, 0);
    put32(p + 4, (uint32_t)body_len);
    b->used += RIB_FIB_ENC_REC_HEAD + body_len;
    b->count++;
}

bool rib_fib_enc_table(rib_fib_enc_buf *b, uint32_t tableid, uint32_t flags)
{
    if (!rib_fib_enc_fits(b, 8))
        return false;
    uint8_t *p = rib_fib_enc_body(b);
    put32(p, tableid);
    put32(p + 4, flags);
    rib_fib_enc_commit(b, RIB_FIB_REC_TABLE, 8);
    return true;
}

size_t rib_fib_enc_finish(rib_fib_enc_buf *b)
{
    put32(b->mem, b->afi);
    put32(b->mem + 4, b->gflags);
    put32(b->mem + 8, b->count);
    return b->used;
}
