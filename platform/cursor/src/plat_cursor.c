/* Bounded reader over untrusted bytes. */
#include "plat_cursor.h"

#include <string.h>

/* A failed cursor never counts as finished, even with pos at len, so -1 stands for an earlier
   failed read as well as for bytes left over. */
int cursor_end(const plat_cursor *c)
{
    return (!c->failed && c->pos == c->len) ? 0 : -1;
}

static int take(plat_cursor *c, uint64_t n, const uint8_t **p)
{
    return cursor_get_span(c, p, n);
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
    /* Each step moves the earlier bytes up by 8 bits, so 02 03 gives 0x0203. n must not exceed 8,
       or the first bytes are shifted out of x. */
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
    /* Runs from the last byte down, so 04 05 06 07 gives 0x07060504. i stays one above the index
       because an unsigned counter could not go below 0 to end the loop. */
    for (unsigned i = n; i > 0; i--)
        x = (x << 8) | p[i - 1];
    *v = x;
    return 0;
}

/* n must equal the size of type, or the cast drops bits. *v is written only on success. */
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
    /* memcpy needs valid pointers even for zero bytes; the test lets out be null when n is 0. */
    if (n)
        memcpy(out, p, (size_t)n);
    return 0;
}

int cursor_skip(plat_cursor *c, uint64_t n)
{
    const uint8_t *p;
    return take(c, n, &p);
}

