/*
 * Bulk content download: a producer (the RIB) feeds groups of consumers
 * (forwarding on the line cards) with data buffers, and is told through
 * control messages when groups form, catch up, merge and go.
 *
 * One SOCK_SEQPACKET socket per service, "/dev/fundle/" + fundles_name[i]
 * under the runtime root, mode 0660; a peer of another user (not root) is
 * refused. Every message is one packet, big-endian, starting with
 * {u16 type, u16 reserved, u32 length of the packet}.
 *   consumer -> producer: hello {u32 node id, u32 range count (1..8),
 *     ranges {u32 first, u32 last}}; ack {u32 group, u32 sequence};
 *     refused {u32 group, u32 sequence, u32 table, u8 prefix length,
 *     u8 object, u16 text length, 16 prefix bytes, text}: an object of
 *     that buffer the consumer did not install, and why, sent before its
 *     ack; the object is a route (0, by its prefix), an SRv6 locator (1,
 *     by its prefix) or an SRv6 SID (2, the SID and its length);
 *     refusals {u16 count (1..FUNDLE_REFUSALS_PER_PACKET), u16 reserved,
 *     count refused bodies as above}: a consumer's refusals and take-backs
 *     gathered into one packet, taken in their order;
 *     control {u32 command} (FUNDLE_CTRL_OBITUARY: the producer is declared
 *     dead and rebuilt, as after its own death; FUNDLE_CTRL_RESET: the
 *     consumer's group is announced again (a new-group callback for its
 *     id, with its consumers' nodes), so its tables are registered anew
 *     and sent again from the start).
 *   producer -> consumer: data {u32 group, u32 table, u32 sequence,
 *     u8 priority, 3 reserved, payload}.
 * Groups: a hello whose ranges equal an ordinary (type 1) group's gets a
 * child (type 0, flags 0x1: both frozen until the flush after creation)
 * that reads the tables from the start up to its parent; once the
 * producer is told the child caught its parent and the child's buffers are
 * acknowledged, its consumers join the parent (flush done, then delete).
 * Other hellos get a new ordinary group. A group takes at most
 * FUNDLE_MAX_UNACKED buffers that its consumers have not acknowledged;
 * beyond, producer_get_free_data_buf_desc refuses until acknowledgements
 * bring the group in a resume list. A consumer that goes is a leave: with
 * node death when its end closed and its node has no other connection,
 * without when the producer let it go (garbage, too far behind, its child
 * group's parent went); a group left without consumers is deleted.
 */
#ifndef FUNDLE_H
#define FUNDLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FUNDLE_SERVICES 12u
extern const char *const fundles_name[FUNDLE_SERVICES];

#define FUNDLE_MAX_RANGES 8u
#define FUNDLE_MAX_NODES 256u
/* A wake of an update group sends up to 8 buffers: a consumer that keeps
 * up takes a whole wake without the group freezing. */
#define FUNDLE_MAX_UNACKED 8u
#define FUNDLE_MAX_PACKET (0xc000u + 64u)

#define FUNDLE_MSG_HELLO 1u
#define FUNDLE_MSG_ACK 2u
#define FUNDLE_MSG_CONTROL 3u
#define FUNDLE_MSG_REFUSED 4u
#define FUNDLE_MSG_REFUSALS 5u
/* A refused body: 32 bytes and its text. */
#define FUNDLE_REFUSED_BODY_MIN 32u
#define FUNDLE_REFUSALS_PER_PACKET 1024u
#define FUNDLE_REFUSAL_TEXT_MAX 200u
#define FUNDLE_REFUSED_ROUTE 0u
#define FUNDLE_REFUSED_SRV6_LOCATOR 1u
#define FUNDLE_REFUSED_SRV6_SID 2u
/* Set in a refusal's object byte: the object named is installed now, and
 * its earlier refusals no longer hold. */
#define FUNDLE_REFUSAL_WITHDRAWN 0x80u
#define FUNDLE_MSG_DATA 16u
#define FUNDLE_HDR_LEN 8u
#define FUNDLE_DATA_HDR_LEN 24u

#define FUNDLE_CTRL_OBITUARY 1u
#define FUNDLE_CTRL_RESET 2u

/* ---- producer callbacks: records handed to the slots below */

