/* Tunnel-session list that slot 12 of the callback table returns: allocated
 * zero-filled by the daemon, every text a heap copy or null; the library
 * frees the texts and the record after encoding. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct grpc_tunnel_dest {
    char *addr;
    int32_t status;
    char *status_str;
    char *source_intf;
    char *vrf;
    char *source_ip;
    char *source_vrf;
    char *source_virtual_ip; /* always null */
    int32_t virtual_ip_enabled;
    char *target;
    char *listen_address;
    char *address_family;
    int64_t last_connected_ts;
    int64_t last_attempted_ts;
} grpc_tunnel_dest_t;

#define GRPC_TUNNEL_DEST_MAX 128

typedef struct grpc_tunnel_sessions {
    uint8_t count;
    grpc_tunnel_dest_t dest[GRPC_TUNNEL_DEST_MAX];
} grpc_tunnel_sessions_t;

/* Slot 12 entry point of the daemon. */
grpc_tunnel_sessions_t *tessald_grpc_tunnels_get_c(void);

#ifdef __cplusplus
}
#endif
