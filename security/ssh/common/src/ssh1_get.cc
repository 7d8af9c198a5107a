// The payload reader: a received payload read through the platform's
// bounded cursor; a failed read leaves the cursor where it was.
#include "ssh1_packet.h"

// Reads a received payload field by field; the getters hand back pointers into the caller's bytes
// and copy nothing out. Each saves the reader by value first, so a string whose length reads but
// whose body is short gives back its length field too.
extern "C" ssh1_reader ssh1_reader_of(const uint8_t *p, uint32_t n)
{
    ssh1_reader r;
    cursor_init(&r, p, n);
    return r;
}

extern "C" int ssh1_get_bytes(ssh1_reader *r, const uint8_t **p, uint32_t n)
{
    ssh1_reader save = *r;
    if (cursor_get_span(r, p, n) != 0) {
        *r = save;
        return -1;
    }
    return 0;
}

extern "C" int ssh1_get_u32(ssh1_reader *r, uint32_t *v)
{
    ssh1_reader save = *r;
    if (cursor_get_u32_be(r, v) != 0) {
        *r = save;
        return -1;
    }
    return 0;
}

extern "C" int ssh1_get_string(ssh1_reader *r, const uint8_t **p, uint32_t *n)
{
    ssh1_reader save = *r;
    if (cursor_get_u32_be(r, n) != 0 || cursor_get_span(r, p, *n) != 0) {
        *r = save;
        return -1;
    }
    return 0;
}

extern "C" int ssh1_get_mpint(ssh1_reader *r, const uint8_t **p, uint32_t *n)
{
    ssh1_reader save = *r;
    uint16_t bits = 0;
    if (cursor_get_u16_be(r, &bits) != 0) {
        *r = save;
        return -1;
    }
    *n = (static_cast<uint32_t>(bits) + 7) / 8;
    // The prefix counts bits, so 17 bits give (17 + 7) / 8 = 3 bytes to take here.
    if (cursor_get_span(r, p, *n) != 0) {
        *r = save;
        return -1;
    }
    return 0;
}