typedef struct t_producer_cb_params {
    uint32_t word0;
    uint32_t ug_type;
    uint32_t ug_id;
    uint32_t parent_id;
    uint32_t word1;
    uint32_t num_ranges;
    uint32_t ranges[FUNDLE_MAX_RANGES][2];
    uint32_t flags;
    uint32_t num_nodes;
    uint32_t nodes[FUNDLE_MAX_NODES];
} t_producer_cb_params;

typedef struct t_producer_unsub_params {
    uint32_t word0;
    uint32_t ug_id;
    uint32_t num_ranges;
    uint32_t ranges[FUNDLE_MAX_RANGES][2];
} t_producer_unsub_params;

typedef struct t_producer_flush_params {
    uint32_t word0;
    uint32_t ug_id;
    uint32_t other_ug_id;
    uint32_t post_inherit;
} t_producer_flush_params;

typedef struct t_producer_resume_params {
    uint32_t word0;
    uint32_t count;
    uint16_t ug_ids[FUNDLE_MAX_NODES];
} t_producer_resume_params;

typedef struct t_producer_ug_params {
    uint32_t ug_id;
} t_producer_ug_params;

typedef struct t_producer_leave_params {
    uint32_t word0;
    uint32_t node_id;
    uint32_t node_death;
} t_producer_leave_params;

/* Slots (in order): new group, delete group, flush done, reset group,
 * unsubscribe, resume list, acknowledged, -, consumer leave, -, obituary.
 * Each gets its record; the result is traced by the caller's hook.
 * Acknowledged (a t_producer_ug_params): every consumer of the group has
 * acknowledged further buffers; one waits in the queue at a time, for the
 * group whose acknowledgement queued it. */
#define FUNDLE_CB_SLOTS 11u
enum {
    FUNDLE_CB_NEW_UG = 0,
    FUNDLE_CB_DELETE_UG = 1,
    FUNDLE_CB_FLUSH_DONE = 2,
    FUNDLE_CB_RESET_UG = 3,
    FUNDLE_CB_UNSUBSCRIBE = 4,
    FUNDLE_CB_RESUME = 5,
    FUNDLE_CB_ACKED = 6,
    FUNDLE_CB_LEAVE = 8,
    FUNDLE_CB_OBITUARY = 10,
};
typedef int (*fundle_producer_cb_t)(const void *params);

struct event_mgr;

typedef struct fundle_producer_cfg {
    uint32_t service_index;
    const char *source;
    struct event_mgr *evm; /* the hook runs on it; null: poll yourself */
    int (*hook)(struct event_context *ctx, void *arg);
    void *hook_arg;
    fundle_producer_cb_t cbs[FUNDLE_CB_SLOTS];
} fundle_producer_cfg_t;

/* Keeps the configuration; 0 or -1 (bad index, no source). */
int producer_bstate_init(const fundle_producer_cfg_t *cfg);
/* Attaches the hook to the event manager; 0 or -1. */
int init_fundle_transport_interfaces(void);
/* Opens the service socket and starts taking consumers; 0 or -1/errno. */
int producer_init_fundles(void);
/* Closes every consumer and the socket; queued messages are dropped. */
void terminate_producer_fundle(void);

/* A queued control message, or null: the hook takes them one by one. */
typedef struct fundle_ctrl_msg fundle_ctrl_msg_t;
fundle_ctrl_msg_t *fundle_dequeue_msg_to_producer(void);
/* Runs the message's callback and frees it; the callback's result. */
int process_fundles_ctrl_msg(fundle_ctrl_msg_t *m);

/* A buffer for the group: *buf (FUNDLE_DATA_HDR_LEN header bytes, then
 * size payload bytes) and *hdr_space. 0, or -1 when the group has
 * FUNDLE_MAX_UNACKED buffers unacknowledged (it will be in a resume list)
 * or size is above 0xc000. The buffer is the producer's, valid until the
 * next call for the group. */
int producer_get_free_data_buf_desc(uint32_t ug_id, uint32_t size, uint8_t **buf, uint32_t *hdr_space);
void fundle_producer_set_fundle_header(uint32_t ug_id, uint32_t tableid, uint32_t priority, uint8_t *buf);
/* Sends len payload bytes to every consumer of the group with the group's
 * next sequence number (*seq when not null); 0 or -1 (no such buffer). The
 * number is given here and the consumers are those of the group now; the
 * bytes are written on the producer's own thread, in the order of the
 * calls, so the caller fills its next buffer meanwhile. */
