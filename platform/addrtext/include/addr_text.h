/*
 * Address text: the hexadecimal form in which show-data paths name
 * addresses (the address bytes in network order, two lower-case digits
 * each: 8 digits an IPv4 address, 32 an IPv6 address) and the printable
 * form of an address.
 */
#ifndef ADDR_TEXT_H
#define ADDR_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The data store's code for a malformed request: a text that is no address. */
#define ADDR_TEXT_ERR_PARSE ((zumet)0x40818800u)

/* An address: family 2 IPv4 (4 bytes) or 10 IPv6 (16 bytes). */
typedef struct ip_addr_text {
    uint8_t family;
    uint8_t length;
    uint8_t addr[16];
} ip_addr_text_t;

/* Hexadecimal text (upper or lower case) into *out: 8 digits an IPv4
 * address, 32 an IPv6 address, "" the zero IPv6 address. Any other text
 * gives ADDR_TEXT_ERR_PARSE and leaves *out cleared. */
zumet hex_string2ip_addr(const char *text, ip_addr_text_t *out);
/* The hexadecimal text of an address into out (at least 33 bytes for
 * IPv6, 9 for IPv4); ADDR_TEXT_ERR_PARSE for a bad record or a short buffer. */
zumet ip_addr2hex_string(const ip_addr_text_t *addr, char *out, size_t size);
/* The printable text ("192.0.2.1", "2001:db8::1") into out (46 bytes do);
 * ADDR_TEXT_ERR_PARSE for a bad record or a short buffer. */
zumet ip_addr_string(const ip_addr_text_t *addr, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
