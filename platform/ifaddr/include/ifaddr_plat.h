/*
 * Interface manager and IP address library stand-ins: interfaces by name,
 * their state, and their addresses (from the host's own interfaces).
 */
#ifndef IFADDR_PLAT_H
#define IFADDR_PLAT_H

#include <netinet/in.h>
#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IFADDR_ERR_NO_IF ((zumet)0xa3a20200u)
#define IFADDR_ERR_NO_ADDR ((zumet)0xa3a20400u)
#define IFADDR_ERR_ARG ((zumet)0xa3a20600u)

/* Interfaces every node has besides the host's own (handles above any
 * host index; the interface manager's stand-in names them alike). */
#define IFADDR_IFH_LOOPBACK0 0x40000001u
#define IFADDR_IFH_NULL0 0x40000002u

/* Interface state of imc_state_query: 3 up. */
#define IM_STATE_UP 3u

/* Interface attributes of imc_attr_query. */
#define IMC_ATTR_IPV6_LINKLOCAL 1u
/* Link-local address element of the attribute: type, length, address. */
#define IPARM_TLV_LINKLOCAL 0x26u
#define IPARM_TLV_SIZE 20u

typedef struct iparm_al iparm_al_t;

zumet interface_find(const char *name, uint32_t *ifh);
/* The interface manager's control connection (kept by the process). 0. */
zumet imc_control_server_bind(void);
/* An attribute of an interface into buf (*len bytes in, the size out). */
zumet imc_attr_query(uint32_t ifh, uint32_t attr, void *buf, uint32_t *len);
/* Address lists: the link-local element of an attribute to its address. */
zumet iparm_al_c_init(iparm_al_t **al);
zumet iparm_al_c_lltlv2addr(iparm_al_t *al, const void *tlv, uint32_t len, struct in6_addr *addr);
void iparm_al_c_free(iparm_al_t *al);
zumet imc_state_query(uint32_t ifh, uint32_t *state);
zumet ip_addr_c_init(void);
zumet ip_addr_c_get_v4_best(uint32_t ifh, struct in_addr *addr);
zumet ip_addr_c_get_v6_addr(uint32_t ifh, struct in6_addr *addr);
void ip_addr_c_term(void);
const char *ifaddr_strerror(zumet rc);

#ifdef __cplusplus
}
#endif

#endif