int producer_data_send(uint32_t ug_id, uint32_t len, uint8_t *buf);
/* As producer_data_send, for a sender whose next send follows at once: a
 * writer asleep with nothing else queued may be left asleep for this
 * buffer, and is woken with the next send or by producer_data_wake, which
 * the sender calls when it sends no more for now. */
int producer_data_send_more(uint32_t ug_id, uint32_t len, uint8_t *buf);
/* Wakes the writer for a buffer producer_data_send_more left queued. */
void producer_data_wake(void);
/* Set only by tests, so a test can act while buffers wait to be written:
 * called on the producer's writer thread with "write" each time it is
 * about to take the next queued buffer, with no lock held. */
extern void (*fundle_producer_writer_test_point)(const char *point);
/* The sequence number of the group's last send (0: none). */
uint32_t fundle_producer_last_seq(uint32_t ug_id);
/* The highest sequence every consumer of the group acknowledged; a group
 * without consumers (or unknown) has all of its sends acknowledged. */
uint32_t fundle_producer_acked_seq(uint32_t ug_id);
int send_caught_parent_msg(uint32_t ug_id, uint32_t parent_id);

/* An object a consumer did not install (FUNDLE_MSG_REFUSED). */
typedef struct fundle_refusal {
    uint32_t seq;
    uint32_t tableid;
    uint8_t object; /* FUNDLE_REFUSED_ROUTE, _SRV6_LOCATOR, _SRV6_SID */
    uint8_t prefix_len;
    uint8_t prefix[16];
    char why[FUNDLE_REFUSAL_TEXT_MAX + 1];
    uint64_t at_ns; /* when it came (CLOCK_MONOTONIC) */
    /* It came for a buffer its consumer had acknowledged already: forwarding
     * took the object out later (a gRIBI next hop that went), not when the
     * buffer that carried it came. */
    uint8_t late;
} fundle_refusal_t;
/* The group's refusals of the table received at or after since_ns
 * (CLOCK_MONOTONIC) for buffers up to seq, at most max of them into out:
 * their number. *more is set when there may be others (beyond max, or no
 * longer kept). A refusal is its consumer's: only that consumer's
 * take-back ends it, so an object two consumers refused is given once for
 * each until both took it back. A group keeps FUNDLE_REFUSALS_KEPT whole;
 * of those it lets go it keeps what they name, up to
 * FUNDLE_REFUSALS_TRACKED objects, until each is taken back: one not taken
 * back makes *more unless a later refusal of the same object is among
 * those given. Past that bound a table's answers from before the last one
 * let go have *more for as long as the group lives. A child that merges
 * hands its refusals to its parent, where they count for every buffer, and
 * what its consumers refuse or take back naming the child (until they
 * acknowledge a buffer of the parent) counts there too, late. A consumer
 * that goes takes its refusals out of the group: see
 * fundle_producer_refusals_gone. */
#define FUNDLE_REFUSALS_KEPT 8192u
#define FUNDLE_REFUSALS_TRACKED 131072u
/* Whether an answer of the table about refusals from since_ns on may miss
 * some of a consumer that went while they stood (its end closed, it was
 * let go, the producer ended): 1, or 0. The n groups of whole_ugs have
 * sent the table whole and had it acknowledged; what a consumer that went
 * refused is covered once its node has a consumer that joined since in
 * one of them, as that consumer was given every route again, and covered
 * ones are forgotten. Up to FUNDLE_REFUSALS_GONE_MAX tables and nodes are
 * kept; past it, a table's answers from before the newest not kept get 1
 * for as long as the process lives. */
#define FUNDLE_REFUSALS_GONE_MAX 65536u
int fundle_producer_refusals_gone(uint32_t tableid, uint64_t since_ns, const uint32_t *whole_ugs, size_t n);
/* Tests only: hold (null: none) is called before the reader takes a
 * consumer's message; refusals asked for meanwhile are taken ahead of it. */
void fundle_producer_read_hold_set(void (*hold)(void));
size_t fundle_producer_refusals(uint32_t ug_id, uint32_t tableid, uint64_t since_ns, uint32_t seq,
                                fundle_refusal_t *out, size_t max, int *more);

/* ---- wire (both sides; input from outside is checked) */

