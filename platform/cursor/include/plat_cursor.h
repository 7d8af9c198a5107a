/*
 * The one bounded reader for bytes from outside (sockets, channels, files).
 *
 * A cursor walks (pointer, length). Every read checks the remaining length
 * first, in 64-bit arithmetic, and returns 0 or -1; on -1 the cursor is
 * marked failed and every later read fails too, so a decoder may check once
 * at the end. cursor_end() checks that nothing is left over.
 */
#ifndef PLAT_CURSOR_H
#define PLAT_CURSOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct plat_cursor {
    const uint8_t *base;
    uint64_t len;
    uint64_t pos;
    int failed;
} plat_cursor;

/* 0 when every byte was read and no read failed, else -1. */
int cursor_end(const plat_cursor *c);

int cursor_get_u8(plat_cursor *c, uint8_t *v);
int cursor_get_u16_be(plat_cursor *c, uint16_t *v);
int cursor_get_u32_be(plat_cursor *c, uint32_t *v);
int cursor_get_u64_be(plat_cursor *c, uint64_t *v);
int cursor_get_u16_le(plat_cursor *c, uint16_t *v);
int cursor_get_u32_le(plat_cursor *c, uint32_t *v);
int cursor_get_u64_le(plat_cursor *c, uint64_t *v);
/* Copies n bytes out. */
int cursor_get_bytes(plat_cursor *c, void *out, uint64_t n);
int cursor_skip(plat_cursor *c, uint64_t n);

/* The reads every field of a message takes are defined here, so that a
 * decoder's loop does not call out for each. */
static inline void cursor_init(plat_cursor *c, const void *buf, size_t len)
{
    c->base = (const uint8_t *)buf;
    c->len = buf ? (uint64_t)len : 0;
    c->pos = 0;
    c->failed = 0;
}

static inline uint64_t cursor_left(const plat_cursor *c)
{
    return c->failed ? 0 : c->len - c->pos;
}

/* Points *p at the next n bytes without copying them. */
static inline int cursor_get_span(plat_cursor *c, const uint8_t **p, uint64_t n)
{
    if (c->failed || n > c->len - c->pos) {
        c->failed = 1;
        return -1;
    }
    *p = c->base + c->pos;
    c->pos += n;
    return 0;
}

/* Protocol-buffer base-128 varint of at most 10 bytes, walked in place. */
static inline __attribute__((always_inline)) int cursor_get_varint(plat_cursor *c, uint64_t *v)
{
    const uint64_t left = c->failed ? 0 : c->len - c->pos;
    if (left == 0) {
        c->failed = 1;
        return -1;
    }
    /* Past the check above: an empty cursor may have no buffer at all. */
    const uint8_t *p = c->base + c->pos;
    /* Most tags and lengths are one byte, and most values at most five: those
     * are read without the loop's checks where the bytes are there. */
    if (!(p[0] & 0x80)) {
        *v = p[0];
        c->pos++;
        return 0;
    }
    if (left >= 5) {
        uint64_t y = (uint64_t)(p[0] & 0x7f) | (uint64_t)(p[1] & 0x7f) << 7;
        unsigned n = 2;
        if (p[1] & 0x80) {
            y |= (uint64_t)(p[2] & 0x7f) << 14;
            n = 3;
            if (p[2] & 0x80) {
                y |= (uint64_t)(p[3] & 0x7f) << 21;
                n = 4;
                if (p[3] & 0x80) {
                    y |= (uint64_t)(p[4] & 0x7f) << 28;
                    n = (p[4] & 0x80) ? 0 : 5;
                }
            }
        }
        if (n) {
            c->pos += n;
            *v = y;
            return 0;
        }
    }
    uint64_t x = 0;
    for (unsigned i = 0; i < 10 && i < left; i++) {
        const uint8_t b = c->base[c->pos + i];
        if (i == 9 && b > 1)
            break;
        x |= (uint64_t)(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) {
            c->pos += i + 1;
            *v = x;
            return 0;
        }
    }
    c->failed = 1;
    return -1;
}

#ifdef __cplusplus
}
#endif

#endif
