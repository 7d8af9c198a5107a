/*
 * Management-plane access service, consumer side (stand-in).
 *
 * The management-plane addresses are the file "/etc/smiap/entries" under
 * the runtime root:
 *     flags <ipv4 0|1> <ipv6 0|1>
 *     <interface handle> <vrf id> <address>      (one line per entry)
 * Handles and ids are decimal or 0x hexadecimal. A consumer gets the whole
 * set as one notification when it registers (if the file exists) and again
 * each time the file is written, on its event manager.
 */
#ifndef SMIAP_CONSUMER_H
#define SMIAP_CONSUMER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SMIAP_MAX_ENTRIES 64

typedef struct smiap_addr {
    uint8_t family; /* 2 IPv4, 10 IPv6 */
    uint8_t addr[16];
} smiap_addr_t;

typedef struct smiap_entry {
    uint32_t ifhandle;
    uint32_t vrf_id;
    smiap_addr_t addr;
} smiap_entry_t;

typedef struct smiap_notif {
    uint32_t count;
    uint32_t ipv4;
    uint32_t ipv6;
    smiap_entry_t entries[SMIAP_MAX_ENTRIES];
} smiap_notif_t;

/* Called on the consumer's event manager; the notification lives for the call. */
typedef void (*smiap_nfn_fn)(const smiap_notif_t *notif, void *ctx);

/* Sets up the consumer on an event manager with its context. 0 or errno. */
int smiap_v2_ens_consumer_init(void *evm, void *ctx);
/* Registers the handler; *reg_status gets the service's answer (0). 0 or
 * errno (EINVAL before init). */
int smiap_v2_ens_consumer_register(smiap_nfn_fn fn, int *reg_status);

/* Parses the entries text (the file's format) into notif. 0, or EINVAL for
 * a malformed line (notif then holds nothing). */
int smiap_parse_entries(const char *text, smiap_notif_t *notif);

#ifdef __cplusplus
}
#endif

#endif
