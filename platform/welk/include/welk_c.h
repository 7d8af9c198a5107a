/*
 * VRF registration library (client side).
 *
 * A VRF is a network namespace file "<root>/var/run/netns/<name>"; the VRF
 * "default" is the namespace the process started in and always exists. Each
 * VRF name gets a stable 32-bit id from a registry file under the runtime
 * root, so every process of one root agrees on the ids.
 *
 * A client initialises an instance, binds it (which starts watching the
 * namespace folder) and registers requests for VRF names. Notifications are
 * delivered when the instance's descriptor is readable and the owner calls
 * welk_c_process(): a batch handler sees each batch first; when it answers
 * non-zero, or there is none, the library hands every item to its callback.
 * Item event 0 is an update (the VRF exists, with its id), 1 a delete.
 */
#ifndef WELK_C_H
#define WELK_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WELK_C_NAME_MAX 32

#define WELK_C_EV_UPDATE 0
#define WELK_C_EV_DELETE 1

/* Instance kinds. */
#define WELK_C_KIND_REG 0
#define WELK_C_KIND_LOOKUP 1

/* Status codes. */
#define WELK_C_OK 0u
#define WELK_C_ERR_NOT_INIT 0xa5670400u
#define WELK_C_ERR_NOT_BOUND 0xa5670600u
#define WELK_C_ERR_ARG 0xa5670800u
#define WELK_C_ERR_NOMEM 0xa5670a00u
#define WELK_C_ERR_NOT_FOUND 0xa5670c00u
#define WELK_C_ERR_SYS 0xa5670e00u

typedef struct welk_c_notif {
    char vrf_name[WELK_C_NAME_MAX + 1];
    uint32_t vrf_id;
    uint32_t vr_id;
    int event;
    void *cookie;
    /* Table notifications (welk_c_mdb_add_tables_for_vr): the table. */
    uint32_t tbl_id;
    char tbl_name[WELK_C_NAME_MAX + 1];
    /* State notifications (welk_c_mdb_add_state): the state's id, and 1
     * when it reports the end of the initial data. */
    uint32_t state_id;
    int eod;
} welk_c_notif_t;

typedef void (*welk_c_item_cb)(int event, const welk_c_notif_t *notif);

typedef struct welk_c_batch welk_c_batch_t;
/* Answers non-zero to let the library dispatch the batch itself. */
typedef int (*welk_c_batch_cb)(welk_c_batch_t *batch);
typedef void (*welk_c_stale_cb)(void);

typedef struct welk_c_mdb welk_c_mdb_t;

typedef struct welk_c_reply {
    uint32_t status;
    uint64_t reg_id;
} welk_c_reply_t;

/* Platform defaults. */
uint32_t welk_c_vrf_id_dflt(void);
uint32_t welk_c_vr_id_dflt(void);

/*
 * Sets up the instance of a kind for this process with its client name,
 * the caller's event manager (kept for the caller; may be NULL) and
 * handlers. 0 or a status. A second call replaces the handlers.
 */
uint32_t welk_c_lib_init(int kind, const char *client, void *evm, welk_c_batch_cb batch, welk_c_stale_cb stale);

/* Connects the instance; answers 0 or a status. welk_c_fd() then gives the
 * descriptor to watch for reading. */
uint32_t welk_c_bind(int kind);
void welk_c_unbind(int kind);
int welk_c_fd(int kind);

/* Reads what is pending on the descriptor and delivers the notifications.
 * Returns once they are all delivered, also when another thread's call is
 * delivering them: a caller that processes and then acts on "all known"
 * (an end of data) sees every table the registry had. */
void welk_c_process(int kind);

/* Hands every item of a batch to its callback. */
void welk_c_consume_notif_batch(welk_c_batch_t *batch);
/* The number of items of a batch, and 1 when it is a binding's initial
 * data (it ends with the end-of-data state), else 0. */
int welk_c_batch_num_items(const welk_c_batch_t *batch);
int welk_c_batch_is_sync(const welk_c_batch_t *batch);

/* Requests: a lookup request (WELK_C_KIND_LOOKUP) is refused (NULL)
 * until the lookup instance is set up. */
welk_c_mdb_t *welk_c_mdb_init(int kind);
uint32_t welk_c_mdb_add_vrf_by_vrf_name(welk_c_mdb_t *mdb, welk_c_item_cb cb, uint32_t vr_id, const char *vrf_name,
                                        void *cookie);
/* Sends the request on the registration instance; *reply (freed with
 * welk_c_reply_free) carries the status and the registration id. The
 * current state of each named VRF follows as a notification. */
uint32_t welk_c_notif_reg(welk_c_mdb_t *mdb, welk_c_reply_t **reply);
uint32_t welk_c_notif_unreg(int kind, uint64_t reg_id);
void welk_c_mdb_free(welk_c_mdb_t *mdb);
void welk_c_reply_free(welk_c_reply_t *reply);

/*
 * Tables. Every VRF has one unicast table per family; its id encodes the
 * family (bit 23: IPv6), the sub-address family (bit 22: multicast) and the
 * VRF (low 14 bits: the VRF's index in the registry, 0 for "default"),
 * above the base 0xE0000000. The default tables are 0xE0000000 (IPv4) and
 * 0xE0800000 (IPv6). Each is its VRF's table "default". The last index
 * (0x3FFF) goes to the first internal VRF; its IPv6 table 0xE0803FFF is the
 * IID manager's own, so only its IPv4 table is announced.
 */
