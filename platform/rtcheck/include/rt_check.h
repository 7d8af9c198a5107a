/*
 * Route consistency checks: a checker (forwarding) asks the check
 * producer (the RIB) for its view of a table or of single prefixes and
 * compares it with what it holds itself.
 *
 * One SOCK_SEQPACKET socket per family, "/dev/fundle/rtcheck_coprin4" or
 * "/dev/fundle/rtcheck_coprin6" under the runtime root, mode 0660; a peer
 * of another user (not root) is refused. Every message is one packet,
 * big-endian, starting with {u16 type, u16 reserved, u32 packet length}.
 *   checker -> producer:
 *     1 demand  {u32 scan id, u32 table, u8 table scan, u8 abort,
 *                u8 prefix length, u8 0, 16 prefix}
 *     2 notice  {u32 type 0..4, u32 scan id, u32 interval in ms} of the
 *                background scan (0 interval, 1 start, 2 stop, 3 disable,
 *                4 resume)
 *     3 error   {u32 scan id, u32 table, u32 flags (1: verify labels),
 *                u32 prefix count, u32 verify entry count, prefixes
 *                {u8 length, 3 x 0, 16 prefix}, verify entries of 40 bytes}
 *   producer -> checker:
 *     16 data   {u32 kind, u32 scan id, a FIB update buffer}
 *     17 done   {u32 kind, u32 scan id, u32 reason, u32 count}
 * A request that is not well formed is answered at once with done,
 * reason RT_CHECK_REASON_BAD, and goes no further.
 */
#ifndef RT_CHECK_H
#define RT_CHECK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RT_CHECK_MSG_DEMAND 1u
#define RT_CHECK_MSG_NOTICE 2u
#define RT_CHECK_MSG_ERROR 3u
#define RT_CHECK_MSG_DATA 16u
#define RT_CHECK_MSG_DONE 17u
#define RT_CHECK_HDR_LEN 8u
#define RT_CHECK_DEMAND_LEN (RT_CHECK_HDR_LEN + 28u)
#define RT_CHECK_NOTICE_LEN (RT_CHECK_HDR_LEN + 12u)
#define RT_CHECK_ERROR_FIXED (RT_CHECK_HDR_LEN + 20u)
#define RT_CHECK_PREFIX_LEN 20u
#define RT_CHECK_VERIFY_ENTRY_LEN 40u
#define RT_CHECK_MAX_PACKET (0xc000u + 64u)

/* Request kinds (also the kind of data and done messages). */
#define RT_CHECK_KIND_DEMAND 1u
#define RT_CHECK_KIND_BG 2u
#define RT_CHECK_KIND_ERROR 3u

/* Background notice types. */
enum {
    RT_CHECK_BG_INTERVAL = 0,
    RT_CHECK_BG_START = 1,
    RT_CHECK_BG_STOP = 2,
    RT_CHECK_BG_DISABLE = 3,
    RT_CHECK_BG_RESUME = 4,
};

/* Done reasons besides the producer's own. */
#define RT_CHECK_REASON_ABORT 12u
#define RT_CHECK_REASON_BAD 22u
/* Data of the check could not be sent to the checker: it ended short. */
#define RT_CHECK_REASON_SEND 27u

typedef struct rt_check_prefix {
    uint8_t len;
    uint8_t prefix[16];
} rt_check_prefix_t;

typedef struct rt_check_req {
    uint32_t kind;
    uint32_t scan_id;
    uint32_t tableid;
    /* demand */
    uint8_t table_scan;
    uint8_t abort;
    uint8_t plen;
    uint8_t prefix[16];
    /* background */
    uint32_t notice;
    uint32_t interval_ms;
    /* error check */
    uint32_t label_verify;
    uint32_t num_prefixes;
    rt_check_prefix_t *prefixes;
    uint32_t num_verify;
    uint8_t *verify; /* num_verify x 40 bytes */
    /* the walk of rt_check_get_next_entry and the requester */
    uint32_t next;
    uint64_t conn;
} rt_check_req_t;

/* ---- producer (the RIB) */

