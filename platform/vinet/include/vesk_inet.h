/*
 * vesk_inet: the platform's address library as the mapping libraries use
 * it. Numeric only: no text is ever looked up as a host name. Also the
 * router type from the platform description file.
 */
#ifndef VESK_INET_H
#define VESK_INET_H

#include <netdb.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An address record: family (2 IPv4, 10 IPv6, 0 none), length in bytes, address in network order. */
typedef struct vesk_ip_addr {
    uint8_t family;
    uint8_t length;
    uint8_t addr[16];
} vesk_ip_addr_t;

/* As inet_pton: 1 parsed, 0 not an address of that family, -1 unknown family. */
int vesk_inet_pton(int family, const char *text, void *out);
/* As inet_ntop: the text in buf, or null for an unknown family or a
 * buffer too small (buf then holds an empty text when size allows). */
const char *vesk_inet_ntop(int family, const void *addr, char *buf, size_t size);
/* Dotted IPv4 text to its 32-bit value in network order; 0xffffffff when it is none. */
uint32_t vesk_inet_addr(const char *text);
/* IPv4 value (network order) to dotted text in a per-thread buffer, valid until the next call. */
const char *vesk_inet_ntoa(uint32_t addr);
/* The address bytes as lower-case hexadecimal text; 0, or -1 when it does not fit or the record is bad. */
int ip_addr2hex_string2(const vesk_ip_addr_t *addr, char *out, size_t size);
/* getaddrinfo for numeric hosts and services only; a name is refused (EAI_NONAME). */
int getaddrinfo_vesk(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res);
void freeaddrinfo_vesk(struct addrinfo *res);
/* The router type number of the platform description ("platform.router_type", default 0). */
int platform_get_router_type(void);
/* 1 for a class E address (240.0.0.0/4 short of the limited broadcast) or
 * one in 0.0.0.0/8; addr in network order. */
int ipv4_is_bad_class(uint32_t addr);
/* 1 for an IPv6 address that may not appear as a peer: unspecified,
 * multicast or an IPv4-mapped martian. */
int ipv6_martian(const uint8_t addr[16]);

#ifdef __cplusplus
}
#endif

#endif
