/*
 * The platform socket library: BSD-style option numbers and socket
 * addresses (length byte, family byte) over Linux sockets.
 *
 * Address families are 2 (IPv4) and 10 (IPv6). A VRF is a network
 * namespace (see welk_c.h): setting the VRF option on a socket that is not
 * bound yet re-creates it inside the VRF's namespace under the same
 * descriptor number and re-applies the options set so far. IPv6 sockets
 * are IPv6-only, so one port can be bound on both families.
 */
#ifndef PLAT_SOCK_H
#define PLAT_SOCK_H

#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Levels. */
#define VESK_SOL_SOCKET 0xffff
#define VESK_IPPROTO_IP 0
#define VESK_IPPROTO_TCP 6
#define VESK_IPPROTO_IPV6 41
#define VESK_SOL_VRF 257

/* Socket-level options. */
#define VESK_SO_REUSEADDR 0x0004
#define VESK_SO_KEEPALIVE 0x0008
#define VESK_SO_LINGER 0x0080
#define VESK_SO_NBIO 0x0400
#define VESK_SO_ERR_EXT 0x8000
/* TCP options. */
#define VESK_TCP_NODELAY 1
#define VESK_TCP_KEEPALIVE 5
/* IP options. */
#define VESK_IP_TOS 3
#define VESK_IPV6_TCLASS 102
/* VRF option (level VESK_SOL_VRF). */
#define VESK_SO_VRF 38
#define VESK_VRF_OP_SET 0
#define VESK_VRF_OP_CLEAR 1

struct vesk_vrf_opt {
    uint32_t vrf_id;
    uint32_t op;
    uint8_t zero[16];
};

struct vesk_linger {
    int32_t l_onoff;
    int32_t l_linger;
};

/* BSD-form socket address: offset 0 length, offset 1 family, offset 2 port
 * (network order), then the family's fields (IPv4 address at 4; IPv6 flow
 * at 4, address at 8, scope id at 24). */
struct vesk_sockaddr {
    uint8_t len;
    uint8_t family;
    uint8_t data[30];
};

/* Request of vbind (56 bytes). */
struct vesk_vbind_req {
    uint32_t vrf_id;
    uint32_t pad0;
    struct vesk_sockaddr addr;
    uint32_t addrlen;
    uint32_t pad1;
    uint32_t vrf_err;
    uint32_t pad2;
};

/* Each call answers as its POSIX counterpart: -1 with errno on failure. */
int vsocket(int family, int type, int protocol);
int _vesk_setsockopt(int fd, int level, int opt, const void *val, socklen_t len);
int _vesk_getsockopt(int fd, int level, int opt, void *val, socklen_t *len);
/*
 * Moves the socket to the request's VRF when needed, then binds. A bind to
 * every address with a non-zero port binds to the platform facts
 * "listen_addr4" or "listen_addr6" instead when they are set ("0.0.0.0" and
 * "::" keep every address; a fact that is no address fails with
 * EADDRNOTAVAIL).
 */
int vbind(int fd, struct vesk_vbind_req *req);
int _vesk_listen(int fd, int backlog);
/* The peer address comes back in BSD form, cut to *len. */
int _vesk_accept(int fd, void *peer, socklen_t *len);
int vesk_close(int fd);

#ifdef __cplusplus
}
#endif

#endif
