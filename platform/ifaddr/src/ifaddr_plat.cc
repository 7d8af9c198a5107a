// Interface and address stand-ins over the host's interfaces.
#include "ifaddr_plat.h"

#include <new>

#include <cstring>

#include <ifaddrs.h>
#include <net/if.h>

namespace {

// The first address of the family on the interface; IPv6 prefers a global
// address over a link-local one.
bool first_addr(uint32_t ifh, int family, void *out)
{
    char name[IF_NAMESIZE];
    if (!if_indextoname(ifh, name))
        return false;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return false;
    bool found = false;
    for (ifaddrs *a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != family || strcmp(a->ifa_name, name) != 0)
            continue;
        if (family == AF_INET) {
            memcpy(out, &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, 4);
            found = true;
            break;
        }
        const in6_addr &x = reinterpret_cast<sockaddr_in6 *>(a->ifa_addr)->sin6_addr;
        if (!found || !IN6_IS_ADDR_LINKLOCAL(&x)) {
            memcpy(out, &x, 16);
            found = true;
            if (!IN6_IS_ADDR_LINKLOCAL(&x))
                break;
        }
    }
    freeifaddrs(all);
    return found;
}

}  // namespace

extern "C" zumet interface_find(const char *name, uint32_t *ifh)
{
    if (!name || !*name || !ifh)
        return IFADDR_ERR_ARG;
    unsigned idx = if_nametoindex(name);
    if (!idx && strcmp(name, "Loopback0") == 0)
        idx = IFADDR_IFH_LOOPBACK0;
    if (!idx && strcmp(name, "Null0") == 0)
        idx = IFADDR_IFH_NULL0;
    if (!idx)
        return IFADDR_ERR_NO_IF;
    *ifh = idx;
    return 0;
}

extern "C" zumet imc_state_query(uint32_t ifh, uint32_t *state)
{
    char name[IF_NAMESIZE];
    if (state && (ifh == IFADDR_IFH_LOOPBACK0 || ifh == IFADDR_IFH_NULL0)) {
        *state = IM_STATE_UP;
        return 0;
    }
    if (!state || !if_indextoname(ifh, name))
        return IFADDR_ERR_NO_IF;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return IFADDR_ERR_NO_IF;
    *state = 0;
    for (ifaddrs *a = all; a; a = a->ifa_next)
        if (strcmp(a->ifa_name, name) == 0 && (a->ifa_flags & IFF_UP))
            *state = IM_STATE_UP;
    freeifaddrs(all);
    return 0;
}

extern "C" zumet ip_addr_c_init(void) { return 0; }

extern "C" zumet ip_addr_c_get_v4_best(uint32_t ifh, struct in_addr *addr)
{
    return addr && first_addr(ifh, AF_INET, addr) ? 0 : IFADDR_ERR_NO_ADDR;
}

extern "C" zumet ip_addr_c_get_v6_addr(uint32_t ifh, struct in6_addr *addr)
{
    return addr && first_addr(ifh, AF_INET6, addr) ? 0 : IFADDR_ERR_NO_ADDR;
}

extern "C" void ip_addr_c_term(void) {}

extern "C" const char *ifaddr_strerror(zumet rc)
{
    switch (rc) {
    case 0: return "Success";
    case IFADDR_ERR_NO_IF: return "no such interface";
    case IFADDR_ERR_NO_ADDR: return "no address on the interface";
    default: return "invalid argument";
    }
}

struct iparm_al {
    int unused;
};

extern "C" zumet imc_control_server_bind(void)
{
    return 0;
}

// The interface's link-local address, taken from the host's addresses.
extern "C" zumet imc_attr_query(uint32_t ifh, uint32_t attr, void *buf, uint32_t *len)
{
    char name[IF_NAMESIZE];
    if (!buf || !len || attr != IMC_ATTR_IPV6_LINKLOCAL || *len < IPARM_TLV_SIZE)
        return IFADDR_ERR_ARG;
    if (!if_indextoname(ifh, name))
        return IFADDR_ERR_NO_IF;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return IFADDR_ERR_NO_IF;
    bool found = false;
    for (ifaddrs *a = all; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || strcmp(a->ifa_name, name) != 0)
            continue;
        const in6_addr &x = reinterpret_cast<sockaddr_in6 *>(a->ifa_addr)->sin6_addr;
        if (!IN6_IS_ADDR_LINKLOCAL(&x))
            continue;
        uint8_t *p = static_cast<uint8_t *>(buf);
        p[0] = 0;
        p[1] = IPARM_TLV_LINKLOCAL;
        p[2] = 0;
        p[3] = 16;
        memcpy(p + 4, &x, 16);
        *len = IPARM_TLV_SIZE;
        found = true;
    }
    freeifaddrs(all);
    return found ? 0 : IFADDR_ERR_NO_ADDR;
}

extern "C" zumet iparm_al_c_init(iparm_al_t **al)
{
    if (!al)
        return IFADDR_ERR_ARG;
    *al = new (std::nothrow) iparm_al{};
    return *al ? 0 : IFADDR_ERR_ARG;
}

extern "C" zumet iparm_al_c_lltlv2addr(iparm_al_t *al, const void *tlv, uint32_t len, struct in6_addr *addr)
{
    const uint8_t *p = static_cast<const uint8_t *>(tlv);
    if (!al || !p || !addr || len < IPARM_TLV_SIZE || p[0] != 0 || p[1] != IPARM_TLV_LINKLOCAL || p[2] != 0 ||
        p[3] != 16)
        return IFADDR_ERR_ARG;
    memcpy(addr, p + 4, 16);
    return IN6_IS_ADDR_LINKLOCAL(addr) ? 0 : IFADDR_ERR_ARG;
}

extern "C" void iparm_al_c_free(iparm_al_t *al)
{
    delete al;
}
