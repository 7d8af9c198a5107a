// Interface and address stand-ins over the host's interfaces.
#include "ifaddr_plat.h"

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
