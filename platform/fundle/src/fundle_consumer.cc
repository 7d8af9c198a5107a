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

struct fundle_consumer {
    int fd;
};

namespace {
int send_all(int fd, const uint8_t *p, size_t n)
{
    return send(fd, p, n, MSG_NOSIGNAL) == (ssize_t)n ? 0 : -1;
}
}  // namespace

extern "C" {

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
    uint32_t len = FUNDLE_HDR_LEN + 8 + 8 * num_ranges;
    fundle_put_header(m, FUNDLE_MSG_HELLO, len);
    fundle_put32(m + 8, node_id);
    fundle_put32(m + 12, num_ranges);
    for (uint32_t i = 0; i < num_ranges; i++) {
        fundle_put32(m + 16 + 8 * i, ranges[i][0]);
        fundle_put32(m + 20 + 8 * i, ranges[i][1]);
    }
    if (send_all(fd, m, len) != 0) {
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
    return c;
}

int fundle_consumer_fd(const fundle_consumer_t *c) { return c->fd; }

int fundle_consumer_recv(fundle_consumer_t *c, uint8_t *buf, size_t cap, fundle_data_t *d, int timeout_ms)
{
    struct pollfd p{c->fd, POLLIN, 0};
    int n;
    do
        n = poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    if (n == 0)
        return 0;
    if (n < 0)
        return -1;
    ssize_t r = recv(c->fd, buf, cap, MSG_TRUNC);
    if (r <= 0 || (size_t)r > cap)
        return -1;
    return fundle_decode_data(buf, (size_t)r, d) == 0 ? 1 : -1;
}

int fundle_consumer_ack(fundle_consumer_t *c, uint32_t ug_id, uint32_t seq)
{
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
    if (object > FUNDLE_REFUSED_SRV6_SID) {
        errno = EINVAL;
        return -1;
    }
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
    uint8_t m[FUNDLE_HDR_LEN + 32 + FUNDLE_REFUSAL_TEXT_MAX];
    uint32_t len = (uint32_t)(FUNDLE_HDR_LEN + 32 + n);
    fundle_put_header(m, FUNDLE_MSG_REFUSED, len);
    fundle_put32(m + 8, ug_id);
    fundle_put32(m + 12, seq);
    fundle_put32(m + 16, tableid);
    m[20] = prefix_len;
    m[21] = object;
    m[22] = (uint8_t)(n >> 8);
    m[23] = (uint8_t)n;
    memcpy(m + 24, prefix, 16);
    memcpy(m + 40, why, n);
    return send_all(c->fd, m, len);
}

int fundle_consumer_control(fundle_consumer_t *c, uint32_t command)
{
    uint8_t m[FUNDLE_HDR_LEN + 4];
    fundle_put_header(m, FUNDLE_MSG_CONTROL, sizeof m);
    fundle_put32(m + 8, command);
    return send_all(c->fd, m, sizeof m);
}

void fundle_consumer_close(fundle_consumer_t *c)
{
    if (!c)
        return;
    close(c->fd);
    free(c);
}

}  // extern "C"
