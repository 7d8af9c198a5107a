/*
 * Show data of table-infrastructure objects: a data-store request handed
 * to the show operations that a table type registered (positions 18 to
 * 23: context init and free, key from the request, entry name, record
 * fill, no-op). The context and the request below are what those
 * operations receive; the record is encoded with the description whose
 * name the context carries, found by its exported "<name>_bag_getfn".
 */
#pragma once

#include <stdint.h>

#include "backend.h"
#include "dravo.h"
#include "ti.h"
#include "zumet.h"

#define TI_EDM_OP_INIT 18u
#define TI_EDM_OP_FREE 19u
#define TI_EDM_OP_KEY 20u
#define TI_EDM_OP_NAMING 21u
#define TI_EDM_OP_FILL 22u
/* When the type has it: flag 0 leaves the object out of this request
 * (the context carries the request's tag, so one table serves views). */
#define TI_EDM_OP_FILTER 24u

/* The context of one request (the walk context of the operations). */
typedef struct ti_edm_ctx {
    const char *record; /* record description name */
    void *rec;          /* the record the fill writes */
    uint8_t *key;       /* the search key the key operation writes */
    char *naming;       /* the entry name the naming operation writes */
    int has_key;
    uint32_t tag; /* the request's tag */
    /* Set by the init operation: lists follow the table's key order, from
     * its first-at-or-after (position 12) on through its next (position
     * 25, given the previous object in child), not its walk. */
    int by_next;
    /* Set by the init operation: the record's description itself, in
     * place of the one found by name. */
    const struct bag_desc *desc;
} ti_edm_ctx_t;

/* The request as the key operation reads it: a name, or the path's
 * elements and which one is the key ("*" there: none). */
typedef struct ti_edm_req {
    const char *name;
    const char *const *path;
    uint32_t path_len;
    uint32_t key_elem;
} ti_edm_req_t;

/* One object of the table of table_type, named by the request's last key:
 * 0x40818400 for a type of no show operations, 0x40818800 without a key,
 * 0x40818600 when none is found or the filter leaves it out, else the
 * operations' or encoder's code. */
zumet ti_edm_get(ti_handle_t ti, dravo_edm_info_t *info, const backend_args_t *args, uint32_t table_type);
/* The objects of the table in its order, from the request's start name (or
 * the last key) on, at most the page and max[1]: names (datalist 0) or
 * names with records (datalist 1); max[0] the table type. A name with a
 * final "/" is listed as a directory (item type 0). */
zumet ti_edm_data_list(ti_handle_t ti, int datalist, dravo_edm_info_t *info, const backend_args_t *args,
                       const uint32_t max[2]);
