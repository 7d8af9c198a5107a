/*
 * Show support of the per-information-source route counts: operations 18-23
 * of the table type. A show request owns one context; the operations take
 * it in the walk context of their arguments.
 */
#pragma once

#include <stdint.h>

#include "rib_ti.h"

#define RIB_TI_OP_SHOW_INIT 18u
#define RIB_TI_OP_SHOW_FREE 19u
#define RIB_TI_OP_SHOW_KEY 20u
#define RIB_TI_OP_SHOW_NAMING 21u
#define RIB_TI_OP_SHOW_FILL 22u
#define RIB_TI_OP_SHOW_NOOP 23u

#define RIB_INFOSRC_SHOW_RECORD "coprin6_edm_infosrc_cnt"
#define RIB_INFOSRC_NAMING_LEN 256u
#define RIB_INFOSRC_KEY_BUF_LEN 184u

/* The show record: "InfoSourcePrefix" (text) and "InfoSourceCount". */
struct rib_infosrc_show_rec {
    const char *prefix;
    uint32_t count;
};

/* A request: its name, or the elements of its path and which one is the
 * key ("*" there is a wildcard). */
struct rib_infosrc_show_req {
    const char *name;
    const char *const *path;
    uint32_t path_len;
    uint32_t key_elem;
};

struct rib_infosrc_show_ctx {
    const char *record; /* record description name */
    rib_infosrc_show_rec *rec;
    uint8_t *key;  /* RIB_INFOSRC_KEY_BUF_LEN bytes; a rib_server_infosrc_update_t first */
    char *naming;  /* RIB_INFOSRC_NAMING_LEN bytes */
    int has_key;
};

/* Hexadecimal address form: 8 digits for IPv4, 32 for IPv6. */
void rib_infosrc_addr_hex(const rib_server_infosrc_update_t *k, char *buf, uint32_t len);
/* 0, or the invalid-argument code for unreadable text. */
zumet rib_infosrc_addr_from_hex(const char *text, rib_server_infosrc_update_t *k);
/* Adds the show operations to the table type (part of the registration). */
zumet rib_server_infosrc_show_register();
