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

void cursor_init(plat_cursor *c, const void *buf, size_t len);
uint64_t cursor_left(const plat_cursor *c);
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
/* Points *p at the next n bytes without copying them. */
int cursor_get_span(plat_cursor *c, const uint8_t **p, uint64_t n);
int cursor_skip(plat_cursor *c, uint64_t n);
/* Protocol-buffer base-128 varint of at most 10 bytes. */
int cursor_get_varint(plat_cursor *c, uint64_t *v);

#ifdef __cplusplus
}
#endif

#endif
