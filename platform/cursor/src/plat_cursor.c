/* Bounded reader over untrusted bytes. */
#include "plat_cursor.h"

#include <string.h>

void cursor_init(plat_cursor *c, const void *buf, size_t len)
{
    c->base = (const uint8_t *)buf;
    c->len = buf ? (uint64_t)len : 0;
    c->pos = 0;
    c->failed = 0;
}

uint64_t cursor_left(const plat_cursor *c)
{
    return c->failed ? 0 : c->len - c->pos;
}

int cursor_end(const plat_cursor *c)
{
    return (!c->failed && c->pos == c->len) ? 0 : -1;
}

static int take(plat_cursor *c, uint64_t n, const uint8_t **p)
{
    if (c->failed || n > c->len - c->pos) {
        c->failed = 1;
        return -1;
    }
    *p = c->base + c->pos;
    c->pos += n;
    return 0;
}

int cursor_get_u8(plat_cursor *c, uint8_t *v)
{
    const uint8_t *p;
    if (take(c, 1, &p))
        return -1;
    *v = p[0];
    return 0;
}

static int get_be(plat_cursor *c, unsigned n, uint64_t *v)
{
    const uint8_t *p;
    if (take(c, n, &p))
        return -1;
    uint64_t x = 0;
    for (unsigned i = 0; i < n; i++)
        x = (x << 8) | p[i];
    *v = x;
    return 0;
}

static int get_le(plat_cursor *c, unsigned n, uint64_t *v)
{
    const uint8_t *p;
    if (take(c, n, &p))
        return -1;
    uint64_t x = 0;
    for (unsigned i = n; i > 0; i--)
        x = (x << 8) | p[i - 1];
    *v = x;
    return 0;
}

#define CURSOR_INT(name, type, n, fn)             \
    int name(plat_cursor *c, type *v)             \
    {                                             \
        uint64_t x;                               \
        if (fn(c, n, &x))                         \
            return -1;                            \
        *v = (type)x;                             \
        return 0;                                 \
    }

CURSOR_INT(cursor_get_u16_be, uint16_t, 2, get_be)
CURSOR_INT(cursor_get_u32_be, uint32_t, 4, get_be)
CURSOR_INT(cursor_get_u64_be, uint64_t, 8, get_be)
CURSOR_INT(cursor_get_u16_le, uint16_t, 2, get_le)
CURSOR_INT(cursor_get_u32_le, uint32_t, 4, get_le)
CURSOR_INT(cursor_get_u64_le, uint64_t, 8, get_le)

int cursor_get_bytes(plat_cursor *c, void *out, uint64_t n)
{
    const uint8_t *p;
    if (take(c, n, &p))
        return -1;
    if (n)
        memcpy(out, p, (size_t)n);
    return 0;
}

int cursor_get_span(plat_cursor *c, const uint8_t **p, uint64_t n)
{
    return take(c, n, p);
}

int cursor_skip(plat_cursor *c, uint64_t n)
{
    const uint8_t *p;
    return take(c, n, &p);
}

int cursor_get_varint(plat_cursor *c, uint64_t *v)
{
    /* Walked in place rather than by a read per byte: decoders take every
     * field's key and most values this way. */
    if (c->failed)
        return -1;
    const uint64_t left = c->len - c->pos;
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
