// The checker side: one connection to the family's producer.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "fundle_sock.h"
#include "plat_root.h"
#include "rt_check.h"

struct rt_check_checker {
    int fd;
};

extern "C" {

rt_check_checker_t *rt_check_checker_open(uint32_t family)
{
    if (family != 1 && family != 2) {
        errno = EINVAL;
        return nullptr;
    }
    char plat[64];
    // Family 1 connects to "rtcheck_coprin4" and family 2 to "rtcheck_coprin6".
    snprintf(plat, sizeof plat, "/dev/fundle/rtcheck_coprin%d", family == 1 ? 4 : 6);
    int fd = fundle_sock_connect(plat);
    if (fd < 0)
        return nullptr;
    auto *c = static_cast<rt_check_checker_t *>(calloc(1, sizeof(rt_check_checker_t)));
    if (!c) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    c->fd = fd;
    return c;
}

int rt_check_checker_send(rt_check_checker_t *c, const uint8_t *p, size_t len)
{
    // MSG_NOSIGNAL turns a vanished producer into a -1 instead of a SIGPIPE that could end the
    // process.
    return send(c->fd, p, len, MSG_NOSIGNAL) == (ssize_t)len ? 0 : -1;
}

int rt_check_checker_recv(rt_check_checker_t *c, uint8_t *buf, size_t cap, rt_check_answer_t *a, int timeout_ms)
{
    struct pollfd p{c->fd, POLLIN, 0};
    int rc = poll(&p, 1, timeout_ms);
    if (rc == 0)
        return 0;
    // An interrupted wait is reported like a timeout, so 0 can come back before timeout_ms has
    // passed.
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    // With MSG_TRUNC, recv returns the packet's real length even if buf is smaller, so n > cap
    // reveals a cut packet. A result of 0 means the producer closed the connection.
    ssize_t n = recv(c->fd, buf, cap, MSG_TRUNC);
    if (n <= 0 || (size_t)n > cap)
        return -1;
    return rt_check_decode_answer(buf, (size_t)n, a) == 0 ? 1 : -1;
}

void rt_check_checker_close(rt_check_checker_t *c)
{
    if (!c)
        return;
    close(c->fd);
    free(c);
}

}  // extern "C"
