/*
 * The SID manager's records that cross a process boundary: the SID request
 * a client puts into a route (240 bytes), the allocation result the route
 * result hands back (296 bytes), and the locator action that the
 * sidmgr_action tool writes under the action root. Host byte order.
 */
#ifndef SIDMGR_TYPES_H
#define SIDMGR_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIDMGR_ACTION_ROOT "/action/sidmgr/gl/"
#define SIDMGR_OPER_ROOT "/oper/sidmgr/gl/"

/* Action paths under the root and what each takes. */
#define SIDMGR_ACTION_LOCATOR "locator"             /* raw sidmgr_locator_action */
#define SIDMGR_ACTION_SRV6 "srv6/configured"        /* uint32 0 or 1 */
#define SIDMGR_ACTION_CLEAR_LOC_IDS "clear/locator-ids" /* uint32 0 */
#define SIDMGR_ACTION_CLEAR_STALE "clear/stale-sids"  /* uint32 0 */

/* sidmgr_action -T types. */
#define SIDMGR_ACTION_T_SRV6 200
#define SIDMGR_ACTION_T_LOCATOR 201
#define SIDMGR_ACTION_T_CLEAR_LOC_IDS 202
#define SIDMGR_ACTION_T_CLEAR_STALE 203

#define SIDMGR_LOCATOR_NAME_MAX 64
#define SIDMGR_IFNAME_MAX 65

/* SID formats: base (the function after the locator, 128-bit SIDs) and
 * micro-SID (a 32-bit block and 16-bit micro-SIDs). */
#define SIDMGR_FMT_BASE 1
#define SIDMGR_FMT_USID 2

/* Endpoint behaviours the manager allocates. */
#define SIDMGR_BEH_UA 51 /* uA, shift only */
#define SIDMGR_BEH_UN 42 /* uN, shift only */

/* Local-ID block of micro-SIDs: its defaults. */
#define SIDMGR_LIB_START 0xE000u
#define SIDMGR_LIB_END 0xFE00u

typedef struct sidmgr_locator_action {
    char name[SIDMGR_LOCATOR_NAME_MAX + 1];
    uint8_t pad[3];
    uint8_t prefix[16];
    uint32_t prefix_len;
    uint32_t create; /* 1 create, 0 remove */
    uint32_t arg;    /* low half: SID format (0: base) */
    uint32_t arg_hi; /* algorithm */
} sidmgr_locator_action;

/* The request (srv6_sid_req_t of the client library). */
typedef struct sidmgr_sid_req {
    uint32_t locator_id; /* 0 and 0xffffffff refused */
    uint32_t behavior;   /* SIDMGR_BEH_UA */
    uint32_t weight;
    char ifname[SIDMGR_IFNAME_MAX];
    uint8_t pad[3];
    uint8_t adj_addr[16];
    uint8_t protected_flag;
    uint8_t algorithm;
    uint8_t rest[134];
    uint32_t opcode; /* explicit function; 0xffff0000, 0xffff, 0xffffffff: none */
    uint32_t pad2;
} sidmgr_sid_req;

/* Allocation results. */
#define SIDMGR_ALLOC_OK 0
#define SIDMGR_ALLOC_NO_LOCATOR 1 /* unknown or down locator */
#define SIDMGR_ALLOC_OOR 2        /* no function value left */
#define SIDMGR_ALLOC_INVALID 3    /* refused request */

typedef struct srv6_sid_alloc_res_t {
    uint32_t result;
    uint32_t locator_id;
    uint8_t sid[16];
    uint32_t sid_len;
    uint32_t behavior;
    uint32_t function;
    uint32_t format;
    uint32_t freed; /* 1: the answer to a free */
    uint8_t rest[252];
} srv6_sid_alloc_res_t;

#ifdef __cplusplus
}
static_assert(sizeof(sidmgr_sid_req) == 240, "SID request size");
static_assert(__builtin_offsetof(sidmgr_sid_req, opcode) == 232, "explicit opcode offset");
static_assert(sizeof(srv6_sid_alloc_res_t) == 296, "allocation result size");
static_assert(sizeof(sidmgr_locator_action) == 100, "locator action size");
#endif

#endif
