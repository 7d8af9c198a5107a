/*
 * SRv6 updates of the update stream (fetch kind 21): the opcode and
 * static-endpoint records handed to the kind-23 and kind-25 handlers, and
 * their decoders.
 */
#ifndef COPRIN_SRV6_UPDATE_H
#define COPRIN_SRV6_UPDATE_H

#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An address of at most 16 bytes and its length (128 when not given). */
typedef struct coprin_srv6_addr_slot {
    uint8_t addr[16];
    uint8_t len;
    uint8_t pad[7];
} coprin_srv6_addr_slot;

/* What a SID serves, by the context the message carries. */
typedef struct coprin_srv6_end_ctx {
    uint32_t table_id;  /* table id or EVI */
    uint32_t value;     /* opaque id, next-hop set id, Ethernet tag or policy colour */
    uint32_t value2;    /* interface handle, or the policy endpoint's family */
    uint32_t value3;    /* the policy endpoint's IPv4 address */
    uint16_t value16;   /* algorithm */
    uint8_t value8;     /* protected */
    uint8_t pad;
    uint8_t addr[16];   /* next hop or the policy endpoint's IPv6 address */
    char name[48];      /* differentiator, at most 46 characters */
    char name2[128];    /* VRF (32), interface (65) or policy (127) name */
    uint8_t app_data[8]; /* application data: opcode entries only */
    uint8_t pad2[4];
} coprin_srv6_end_ctx;

typedef struct coprin_srv6_opcode_entry {
    uint32_t opcode;
    uint32_t behavior; /* endpoint function type */
    coprin_srv6_end_ctx ctx;
    uint32_t locator_id;
    uint32_t is_delete;
    uint32_t value; /* the protocol id */
    uint32_t pad;
} coprin_srv6_opcode_entry;

typedef struct coprin_srv6_static_endpoint_entry {
    coprin_srv6_addr_slot sid;
    uint32_t behavior; /* endpoint function type */
    uint32_t pad;
    coprin_srv6_end_ctx ctx;
} coprin_srv6_static_endpoint_entry;

/* The SRv6 configuration handed to the kind-22 handler: the global part,
 * then at most 16 locators. */
typedef struct coprin_srv6_glb_record {
    uint32_t state;
    uint32_t locator_glb; /* the last locator id given out */
    coprin_srv6_addr_slot encap_sa;
    uint8_t hop_limit_propagate, hop_limit_use_default, tc_propagate, tc_use_default;
    uint32_t hop_limit;
    uint32_t tc;
    uint32_t evpn_nexthdr; /* 143 when not given */
    uint32_t oumerge_mode;
    uint32_t lib_start, elib_start, ewlib_start; /* 0xffff when not given */
    uint32_t n_modes;
    uint32_t pad;
    struct {
        uint32_t enabled;
        uint32_t pad;
        coprin_srv6_addr_slot sid_block;
    } modes[2];
    uint8_t pad2[24];
} coprin_srv6_glb_record;

typedef struct coprin_srv6_locator_glb_record {
    uint32_t state;
    uint32_t last_alloc_loc_id;
} coprin_srv6_locator_glb_record;

typedef struct coprin_srv6_sid_fmt_entry {
    uint32_t behavior; /* endpoint function type */
    uint32_t fmt;
    coprin_srv6_addr_slot sid;
    uint8_t block_len, node_len, func_len, arg_len; /* structure: zero without a format library */
    uint32_t pad;
} coprin_srv6_sid_fmt_entry;

typedef struct coprin_srv6_locator_record {
    char name[60]; /* at most 59 characters */
    uint32_t id;
    coprin_srv6_addr_slot prefix;
    uint32_t fmt, flags, if_handle, fsm_state, algo_id, usid_behavior;
    uint8_t oor, global_oor, pad[2];
    uint32_t n_sid_fmts;
    coprin_srv6_sid_fmt_entry sid_fmts[5];
    uint32_t lib_ranges[8];
    uint8_t pad2[40];
} coprin_srv6_locator_record;

#define COPRIN_SRV6_MAX_LOCATORS 16
/* The whole configuration record (6432 bytes). */
typedef struct coprin_srv6_config {
    coprin_srv6_glb_record glb;
    coprin_srv6_locator_record locators[COPRIN_SRV6_MAX_LOCATORS];
} coprin_srv6_config;

/* Single messages: 0, the codec's error, or 22 for a missing argument. */
zumet rib_server_srv6_decode_glb_info_from_msg(const uint8_t *msg, uint32_t len, coprin_srv6_glb_record *out);
zumet rib_server_srv6_decode_locator_glb_info_from_msg(const uint8_t *msg, uint32_t len,
                                                       coprin_srv6_locator_glb_record *out);
zumet rib_server_srv6_decode_locator_from_msg(const uint8_t *msg, uint32_t len, coprin_srv6_locator_record *out);

/* A message behaviour value as the client's endpoint function type (0 for
 * values without one). */
uint32_t coprin_srv6_behavior_to_end_func(uint32_t msg_behavior);

/* One opcode or static-endpoint message into out: 0; the codec's error
 * when it does not decode; 22 when it carries nothing (or, for an opcode,
 * no opcode or behaviour). The static endpoint gives 0xa2d28000 when its
 * SID is missing (the entry is filled all the same). */
zumet rib_server_decode_srv6_opcode_entry_from_msg(const uint8_t *msg, uint32_t len, coprin_srv6_opcode_entry *out);
zumet rib_server_decode_srv6_static_endpoint_entry_from_msg(const uint8_t *msg, uint32_t len,
                                                           coprin_srv6_static_endpoint_entry *out);

/* One SRv6 update: the configuration to the kind-22 handler (table,
 * record, user), the opcode entry to kind 23 (table, entry, operation,
 * user), the static endpoint to kind 25 (same). 0xa2d28000 when it does
 * not decode; the static endpoint's result for type 3, 0 otherwise. */
zumet rib_server_decode_srv6_update(uint32_t table, const uint8_t *payload, uint32_t len, void *const *handlers,
                                    void *user);

#ifdef __cplusplus
}
#endif

#endif
