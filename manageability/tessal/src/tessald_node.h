// Node and platform questions the daemon asks its platform library.
#pragma once

#include <cstdint>

extern "C" {
// Family name of the platform's router type ("unknown" when not listed).
const char *tessald_get_platform_name_string(void);
int tessald_is_optical_platform(void);
// 1 when the platform has route-processor redundancy.
int tessald_platform_supports_red(void);
// Partner route processor: internal IPv4 address (host order), 0 when
// unknown; its node name in a buffer the next call overwrites, or null.
uint32_t tessal_get_partner_internalIPaddr(void);
const char *tessal_get_partner_nodename(void);
const char *tessald_get_zumet_string(uint32_t status);
// Optical terminal devices: 0, or -1 (traced). ifname holds 64 bytes.
int tessald_terminal_dev_to_ifname(uint32_t index, char *ifname);
int tessald_ifname_to_terminal_dev(const char *ifname, uint32_t *index);
// 1 when the gRPC configuration root exists in the data store.
int tessal_configured_check(void);
// VRF name of an id into name (32 bytes): 0; "default" with 19 when the
// VRF-table client is not bound, 2 when no VRF has the id, or the lookup's
// status; 22 without a buffer.
uint32_t tessald_vrf_welk_vrf_id_to_vrf_name(uint32_t vrf_id, char *name);
// Interface name of a handle into ifname (64 bytes): 0, 22 or the
// interface manager's status.
uint32_t tessal_ifhandle2ifname(uint32_t ifhandle, char *ifname);
}
