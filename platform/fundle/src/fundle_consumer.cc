// The consumer side: one connection to a service, hello, data and acks.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "fundle.h"
#include "fundle_sock.h"
#include "fundle_wire.h"
#include "plat_root.h"

// Refusals and take-backs wait in one refusals packet while gathering:
// one send for a buffer's many, where a packet each cost a send here and a
// wake and a read at the producer for every route forwarding refused.
struct fundle_consumer {
    int fd;
    bool gather;
    uint16_t queued;   // refused bodies in pending
    // Bytes of pending in use, the packet's own header included, so it is k_refusals_hdr (12) and
    // not 0 when nothing is queued.
    uint32_t pending_len;
    uint8_t pending[FUNDLE_MAX_PACKET];
};

namespace {
// The common header, then the u16 count and u16 reserved: the first refused body starts at byte
// 12.
constexpr uint32_t k_refusals_hdr = FUNDLE_HDR_LEN + 4;

// A sequenced-packet send is one whole message, so a short count is a failure and there is no rest
// to send. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
// end the process.
int send_all(int fd, const uint8_t *p, size_t n)
{
    return send(fd, p, n, MSG_NOSIGNAL) == (ssize_t)n ? 0 : -1;
}

// The queued refusals go in one packet; the queue is empty after, sent or
// not (a failed send means the producer went).
int flush_refusals(fundle_consumer_t *c)
{
    // Callers flush without looking at the queue first; an empty one sends no packet.
    if (!c->queued)
        return 0;
    // The header is filled in last, as the length and count are known only now; its 12 bytes were
    // left free from the start.
    fundle_put_header(c->pending, FUNDLE_MSG_REFUSALS, c->pending_len);
    // The count is big-endian: 300 queued bodies give the bytes 1 and 44.
    c->pending[8] = (uint8_t)(c->queued >> 8);
    c->pending[9] = (uint8_t)c->queued;
    c->pending[10] = c->pending[11] = 0;
    const int rc = send_all(c->fd, c->pending, c->pending_len);
    c->queued = 0;
    c->pending_len = k_refusals_hdr;
    return rc;
}
}  // namespace

