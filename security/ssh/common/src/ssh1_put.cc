// The payload builder: the type byte at offset 12 of the outgoing buffer
// and the payload after it, each write held to the buffer's capacity.
#include <cstring>

#include "ssh1_packet.h"

namespace {

// Room for n more bytes and the CRC behind them.
bool room(ssh1_conn *c, size_t n)
{
    return c->out_buf && c->out_ptr && static_cast<size_t>(c->out_ptr - c->out_buf) + n + 4 <= c->out_cap;
}

}  // namespace

extern "C" int ssh1_pkt_start(ssh1_conn *c, uint8_t type)
{
    if (!c->out_buf || c->out_cap < SSH1_OUT_TYPE_OFF + 8)
        return -1;
    c->out_buf[SSH1_OUT_TYPE_OFF] = type;
    c->out_ptr = c->out_buf + SSH1_OUT_TYPE_OFF + 1;
    return 0;
}

extern "C" int ssh1_put_bytes(ssh1_conn *c, const void *p, size_t n)
{
    if (!room(c, n))
        return -1;
    if (n)
        memcpy(c->out_ptr, p, n);
    c->out_ptr += n;
    return 0;
}

extern "C" int ssh1_put_u32(ssh1_conn *c, uint32_t v)
{
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
    return ssh1_put_bytes(c, b, 4);
}

extern "C" int ssh1_put_string(ssh1_conn *c, const void *p, uint32_t n)
{
    if (!room(c, static_cast<size_t>(n) + 4))
        return -1;
    ssh1_put_u32(c, n);
    return ssh1_put_bytes(c, p, n);
}

extern "C" int ssh1_put_mpint(ssh1_conn *c, const uint8_t *p, uint32_t n)
{
    if (n > 8191 || !room(c, static_cast<size_t>(n) + 2))
        return -1;
    uint8_t b[2] = {static_cast<uint8_t>((n * 8) >> 8), static_cast<uint8_t>(n * 8)};
    ssh1_put_bytes(c, b, 2);
    return ssh1_put_bytes(c, p, n);
}
