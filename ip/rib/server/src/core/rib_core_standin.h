/*
 * Outside libraries the server calls that this machine lacks (the MPLS
 * time stamps, the interface-address client, the route-convergence
 * command library, the IPv6 access-list library), in the least form that
 * lets the server start and serve binds.
 */
#pragma once

#include "zumet.h"

struct event_mgr;

/* Start-up steps of the main thread and the management thread. */
zumet mpls_timestamp_init();
zumet ip_addr_c_init(event_mgr *evm);
void rcmd_lib_init(int family, const char *name);

/* The IPv6 access-list library: resolve a list by name (0 or an errno
 * value), match a 16-byte prefix and length (1 when it matches), release. */
int ipv6_acl_get_list(event_mgr *evm, const char *name, void **list);
int ipv6_acl_match_prefix(void *list, const uint8_t *prefix, unsigned len);
void ipv6_acl_release(void *list);