uint32_t welk_c_tbl_id_ipv4_ucast_dflt(void);
uint32_t welk_c_tbl_id_ipv6_ucast_dflt(void);
/* 0 with family (1 IPv4, 2 IPv6) and sub-address family (1, 2), or
 * WELK_C_ERR_ARG for an id that is no table id. */
uint32_t welk_c_tbl_id_decode2(uint32_t tbl_id, uint32_t *afi, uint32_t *safi);
/* 0 with the id of the VRF whose table tbl_id is, or WELK_C_ERR_ARG for
 * an id that is no table id. */
uint32_t welk_c_tbl_id_to_vrf_id(uint32_t tbl_id, uint32_t *vrf_id);
/* Asks for the unicast tables of family afi of every VRF of the VR: an
 * update for each table that exists (now and when its VRF appears), a
 * delete when its VRF goes. */
uint32_t welk_c_mdb_add_tables_for_vr(welk_c_mdb_t *mdb, welk_c_item_cb cb, uint32_t vr_id, uint32_t afi,
                                      void *cookie);
/* Asks for the registry's state of id WELK_C_STATE_EOD: after each
 * binding, once every other item of the instance has had its current
 * data, one update with eod 1, in the same batch after those items. */
#define WELK_C_STATE_EOD 1u
uint32_t welk_c_mdb_add_state(welk_c_mdb_t *mdb, welk_c_item_cb cb, uint32_t state_id);

/*
 * Lookups by VRF id on a bound instance: a request of ids (added to an mdb
 * of any kind) gives one reply item per id, in order, saying whether the
 * VRF exists and naming it. welk_c_lookup answers 0 with *reply set (freed
 * with welk_c_lookup_reply_free), or WELK_C_ERR_NOT_BOUND / _ARG / _NOMEM.
 */
typedef struct welk_c_lookup_item {
    int has_vrf;
    uint32_t vrf_id;
    char vrf_name[WELK_C_NAME_MAX + 1];
    /* Table items: the table's id, 0 when the registry has no such table. */
    uint32_t tbl_id;
} welk_c_lookup_item_t;

typedef struct welk_c_lookup_reply {
    uint32_t status;
    uint32_t count;
    welk_c_lookup_item_t *items;
} welk_c_lookup_reply_t;

uint32_t welk_c_mdb_add_vrf_by_vrf_id(welk_c_mdb_t *mdb, uint32_t vrf_id);
/* Lookups by name (welk_c_mdb_add_vrf_by_vrf_name on a lookup request,
 * whose callback and cookie are not used, asks for a VRF by name). A table
 * by VRF name: the table named tbl_name ("default", the VRF's own name, or empty for
 * it) of
 * the VRF for the family and sub-address family; each VRF has only its
 * unicast tables. Unknown names answer an item without a VRF or table. */
uint32_t welk_c_mdb_add_tbl_by_vrf_name(welk_c_mdb_t *mdb, uint32_t vr_id, const char *vrf_name,
                                        const char *tbl_name, uint32_t afi, uint32_t safi);
uint32_t welk_c_lookup(welk_c_mdb_t *mdb, welk_c_lookup_reply_t **reply);
void welk_c_lookup_reply_free(welk_c_lookup_reply_t *reply);

/* Lookup: the id of an existing VRF. 0 or WELK_C_ERR_NOT_FOUND. */
uint32_t welk_c_lookup_vrf_id(const char *vrf_name, uint32_t *vrf_id);

/* Lookup: the name of an existing VRF by id ("default" included). 0,
 * WELK_C_ERR_NOT_FOUND, or WELK_C_ERR_ARG (no buffer, or one too small). */
uint32_t welk_c_lookup_vrf_name(uint32_t vrf_id, char *name, size_t size);
/* Every existing VRF with its id, "default" first, then by name: fn is
 * called for each until it answers non-zero, which is then returned;
 * 0 when all were seen. */
typedef int (*welk_c_vrf_walk_fn)(const char *vrf_name, uint32_t vrf_id, void *ctx);
int welk_c_walk_vrfs(welk_c_vrf_walk_fn fn, void *ctx);

/* Checks a VRF name: 1 when usable as a name, else 0. */
int welk_c_check_name_vrf(const char *vrf_name);
/* An internal VRF of a producer: an entry of the registry's VRF ids
 * without a namespace, taking the highest free table index; it exists, is
 * walked and has tables like a namespace VRF. 0 with its id, or
 * WELK_C_ERR_ARG. */
uint32_t welk_c_vrf_register_internal(const char *vrf_name, uint32_t *vrf_id);
/* The unicast table of family afi of a VRF id: 0, WELK_C_ERR_NOT_FOUND
 * when the VRF has none of that family, or WELK_C_ERR_ARG. */
uint32_t welk_c_tbl_id_of_vrf(uint32_t afi, uint32_t vrf_id, uint32_t *tbl_id);
/* Checks a table name by the same rule: 1 when usable, else 0. */
int welk_c_check_name_tbl(const char *tbl_name);

/*
 * For the platform's socket library: opens the network namespace of a VRF
 * id (close-on-exec). Returns the descriptor, or -1 with errno ENOENT when
 * the id names no existing VRF.
 */
int welk_ns_open_by_id(uint32_t vrf_id);

#ifdef __cplusplus
}
#endif

#endif