typedef struct fundle_consumer_msg {
    uint32_t type;
    uint32_t node_id;
    uint32_t num_ranges;
    uint32_t ranges[FUNDLE_MAX_RANGES][2];
    uint32_t ug_id;
    uint32_t seq;
    uint32_t command;
    /* refused */
    uint32_t tableid;
    uint8_t object;
    uint8_t prefix_len;
    uint8_t prefix[16];
    char why[FUNDLE_REFUSAL_TEXT_MAX + 1];
} fundle_consumer_msg_t;
/* 0, or -1 for a packet that is not exactly one well-formed message. A
 * refusals packet gives its type only: see fundle_decode_refusals. */
int fundle_decode_consumer_msg(const uint8_t *p, size_t len, fundle_consumer_msg_t *m);
/* The refusals of a FUNDLE_MSG_REFUSALS packet into out (room for
 * FUNDLE_REFUSALS_PER_PACKET), each as a FUNDLE_MSG_REFUSED message: their
 * number, or -1 when the packet is not exactly one well-formed refusals
 * message (then none of them counts). */
int fundle_decode_refusals(const uint8_t *p, size_t len, fundle_consumer_msg_t *out);

typedef struct fundle_data {
    uint32_t ug_id;
    uint32_t tableid;
    uint32_t seq;
    uint32_t priority;
    const uint8_t *payload;
    uint32_t len;
} fundle_data_t;
int fundle_decode_data(const uint8_t *p, size_t len, fundle_data_t *d);

/* ---- consumer library */

typedef struct fundle_consumer fundle_consumer_t;
/* Connects to the service and says hello; null with errno. */
fundle_consumer_t *fundle_consumer_open(uint32_t service_index, uint32_t node_id, uint32_t num_ranges,
                                        const uint32_t (*ranges)[2]);
int fundle_consumer_fd(const fundle_consumer_t *c);
/* Waits up to timeout_ms (-1: for ever) for a data message into buf (cap
 * bytes): 1 with *d filled (its payload points into buf), 0 on timeout,
 * -1 when the producer went or sent garbage. */
int fundle_consumer_recv(fundle_consumer_t *c, uint8_t *buf, size_t cap, fundle_data_t *d, int timeout_ms);
/* Sends the refusals queued first (see fundle_consumer_refused). */
int fundle_consumer_ack(fundle_consumer_t *c, uint32_t ug_id, uint32_t seq);
/* Tells the producer a route of the buffer was not installed, and why
 * (cut to FUNDLE_REFUSAL_TEXT_MAX bytes); before the buffer's ack. 0 once
 * sent (gathered: queued), -1 for a bad argument or a failed send. */
int fundle_consumer_refused(fundle_consumer_t *c, uint32_t ug_id, uint32_t seq, uint32_t tableid, uint8_t prefix_len,
                            const uint8_t prefix[16], const char *why);
/* The same for an SRv6 locator or SID (FUNDLE_REFUSED_SRV6_*): its prefix,
 * or the SID and its length. */
int fundle_consumer_refused_object(fundle_consumer_t *c, uint32_t ug_id, uint32_t seq, uint32_t tableid,
                                   uint8_t object, uint8_t prefix_len, const uint8_t prefix[16], const char *why);
/* Tells the producer an object it was told of as refused is installed now,
 * by the buffer seq or after it: its refusals up to seq are taken back. */
int fundle_consumer_installed_object(fundle_consumer_t *c, uint32_t ug_id, uint32_t seq, uint32_t tableid,
                                     uint8_t object, uint8_t prefix_len, const uint8_t prefix[16]);
/* Sends the refusals queued first. */
int fundle_consumer_control(fundle_consumer_t *c, uint32_t command);
/* Gathering (on: 1): refusals and take-backs are queued, checked, and go to
 * the producer in as few packets as they fit, in their order: when the
 * queue is full, and ahead of the next ack, control message, wait for data
 * or fundle_consumer_flush. Off (as opened): each goes at once. */
void fundle_consumer_gather(fundle_consumer_t *c, int on);
/* Sends the refusals and take-backs queued: 0, or -1 when the send failed
 * (the producer went). A consumer that tells another party of a change
 * the producer must have heard of first flushes before it. */
int fundle_consumer_flush(fundle_consumer_t *c);
/* Sends what is queued, as far as it can, and closes. */
void fundle_consumer_close(fundle_consumer_t *c);

#ifdef __cplusplus
}
#endif

#endif
