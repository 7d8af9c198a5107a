/*
 * Trace buffers of the RIB server and the packing of prefixes into trace
 * arguments. Trace-point ids are shared with the trace decoder; keep them
 * stable.
 */
#pragma once

#include <stdint.h>

#include "rib_server_info.h"
#include "vorrik.h"
#include "zumet.h"

enum rib_trace_buf {
    RIB_TRACE_IO = 0,
    RIB_TRACE_STARTUP,
    RIB_TRACE_COUNTS,
    RIB_TRACE_SYNC,
    RIB_TRACE_CLEAR,
    RIB_TRACE_FUNDLE,
    RIB_TRACE_NHID,
    RIB_TRACE_SLAVE,
    RIB_TRACE_ERROR,
    RIB_TRACE_BUF_COUNT
};

struct rib_trace_buf_def {
    const char *name;
    uint32_t count;
    uint32_t size;
    uint32_t level;
};
const rib_trace_buf_def *rib_trace_buf_get(int buf);

/* Creates the nine buffers, last row first; VORRIK_INIT on the first failure. */
zumet rib_vorrik_buffers_init(const rib_server_info *info);
/* Handle of a buffer (null before creation: trace points are dropped). */
vorrik_handle_t rib_trace_handle(int buf);

/* Trace-point ids (component 0x5A5 in the high bits). */
#define RIB_TP(n) (0x5A500000ULL + (n))
enum : uint64_t {
    RIB_TP_RLIMIT = RIB_TP(1),            /* start flag, current, max, set */
    RIB_TP_PRIVATE_CHAN = RIB_TP(2),      /* private channel name */
    RIB_TP_STARTUP_STEP = RIB_TP(3),      /* step text */
    RIB_TP_ROLE_CHANGE = RIB_TP(4),       /* old, new */
    RIB_TP_SIGNAL = RIB_TP(5),            /* signal number */
    RIB_TP_CLEANUP = RIB_TP(6),           /* value */
    RIB_TP_MEM_STATE = RIB_TP(7),         /* state */
    RIB_TP_GO_ACTIVE = RIB_TP(8),         /* result */
    RIB_TP_SERVICE = RIB_TP(9),           /* 1 add 0 delete, name, scope, result */
    RIB_TP_STANDIN = RIB_TP(10),          /* what a stand-in answered for, not done */
    RIB_TP_IO_OPEN = RIB_TP(20),          /* pid, node name */
    RIB_TP_IO_OPEN_ID = RIB_TP(21),       /* client id */
    RIB_TP_IO_CLOSE = RIB_TP(22),         /* pid, node name, client id */
    RIB_TP_IO_ACTIVATE = RIB_TP(23),      /* id, name, node, option, version */
    RIB_TP_IO_BIND_REFUSED = RIB_TP(24),  /* id, option, role */
    RIB_TP_IO_SELECT = RIB_TP(25),        /* id, ready */
    RIB_TP_IO_WAKE = RIB_TP(26),          /* name, node, id, reason */
    RIB_TP_IO_PULSE_SENT = RIB_TP(27),    /* id, text */
    RIB_TP_IO_WAKE_SELECT = RIB_TP(30),   /* id, text: sent or waiting */
    RIB_TP_IO_LWM = RIB_TP(28),           /* id, command, status */
    RIB_TP_IO_PEER_MISMATCH = RIB_TP(29), /* id, declared name, peer pid */
    RIB_TP_TIMER = RIB_TP(40),            /* kind, context[, table, proto] */
    RIB_TP_CLIENT_COUNT = RIB_TP(41),     /* id, count, reason, inc */
    RIB_TP_CPROTO_COUNT = RIB_TP(42),     /* table, proto, count, reason, inc */
    RIB_TP_PROTO_NOTIFY = RIB_TP(43),     /* table, proto, event text */
    RIB_TP_ISSU = RIB_TP(50),             /* event, value */
};

template <class... A>
inline void rib_trace(int buf, uint64_t id, A... args)
{
    vorrik_handle_t h = rib_trace_handle(buf);
    if (h)
        vorrik_tp(h, id, args...);
}

/* Prefix trace record: five 64-bit words. */
struct rib_trace_prefix {
    uint64_t w[5];
};
void rib_trace_prefix_pack_in6(const uint8_t addr[16], uint8_t len, rib_trace_prefix *out);
struct rib_ipv6_prefix {
    uint8_t addr[16];
    uint8_t len;
};
void rib_trace_prefix_pack_addr(const rib_ipv6_prefix *p, rib_trace_prefix *out);
/* Family 1 (4-byte address) or 2 (16 bytes); any other family writes nothing. */
void rib_trace_prefix_pack_af(const void *addr, uint8_t len, int afi, rib_trace_prefix *out);