/* Callbacks: 0 takes the request (the producer's caller owns it until it
 * frees it with rt_check_req_free); another value refuses it, and the
 * library answers done with that reason and frees it. */
typedef int (*rt_check_cb_t)(rt_check_req_t *req);

struct event_mgr;

typedef struct rt_check_producer_cfg {
    uint32_t family;        /* 1 IPv4, 2 IPv6 */
    struct event_mgr *evm;  /* the callbacks run on it */
    rt_check_cb_t start;    /* demand requests */
    rt_check_cb_t bg_notify;
    rt_check_cb_t send;     /* error-check requests */
} rt_check_producer_cfg_t;

#define RT_CHECK_PRODUCER_RIB 1u

/* Opens the family's socket; 0, or -1 with errno (*why names the step). */
int rt_check_producer_init(uint32_t kind, const rt_check_producer_cfg_t *cfg, const char **why);
void rt_check_producer_terminate(void);

/* The request's prefixes one after another: 1 with the next, 0 at the end. */
int rt_check_get_next_entry(rt_check_req_t *req, uint8_t *plen, uint8_t prefix[16]);
/* Sends a FIB update buffer of the request to its checker: 0, or -1 when
 * the checker went or the buffer is too large. */
int rt_check_send_data(const rt_check_req_t *req, const uint8_t *payload, uint32_t len);
void rt_check_data_sent(uint32_t kind, uint32_t entries);
/* Entries reported by rt_check_data_sent of the kind (1: normal sends). */
uint64_t rt_check_entries_sent(uint32_t kind);
void rt_check_demand_scan_done(const rt_check_req_t *req, uint32_t reason, uint32_t count);
void rt_check_bg_scan_done(const rt_check_req_t *req, uint32_t reason);
void rt_check_error_check_done(const rt_check_req_t *req, uint32_t reason);
void rt_check_req_free(rt_check_req_t *req);

/* ---- wire (input from outside: every length checked) */

/* A request from a checker packet: 0 with *out allocated, or -1 with
 * *why saying what is wrong. Prefix lengths above 128 and verify counts
 * the packet does not hold are refused. */
int rt_check_decode_request(const uint8_t *p, size_t len, rt_check_req_t **out, const char **why);

typedef struct rt_check_answer {
    uint32_t type; /* RT_CHECK_MSG_DATA or _DONE */
    uint32_t kind;
    uint32_t scan_id;
    uint32_t reason;
    uint32_t count;
    const uint8_t *payload;
    uint32_t len;
} rt_check_answer_t;
int rt_check_decode_answer(const uint8_t *p, size_t len, rt_check_answer_t *a);

/* Packet encoders (the checker side, tests); the packet's length, or 0
 * when cap is too small. */
size_t rt_check_put_demand(uint8_t *p, size_t cap, uint32_t scan_id, uint32_t tableid, uint8_t table_scan,
                           uint8_t abort, uint8_t plen, const uint8_t prefix[16]);
size_t rt_check_put_notice(uint8_t *p, size_t cap, uint32_t type, uint32_t scan_id, uint32_t interval_ms);
/* count_verify is written as given (a test may claim more than it sends). */
size_t rt_check_put_error(uint8_t *p, size_t cap, uint32_t scan_id, uint32_t tableid, uint32_t flags,
                          uint32_t num_prefixes, const rt_check_prefix_t *prefixes, uint32_t count_verify,
                          uint32_t sent_verify, const uint8_t *verify);

/* ---- checker */

typedef struct rt_check_checker rt_check_checker_t;
/* Connects to the family's producer; null with errno. */
rt_check_checker_t *rt_check_checker_open(uint32_t family);
int rt_check_checker_send(rt_check_checker_t *c, const uint8_t *p, size_t len);
/* Waits up to timeout_ms for an answer into buf: 1 with *a filled, 0 on
 * timeout, -1 when the producer went or sent garbage. */
int rt_check_checker_recv(rt_check_checker_t *c, uint8_t *buf, size_t cap, rt_check_answer_t *a, int timeout_ms);
void rt_check_checker_close(rt_check_checker_t *c);

#ifdef __cplusplus
}
#endif

#endif
