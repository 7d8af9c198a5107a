// Least forms of the outside libraries the core calls (see
// rib_core_standin.h). Replaced by the platform's libraries when they
// exist on this machine:
// - the MPLS time-stamp service (mpls_timestamp_init);
// - the interface-address client (ip_addr_c_init);
// - the route-convergence command library's start-up (rcmd_lib_init);
// - the IPv6 access-list library that the debug prefix filter resolves
//   named lists with (ipv6_acl_*).
#include "rib_core_standin.h"

#include <errno.h>

zumet mpls_timestamp_init() { return 0; }
zumet ip_addr_c_init(event_mgr *) { return 0; }
void rcmd_lib_init(int, const char *) {}

// No access-list library on this machine: no list resolves, so a named
// filter lets every line through.
int ipv6_acl_get_list(event_mgr *, const char *, void **list)
{
    *list = nullptr;
    return ENOENT;
}
int ipv6_acl_match_prefix(void *, const uint8_t *, unsigned) { return 0; }
void ipv6_acl_release(void *) {}
