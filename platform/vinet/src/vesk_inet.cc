// The address library stand-in: the C library's numeric conversions, with
// name look-ups switched off.
#include "vesk_inet.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plat_root.h"

extern "C" {

int vesk_inet_pton(int family, const char *text, void *out)
{
    if (!text || !out)
        return 0;
    if (family != AF_INET && family != AF_INET6)
        return -1;
    return inet_pton(family, text, out);
}

uint32_t vesk_inet_addr(const char *text)
{
    struct in_addr a;
    if (!text || inet_pton(AF_INET, text, &a) != 1)
        return 0xffffffffu;
    return a.s_addr;
}

const char *vesk_inet_ntoa(uint32_t addr)
{
    static thread_local char buf[INET_ADDRSTRLEN];
    struct in_addr a;
    a.s_addr = addr;
    if (!inet_ntop(AF_INET, &a, buf, sizeof buf))
        buf[0] = '\0';
    return buf;
}

const char *vesk_inet_ntop(int family, const void *addr, char *buf, size_t size)
{
    if (!buf || size == 0)
        return nullptr;
    buf[0] = '\0';
    if (!addr || (family != AF_INET && family != AF_INET6))
        return nullptr;
    const char *r = inet_ntop(family, addr, buf, (socklen_t)(size > 0x7fffffff ? 0x7fffffff : size));
    if (!r)
        buf[0] = '\0';
    return r;
}

int ip_addr2hex_string2(const vesk_ip_addr_t *addr, char *out, size_t size)
{
    if (!addr || !out || size == 0)
        return -1;
    out[0] = '\0';
    if (addr->length > sizeof addr->addr || (size_t)addr->length * 2 + 1 > size)
        return -1;
    for (uint8_t i = 0; i < addr->length; i++)
        snprintf(out + 2 * i, 3, "%02x", addr->addr[i]);
    return 0;
}

int getaddrinfo_vesk(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res)
{
    struct addrinfo h;
    memset(&h, 0, sizeof h);
    if (hints) {
        h.ai_family = hints->ai_family;
        h.ai_socktype = hints->ai_socktype;
        h.ai_protocol = hints->ai_protocol;
        h.ai_flags = hints->ai_flags;
    }
    // Never a name look-up: configuration values stay addresses.
    h.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
    return getaddrinfo(node, service, &h, res);
}

void freeaddrinfo_vesk(struct addrinfo *res)
{
    if (res)
        freeaddrinfo(res);
}

int platform_get_router_type(void)
{
    const char *t = plat_fact("platform.router_type", "0");
    char *end = nullptr;
    long v = strtol(t, &end, 0);
    return (end && *end == '\0' && v >= 0 && v <= 0xffff) ? (int)v : 0;
}

int ipv4_is_bad_class(uint32_t addr)
{
    uint32_t h = ntohl(addr);
    if (h == 0xffffffffu)
        return 0;
    return (h >> 28) == 0xf || (h >> 24) == 0;
}

int ipv6_martian(const uint8_t a[16])
{
    static const uint8_t zero[16] = {};
    if (memcmp(a, zero, 16) == 0 || a[0] == 0xff)
        return 1;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(a, mapped, 12) == 0) {
        uint32_t v4;
        memcpy(&v4, a + 12, 4);
        uint32_t h = ntohl(v4);
        return h == 0 || h == 0xffffffffu || (h >> 24) == 127 || (h >> 28) == 0xe || ipv4_is_bad_class(v4);
    }
    return 0;
}

}  // extern "C"