extern "C" {

// The hello goes out before the handle exists, because the producer closes a connection whose
// first message is anything else. The caller owns the handle and ends it with
// fundle_consumer_close.
fundle_consumer_t *fundle_consumer_open(uint32_t service_index, uint32_t node_id, uint32_t num_ranges,
                                        const uint32_t (*ranges)[2])
{
    if (service_index >= FUNDLE_SERVICES || num_ranges == 0 || num_ranges > FUNDLE_MAX_RANGES) {
        errno = EINVAL;
        return nullptr;
    }
    char plat[128];
    snprintf(plat, sizeof plat, "/dev/fundle/%s", fundles_name[service_index]);
    int fd = fundle_sock_connect(plat);
    if (fd < 0)
        return nullptr;
    uint8_t m[FUNDLE_HDR_LEN + 8 + 8 * FUNDLE_MAX_RANGES];
    // Two ranges make 8 + 8 + 16 = 32 bytes; the count checked above keeps this within m.
    uint32_t len = FUNDLE_HDR_LEN + 8 + 8 * num_ranges;
    fundle_put_header(m, FUNDLE_MSG_HELLO, len);
    fundle_put32(m + 8, node_id);
    fundle_put32(m + 12, num_ranges);
    for (uint32_t i = 0; i < num_ranges; i++) {
        fundle_put32(m + 16 + 8 * i, ranges[i][0]);
        fundle_put32(m + 20 + 8 * i, ranges[i][1]);
    }
    if (send_all(fd, m, len) != 0) {
        // close may overwrite errno, and the caller needs the send's reason.
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    auto *c = static_cast<fundle_consumer_t *>(calloc(1, sizeof(fundle_consumer_t)));
    if (!c) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    c->fd = fd;
    c->pending_len = k_refusals_hdr;
    return c;
}

int fundle_consumer_fd(const fundle_consumer_t *c) { return c->fd; }

int fundle_consumer_recv(fundle_consumer_t *c, uint8_t *buf, size_t cap, fundle_data_t *d, int timeout_ms)
{
    // What the producer is owed goes before any wait on it.
    if (flush_refusals(c) != 0)
        return -1;
    struct pollfd p{c->fd, POLLIN, 0};
    int n;
    do
        n = poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    if (n == 0)
        return 0;
    if (n < 0)
        return -1;
    // With MSG_TRUNC the result is the packet's real length, so one larger than cap is seen and
    // refused instead of being decoded cut short.
    ssize_t r = recv(c->fd, buf, cap, MSG_TRUNC);
    if (r <= 0 || (size_t)r > cap)
        return -1;
    return fundle_decode_data(buf, (size_t)r, d) == 0 ? 1 : -1;
}

// The producer marks a refusal as late when its buffer is already acknowledged, so the queue must
// leave first. If that fails, no ack is sent.
int fundle_consumer_ack(fundle_consumer_t *c, uint32_t ug_id, uint32_t seq)
{
    if (flush_refusals(c) != 0)
        return -1;
    uint8_t m[FUNDLE_HDR_LEN + 8];
    fundle_put_header(m, FUNDLE_MSG_ACK, sizeof m);
    fundle_put32(m + 8, ug_id);
    fundle_put32(m + 12, seq);
    return send_all(c->fd, m, sizeof m);
}

int fundle_consumer_refused(fundle_consumer_t *c, uint32_t ug_id, uint32_t seq, uint32_t tableid, uint8_t prefix_len,
                            const uint8_t prefix[16], const char *why)
{
    return fundle_consumer_refused_object(c, ug_id, seq, tableid, FUNDLE_REFUSED_ROUTE, prefix_len, prefix, why);
}

int fundle_consumer_installed_object(fundle_consumer_t *c, uint32_t ug_id, uint32_t seq, uint32_t tableid,
                                     uint8_t object, uint8_t prefix_len, const uint8_t prefix[16])
{
    // This also rejects an object that already carries the withdrawn bit, such as 0x81.
    if (object > FUNDLE_REFUSED_SRV6_SID) {
        errno = EINVAL;
        return -1;
    }
    // A take-back travels as a refusal without text: an SRv6 SID (2) goes out as 0x82.
    return fundle_consumer_refused_object(c, ug_id, seq, tableid, (uint8_t)(object | FUNDLE_REFUSAL_WITHDRAWN),
                                          prefix_len, prefix, "");
}

int fundle_consumer_refused_object(fundle_consumer_t *c, uint32_t ug_id, uint32_t seq, uint32_t tableid,
                                   uint8_t object, uint8_t prefix_len, const uint8_t prefix[16], const char *why)
{
    if ((object & ~FUNDLE_REFUSAL_WITHDRAWN) > FUNDLE_REFUSED_SRV6_SID || prefix_len > 128) {
        errno = EINVAL;
        return -1;
    }
    size_t n = why ? strnlen(why, FUNDLE_REFUSAL_TEXT_MAX) : 0;
    const uint32_t len = (uint32_t)(FUNDLE_REFUSED_BODY_MIN + n);
    // Flushing before the body is written keeps it inside pending. With full 200-byte texts a body
    // is 232 bytes, and 212 of them fill 49196 of 49216 bytes, so the next one flushes first;
    // without texts the limit of 1024 bodies comes sooner.
    if ((c->pending_len + len > sizeof c->pending || c->queued == FUNDLE_REFUSALS_PER_PACKET) &&
        flush_refusals(c) != 0)
        return -1;
    uint8_t *m = c->pending + c->pending_len;
    fundle_put32(m, ug_id);
    fundle_put32(m + 4, seq);
    fundle_put32(m + 8, tableid);
    m[12] = prefix_len;
    m[13] = object;
    m[14] = (uint8_t)(n >> 8);
    m[15] = (uint8_t)n;
    // All 16 bytes are copied whatever prefix_len is, so the caller's array must be full size.
    memcpy(m + 16, prefix, 16);
    memcpy(m + 32, why, n);
    c->pending_len += len;
    c->queued++;
    // Without gathering, the body still leaves as a refusals packet, with a count of 1.
    return c->gather ? 0 : flush_refusals(c);
}

// Turning gathering off sends nothing by itself: bodies already queued wait for the next call that
// flushes.
void fundle_consumer_gather(fundle_consumer_t *c, int on) { c->gather = on != 0; }

int fundle_consumer_flush(fundle_consumer_t *c) { return flush_refusals(c); }

int fundle_consumer_control(fundle_consumer_t *c, uint32_t command)
{
    if (flush_refusals(c) != 0)
        return -1;
    uint8_t m[FUNDLE_HDR_LEN + 4];
    fundle_put_header(m, FUNDLE_MSG_CONTROL, sizeof m);
    fundle_put32(m + 8, command);
    return send_all(c->fd, m, sizeof m);
}

void fundle_consumer_close(fundle_consumer_t *c)
{
    if (!c)
        return;
    // The result is ignored, since the connection ends either way.
    flush_refusals(c);
    close(c->fd);
    free(c);
}

}  // extern "C"
