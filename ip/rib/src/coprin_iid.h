/*
 * libcoprin: internal ids (IIDs). The request a client puts on a route to
 * have an IID allocated or freed, the IID updates of the update stream
 * (fetch kind 24) and the single-message decoder of an IID entry.
 */
#ifndef COPRIN_IID_H
#define COPRIN_IID_H

#include <stdint.h>

#include "coprin_client.h"
#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

struct rib_batch_buffer;

/* Context kinds of an IID. */
#define COPRIN_IID_CTX_EVPN_VPWS 1u
#define COPRIN_IID_CTX_LSS 2u
#define COPRIN_IID_CTX_EVPN_ELAN 3u
#define COPRIN_IID_CTX_AFT_NHG 4u
#define COPRIN_IID_CTX_L2VPN_IP_TUNNEL 5u
#define COPRIN_IID_CTX_SL_ID 6u
#define COPRIN_IID_LSS_MAX_SIDS 7u
#define COPRIN_IID_SL_NAME_LEN 132u

/* The IID request (152 bytes): its context kind, then the kind's values.
 * Kind 4 keeps the VRF id at 8 and the AFT id at 16, as coprin_iid_ctx. */
typedef struct coprin_iid_req {
    uint32_t kind;
    uint32_t reserved;
    union {
        struct {
            uint32_t evi, eth_tag, type;
        } evpn_vpws;
        struct {
            uint32_t headend_type;
            uint8_t nh[16];
            uint32_t fmt, if_handle;
            uint8_t num_sids;
            uint8_t pad[3];
            uint8_t sids[COPRIN_IID_LSS_MAX_SIDS][16];
        } lss;
        struct { /* kinds 3 and 5 */
            uint32_t evi;
            uint8_t esi[10];
            uint8_t pad[2];
            uint32_t eth_tag, type;
            uint8_t nh[16];
            uint32_t opaque_id;
            uint8_t encap; /* 255 when the update carries none */
        } evpn_elan;
        struct {
            uint64_t vrf_id;
            uint64_t aft_id;
        } aft_nhg;
        struct {
            uint16_t policy_id;
            uint16_t pad;
            uint32_t preference;
            char name[COPRIN_IID_SL_NAME_LEN];
        } sl_id;
        uint8_t raw[144];
    } u;
} coprin_iid_req_t;

/* An IID update as the kind-24 handler gets it (168 bytes). */
typedef struct coprin_iid_update {
    coprin_iid_req_t req;
    uint32_t iid;
    uint32_t proto_id;
    uint32_t oor; /* the IID space ran out */
    uint32_t reserved;
} coprin_iid_update_t;

/* An IID entry as a checkpoint record keeps it (192 bytes). */
typedef struct coprin_iid_entry {
    coprin_iid_req_t req;
    uint32_t iid;
    uint8_t reserved[36];
} coprin_iid_entry_t;

/* Fetch kind 24: (table, record, operation (1: deleted), user data). The
 * record lives until the handler returns. */
typedef void (*coprin_iid_update_fn)(uint32_t table, coprin_iid_update_t *rec, uint32_t op, void *user);

/* One IID update message of the stream: decoded and handed to the kind-24
 * handler of the handler table. 0; 0xa2d28000 when it does not decode;
 * 0x42d2c400 without a context, for an unknown kind or an LSS context,
 * which is not handed on. */
zumet rib_server_decode_iid_update(uint32_t table, const uint8_t *payload, uint32_t len, void *const *handlers,
                                   void *user);
/* An IID entry message into *out (no handler); 22 without arguments. */
zumet rib_server_decode_iid_entry(const uint8_t *payload, uint32_t len, coprin_iid_entry_t *out);

/* IID request entries (route entry 15, 168 bytes: the request, the free
 * flag, the IID to free, the context) on the open route of an IPv6
 * buffer. 1; 13 when the batch's table is not the IID table or a default
 * unicast table (or a multi-table batch has no open table); the entry
 * writer's refusals (-1, 14, 15) otherwise. A missing buffer or request
 * stops the process. */
int coprin6_batch_buffer_add_iid_req(struct rib_batch_buffer *b, const coprin_iid_req_t *req, uint64_t ctx);
int coprin6_batch_buffer_free_iid_req(struct rib_batch_buffer *b, const coprin_iid_req_t *req, uint32_t iid,
                                      uint64_t ctx);
/* A table item for the IID table. */
int coprin6_batch_buffer_iid_table_init(struct rib_batch_buffer *b, uint16_t protoid);
/* Table item, route ::/0, the request, the route finished: the first step
 * that does not answer 1 ends the call with its answer. */
int coprin6_batch_buffer_add_iid_only_req(struct rib_batch_buffer *b, uint16_t protoid, const coprin_iid_req_t *req,
                                          uint64_t ctx);
int coprin6_batch_buffer_free_iid_only_req(struct rib_batch_buffer *b, uint16_t protoid, const coprin_iid_req_t *req,
                                           uint32_t iid, uint64_t ctx);
/* Through the connection's family: 3 on an IPv4 connection. */
int coprin_batch_buffer_add_iid_req(coprin_conn_p conn, struct rib_batch_buffer *b, const coprin_iid_req_t *req,
                                    uint64_t ctx);
int coprin_batch_buffer_free_iid_req(coprin_conn_p conn, struct rib_batch_buffer *b, const coprin_iid_req_t *req,
                                     uint32_t iid, uint64_t ctx);
int coprin_batch_buffer_add_iid_only_req(coprin_conn_p conn, struct rib_batch_buffer *b, uint16_t protoid,
                                         const coprin_iid_req_t *req, uint64_t ctx);
int coprin_batch_buffer_free_iid_only_req(coprin_conn_p conn, struct rib_batch_buffer *b, uint16_t protoid,
                                          const coprin_iid_req_t *req, uint32_t iid, uint64_t ctx);

#ifdef __cplusplus
}
#endif

#endif
