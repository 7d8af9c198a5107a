/*
 * SSH protocol-1 packet layer shared by the server session and the client:
 * the client's version exchange, framing with padding and CRC-32, DES and
 * triple-DES ciphers, packet receive with the CRC-32 compensation-attack
 * detector. One connection record per process; not re-entrant.
 *
 * Files: ssh1_packet.cc (framing, send, receive, version exchange),
 * ssh1_crc.cc (CRC-32 and the attack detector), ssh1_cipher.cc (ciphers),
 * ssh1_session_id.cc, ssh1_put.cc (payload builder), ssh1_get.cc (payload
 * reader), ssh1_text.cc (hex dumps, peer text), ssh1_free_all.cc.
 */
#ifndef SSH1_PACKET_H
#define SSH1_PACKET_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "plat_cursor.h"
#include "plat_sock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message codes. */
enum {
    SSH1_MSG_DISCONNECT = 1,
    SSH1_SMSG_PUBLIC_KEY = 2,
    SSH1_CMSG_SESSION_KEY = 3,
    SSH1_CMSG_USER = 4,
    SSH1_CMSG_AUTH_PASSWORD = 9,
    SSH1_CMSG_REQUEST_PTY = 10,
    SSH1_CMSG_WINDOW_SIZE = 11,
    SSH1_CMSG_EXEC_SHELL = 12,
    SSH1_SMSG_SUCCESS = 14,
    SSH1_SMSG_FAILURE = 15,
    SSH1_CMSG_STDIN_DATA = 16,
    SSH1_SMSG_STDOUT_DATA = 17,
    SSH1_SMSG_STDERR_DATA = 18,
    SSH1_CMSG_EOF = 19,
    SSH1_SMSG_EXITSTATUS = 20,
    SSH1_MSG_IGNORE = 32,
    SSH1_CMSG_EXIT_CONFIRMATION = 33,
    SSH1_MSG_DEBUG = 36,
    SSH1_CMSG_MAX_PACKET_SIZE = 38,
};

/* Cipher types. */
#define SSH1_CIPHER_DES 2
#define SSH1_CIPHER_3DES 3

/* Send and receive modes. */
#define SSH1_MODE_PACKET 0
#define SSH1_MODE_RAW 1

#define SSH1_LINK_GONE (-2)
#define SSH1_STAGE_SIZE 1024u
#define SSH1_MAX_PADDED 1262144u
#define SSH1_OUT_TYPE_OFF 12u
#define SSH1_VERSION_LINE_MAX 128u

typedef struct ssh1_cipher_ctx {
    int32_t type;
    /* encrypt 1, decrypt 1, encrypt 2, decrypt 2, encrypt 3, decrypt 3 */
    void *obj[6];
} ssh1_cipher_ctx;

typedef struct ssh1_conn {
    int32_t sock;
    int32_t tty_fd;
    char tty_name[32];
    uint32_t state;
    uint32_t proto_flags;
    ssh1_cipher_ctx *cipher;
    uint32_t out_cap;
    uint8_t *stage_ptr;
    int32_t stage_count;
    uint8_t *in_buf;
    uint32_t in_len;
    uint32_t in_type_off;
    uint8_t *out_buf;
    uint8_t *out_ptr;
    struct vesk_sockaddr peer;
} ssh1_conn;

/* The link state: SSH1_LINK_GONE once the connection is closed or failed. */
extern int32_t ssh1_link_state;
/* The process clean-up the layer runs on fatal failures (allocation of its
 * buffers, random padding, cipher objects); null in tests: the call fails. */
extern void (*ssh1_fatal_hook)(int sig);
/* Called when a blocking read or write was interrupted by a signal, so the
 * program can act on what its handler recorded. */
extern void (*ssh1_intr_hook)(void);

/* Writes len bytes of data to c's socket; 0 when all went out. A signal
 * does not cut in: *interrupted tells the caller one came, to act on once
 * the bytes are out (its clean-up sends packets of its own). After a
 * signal the rest must move within a second at a time, else the link is
 * gone and the clean-up sends nothing more: a peer that stopped reading
 * cannot hold a signalled process. */
int ssh1_write_all(ssh1_conn *c, const uint8_t *data, size_t len, bool *interrupted);

int ssh_version_exchange(ssh1_conn *c);
int ssh_send_packet(const uint8_t *data, int len, int mode, ssh1_conn *c);
int ssh_receive(uint8_t **out, uint32_t *len, int mode, ssh1_conn *c);
int ssh_fill_packet(ssh1_conn *c);
uint32_t ssh_check_packet(ssh1_conn *c);
int ssh_set_cipher(int type, const uint8_t *key, int key_len, ssh1_conn *c);
int ssh_encrypt(uint8_t *data, uint32_t len, ssh1_conn *c);
int ssh_decrypt(uint8_t *data, uint32_t len, ssh1_conn *c);
void ssh_cipher_free(ssh1_conn *c);
int ssh_session_id_compute(uint8_t out[16], const uint8_t cookie[8], uint32_t host_len, const uint8_t *host_mod,
                           uint32_t server_len, const uint8_t *server_mod);
uint32_t ssh_crc32(const uint8_t *data, size_t len);
int ssh_crc_attack_detect(const uint8_t *data, size_t len);
void dump_hex(const uint8_t *data, size_t len, int flag_index);
const char *ssh_peer_text(const struct vesk_sockaddr *peer);
/* ssh_free_all(n, &p1, &p2, ...): frees each pointer and sets it to null. */
void ssh_free_all(int count, ...);

/* Resets a connection record: socket and terminal -1, terminal name
 * "XXXXX", no cipher, capacity 1024. */
void ssh1_conn_reset(ssh1_conn *c);
/* Drops the staged bytes and the packet buffers (for tests and clean-up). */
void ssh1_conn_release(ssh1_conn *c);

/* Packet building: the type byte at offset 12, the payload after it. */
int ssh1_pkt_start(ssh1_conn *c, uint8_t type);
int ssh1_put_bytes(ssh1_conn *c, const void *p, size_t n);
int ssh1_put_u32(ssh1_conn *c, uint32_t v);
int ssh1_put_string(ssh1_conn *c, const void *p, uint32_t n);
/* Multiple-precision integer: bit count = bytes x 8, then the bytes. */
int ssh1_put_mpint(ssh1_conn *c, const uint8_t *p, uint32_t n);

/* Reading a received payload (after the type byte) through the platform's
 * bounded cursor; each getter returns 0 or -1 and leaves the cursor where
 * it was on -1. */
typedef plat_cursor ssh1_reader;
ssh1_reader ssh1_reader_of(const uint8_t *p, uint32_t n);
int ssh1_get_u32(ssh1_reader *r, uint32_t *v);
int ssh1_get_bytes(ssh1_reader *r, const uint8_t **p, uint32_t n);
int ssh1_get_string(ssh1_reader *r, const uint8_t **p, uint32_t *n);
int ssh1_get_mpint(ssh1_reader *r, const uint8_t **p, uint32_t *n);

#ifdef __cplusplus
}
#endif

#endif
