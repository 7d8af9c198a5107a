/*
 * Debug kinds, filters, line prefixes and the text enumeration of the RIB
 * server. Kinds and filters change on the management thread and are read
 * by every thread, so their words are atomic.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef enum coprin_debug_td {
    RIB_DEBUG_ROUTING = 0,
    RIB_DEBUG_SYNC,
    RIB_DEBUG_NEXTHOP,
    RIB_DEBUG_RCC,
    RIB_DEBUG_DATA,
    RIB_DEBUG_CLEAR,
    RIB_DEBUG_TIMERS,
    RIB_DEBUG_GC,
    RIB_DEBUG_LOCKING,
    RIB_DEBUG_COUNTS,
    RIB_DEBUG_LOOKUP,
    RIB_DEBUG_EXTCOMMS,
    RIB_DEBUG_TABLES,
    RIB_DEBUG_REDIST,
    RIB_DEBUG_BKUPPATH,
    RIB_DEBUG_EDM,
    RIB_DEBUG_FIB_FEEDBACK,
    RIB_DEBUG_SLAVE,
    RIB_DEBUG_ERRORS,
    RIB_DEBUG_SIDMGR,
    RIB_DEBUG_ENCAPID,
    RIB_DEBUG_PATHSHARE,
    RIB_DEBUG_MAX
} coprin_debug_td;

struct rib_debug_kind_def {
    const char *name;
    int value_kind; /* 1 on/off, 2 client id, 8 access list, 9 = 1 or 8 */
    const char *title;
};
const rib_debug_kind_def *rib_debug_kind(int kind);

/* rib_debug_string_enum_t indexes used by this core. */
typedef enum rib_debug_string_enum_t {
    RIB_DBG_STR_OPEN = 0,
    RIB_DBG_STR_CLOSE = 1,
    RIB_DBG_STR_NOTIFY_TIMER = 2,
    RIB_DBG_STR_TABLES_COUNT = 3,
    RIB_DBG_STR_TABLES_GC_TIMER = 4,
    RIB_DBG_STR_PURGE_TIMER = 5,
    RIB_DBG_STR_CONVERGE_TIMER = 6,
    RIB_DBG_STR_CPROTO_CLOSE = 7,
    RIB_DBG_STR_PROTO_REGISTER = 8,
    RIB_DBG_STR_PROTO_UNREGISTER = 9,
    RIB_DBG_STR_GC_OPAQUE = 60,
    RIB_DBG_STR_TABLE_LIMIT_EVENT = 61,
    RIB_DBG_STR_NH_UPDATE_CRITICAL = 50,
    RIB_DBG_STR_NH_UPDATE_NONCRITICAL = 51,
    RIB_DBG_STR_NH_CONVERGENCE = 52,
    RIB_DBG_STR_PRECEDING_CLIENT = 55,
    RIB_DBG_STR_REDIST_LIST = 56,
    RIB_DBG_STR_STATE_SYNC_DONE = 64,
    RIB_DBG_STR_DISCONNECT_NON_COLLOCATED = 65,
    RIB_DBG_STR_PROTO_COOKIE_TIMER = 79,
    RIB_DBG_STR_CREATE_DONE = 98,
    RIB_DBG_STR_CREATE_QUEUED = 99,
    RIB_DBG_STR_DELETE_DONE = 100,
    RIB_DBG_STR_DELETE_QUEUED = 101,
    RIB_DBG_STR_UNKNOWN = 116,
    RIB_DBG_STR_COUNT = 117
} rib_debug_string_enum_t;

const char *rib_debug_string(unsigned index);
/* The index of the first of entries 0..115 equal to text, 116 when none. */
unsigned rib_debug_string_lookup(const char *text);
int rib_proto_type_to_fib_proto(unsigned index);

/* Kinds on/off and the client filter (-1 = all clients). */
void rib_debug_set(int kind, bool on);
bool rib_debug_on(int kind);
bool rib_debug_kind_has_client_filter(int kind);
/* Sets the client filter when value <= 2499; -1 resets it. 0 or -1 (ignored). */
int rib_debug_client_filter_set(int value);
bool rib_debug_client_filter_match(int client_id);
bool rib_debug_client_filter_is_set();

/* "RIB %s:" prefix, with the table's names when given; per-thread buffer. */
struct rib_debug_table_names {
    const char *vrf_name;
    const char *table_name;
    uint32_t afi;
    uint32_t safi;
};
const char *rib_debug_pre(int kind, const rib_debug_table_names *table);
/* A table's SAFI as messages name it: "Unicast", "Multicast" or "Unknown". */
const char *rib_safi_text(uint32_t safi);
/* Protocol name and instance ("name instance"); per-thread 82-byte buffer. */
const char *rib_debug_proto_names(const char *name, const char *instance);

/* Writes one debug line of a kind when it is on. */
void rib_debug_line(int kind, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* As rib_debug_line, with the line's 16-byte prefix and its length as the
 * arguments of the kind's prefix filter (kinds 0, 2, 10, 13 and 20). */
void rib_debug_prefix_buginf(int kind, const uint8_t *prefix, unsigned len, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
/* Installs where debug lines go (default: standard error); filter_arg1 and
 * filter_arg2 are the prefix and length of a prefix line, else null and 0. */
typedef void (*rib_debug_sink_fn)(int kind, const void *filter_arg1, uintptr_t filter_arg2, const char *line);
void rib_debug_sink_set(rib_debug_sink_fn fn);
