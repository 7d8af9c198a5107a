/*
 * Builds outgoing frames in one string and decodes incoming ones field by field through a bounded
 * cursor. Out holds room for the length prefix from the start, appends fields in call order, and
 * fills the prefix in when the frame is asked for. In has to read the fields in that same order,
 * and a caller stops at the first false. Finished bytes can then be written to a socket in full.
 */
#include "dravo_wire.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dravo_wire {

Out::Out(uint8_t type, uint32_t id)
{
    b_.assign(4, '\0');
    u8(type);
    u32(id);
}

void Out::u32(uint32_t v)
{
    char b[4];
    for (int i = 0; i < 4; i++)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    b_.append(b, sizeof b);
}

void Out::u64(uint64_t v)
{
    char b[8];
    for (int i = 0; i < 8; i++)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    b_.append(b, sizeof b);
}

void Out::blob(const void *p, size_t n)
{
    u32(static_cast<uint32_t>(n));
    // An empty blob is only its zero length; p is not read then.
    if (n)
        b_.append(static_cast<const char *>(p), n);
}

void Out::reply(const Reply &r)
{
    // A page of records is one large frame: grown once, not per entry.
    size_t n = 4 + 4 + r.text.size() + 4 + 4 + r.data.size() + 1 + 4;
    // The 12 is two u32 lengths and the i32 type.
    for (auto &e : r.entries)
        n += 12 + e.name.size() + e.data.size();
    b_.reserve(b_.size() + n);
    u32(r.status);
    str(r.text);
    i32(r.type);
    str(r.data);
    u8(r.more);
    u32(static_cast<uint32_t>(r.entries.size()));
    for (auto &e : r.entries) {
        str(e.name);
        i32(e.type);
        str(e.data);
    }
}

// The length leaves out its own four bytes: a type, an id and one u8 field give 6. It is worked
// out on each call, so fields may still be added between calls.
const std::string &Out::frame()
{
    uint32_t n = static_cast<uint32_t>(b_.size() - 4);
    for (int i = 0; i < 4; i++)
        b_[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return b_;
}

bool In::i32(int32_t *v)
{
    uint32_t u;
    if (!u32(&u))
        return false;
    *v = static_cast<int32_t>(u);
    return true;
}

bool In::str(std::string *s, uint32_t max)
{
    uint32_t n;
    const uint8_t *p;
    if (!u32(&n))
        return false;
    if (n > max) {
        // The cursor itself has not failed here, so it is marked by hand to make later getters
        // fail too.
        c_.failed = 1;
        return false;
    }
    if (cursor_get_span(&c_, &p, n) != 0)
        return false;
    s->assign(reinterpret_cast<const char *>(p), n);
    return true;
}

bool In::reply(Reply *r)
{
    uint32_t n;
    if (!u32(&r->status) || !str(&r->text) || !i32(&r->type) || !str(&r->data) || !u8(&r->more) ||
        !u32(&n))
        return false;
    // Each entry takes at least 12 bytes; refuse counts the frame cannot hold.
    if (static_cast<uint64_t>(n) * 12 > cursor_left(&c_))
        return false;
    r->entries.resize(n);
    for (auto &e : r->entries)
        if (!str(&e.name) || !i32(&e.type) || !str(&e.data))
            return false;
    return true;
}

bool In::skip_str(uint32_t max)
{
    uint32_t n;
    if (!u32(&n))
        return false;
    if (n > max) {
        c_.failed = 1;
        return false;
    }
    return cursor_skip(&c_, n) == 0;
}

bool In::reply_span(const uint8_t **p, size_t *n, bool *more_after)
{
    // The span starts at the status, after whatever the caller has already read.
    const uint64_t from = c_.pos;
    uint32_t st, cnt;
    int32_t type;
    uint8_t more;
    if (!u32(&st) || !skip_str() || !i32(&type) || !skip_str() || !u8(&more) || !u32(&cnt))
        return false;
    // Widened first: in 32 bits, 0x40000000 * 12 would wrap to 0 and pass.
    if (static_cast<uint64_t>(cnt) * 12 > cursor_left(&c_))
        return false;
    for (uint32_t i = 0; i < cnt; i++)
        if (!skip_str() || !i32(&type) || !skip_str())
            return false;
    *p = c_.base + from;
    *n = static_cast<size_t>(c_.pos - from);
    if (more_after)
        *more_after = st == 0 && more != 0 && cnt > 0;
    return true;
}

// After false, part of buf may already be sent, so another frame cannot follow on that stream.
bool write_all(int fd, const std::string &buf)
{
    size_t off = 0;
    while (off < buf.size()) {
        ssize_t w = send(fd, buf.data() + off, buf.size() - off, MSG_NOSIGNAL);
        if (w > 0) {
            off += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            // The five seconds apply to each wait, not to the whole buffer.
            if (poll(&p, 1, 5000) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace dravo_wire
