/*
 * P4 device library: the NPUs the router exposes to runtime controllers,
 * their table programming, packet injection and punting, and the trace
 * output of the service above it.
 *
 * The library calls the service back through the three functions of
 * p4rt_init_params_s, on its own threads. Records are native byte order with
 * 8-byte pointers; the library owns every array and buffer it allocates.
 *
 * This stand-in programs no hardware: it keeps the ACL records and injected
 * packets it is given, and a control socket under the runtime root
 * ("/dev/p4rt_lib", see p4rt_ctl) lets a test add and remove devices, punt
 * packets, ask device information and steer results.
 */
#ifndef P4RT_LIB_H
#define P4RT_LIB_H

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes the service gives the library and the library gives back. */
#define P4RT_RC_NOT_FOUND ((zumet)0x2fda1400u)
#define P4RT_RC_MISSING ((zumet)0x2fda1600u)
#define P4RT_RC_VERIFY_ONLY ((zumet)0x4fda0400u)
#define P4RT_RC_PUNT_REFUSED ((zumet)0x4fda1800u)
#define P4RT_RC_NOT_INIT ((zumet)0x4fda1a00u)
#define P4RT_RC_PUNT_NO_DEVICE ((zumet)0x4fda2000u)
#define P4RT_RC_PUNT_Q_FULL ((zumet)0xcfda2200u)
#define P4RT_RC_NOMEM ((zumet)0xcfda1000u)
#define P4RT_RC_ENTRY_PRESENT ((zumet)0x4fda2c00u)

typedef struct p4rt_node_npu_device_t {
    uint32_t rc;
    uint32_t node_id;
    uint32_t npu_id;
    uint32_t pad0;
    uint64_t device_id;
    uint32_t op; /* 1 removes, anything else creates or updates */
    uint32_t pad1;
} p4rt_node_npu_device_t;

typedef enum p4rt_api_table_entry_update_type_t {
    P4RT_API_TABLE_ENTRY_INSERT = 1,
    P4RT_API_TABLE_ENTRY_DELETE = 3,
} p4rt_api_table_entry_update_type_t;

typedef enum p4rt_api_table_entry_action_type_t {
    P4RT_API_TABLE_ENTRY_ACTION_COPY = 1,
    P4RT_API_TABLE_ENTRY_ACTION_TRAP = 2,
} p4rt_api_table_entry_action_type_t;

typedef enum p4rt_api_table_entry_type_t {
    P4RT_API_TABLE_ENTRY_ACL_WBB_INGRESS = 1,
} p4rt_api_table_entry_type_t;

/* Ingress ACL key; multi-byte values most significant byte first. */
typedef struct p4rt_api_acl_wbb_ingress_s {
    uint32_t is_ipv4;
    uint32_t is_ipv6;
    uint8_t ether_type[2];
    uint8_t ether_type_mask[2];
    uint8_t ttl;
    uint8_t ttl_mask;
    uint8_t outer_vlan_id[2];
    uint8_t outer_vlan_id_mask[2];
    uint8_t pad[2];
} p4rt_api_acl_wbb_ingress_s;

typedef struct p4rt_api_table_entry_s {
    uint32_t rc;
    uint32_t update;     /* p4rt_api_table_entry_update_type_t */
    uint32_t action;     /* p4rt_api_table_entry_action_type_t */
    uint32_t entry_type; /* p4rt_api_table_entry_type_t */
    union {
        p4rt_api_acl_wbb_ingress_s acl_wbb_ingress;
        uint8_t bytes[20];
    } entry;
} p4rt_api_table_entry_s;

typedef struct p4rt_api_table_info_s {
    uint32_t rc;
    uint32_t node_id;
    uint32_t npu_id;
    uint32_t num_entries;
    p4rt_api_table_entry_s *entries;
} p4rt_api_table_info_s;

typedef struct p4rt_session_info_s {
    uint32_t rc;
    uint32_t pad0;
    uint64_t session_id;
    uint64_t election_id_high;
    uint64_t election_id_low;
    uint32_t flags;
    int32_t primary;
    uint64_t election_id_changed;
    uint64_t rx_primary_pkts;
    uint64_t rx_primary_drop_pkts;
    uint64_t rx_primary_failed_pre;
    uint64_t rx_non_primary_drop_pkts;
    uint64_t rx_pkt_bad_len;
    uint64_t rx_bad_mdata;
    uint64_t tx_msg_resp;
    uint64_t tx_msg_resp_err;
    uint64_t tx_primary_pkts;
    uint64_t tx_primary_error_pkts;
} p4rt_session_info_s;

typedef struct p4rt_device_info_s {
    uint32_t rc;
    uint32_t pad0;
    uint64_t device_id;
    uint32_t node_id;
    uint32_t npu_id;
    uint32_t tx_state;
    uint32_t pad1;
    uint64_t max_election_id_high;
    uint64_t max_election_id_low;
    int32_t shutdown;
    uint32_t num_sessions;
    uint64_t p4_info_hash_value;
    uint32_t p4_info_ref_cnt;
    uint32_t pad2;
    uint64_t new_primary;
    uint64_t session_id;
    uint64_t config_cnt;
    uint64_t config_err_cnt;
    uint64_t config_not_prim_cnt;
    uint64_t write_cnt;
    uint64_t write_err_cnt;
    uint64_t write_not_prim_cnt;
    uint64_t write_failed_pre_cnt;
    uint64_t write_entries_cnt;
    uint64_t write_entries_err_cnt;
    uint64_t rx_primary_pkts;
    uint64_t rx_primary_drop_pkts;
    uint64_t rx_primary_failed_pre;
    uint64_t rx_non_primary_drop_pkts;
    uint64_t rx_pkt_bad_len;
    uint64_t rx_bad_mdata;
    uint64_t read_cnt;
    uint64_t read_err_cnt;
    uint64_t read_failed_pre_cnt;
    uint64_t read_entries_cnt;
    int32_t q_size;
    uint32_t pad3;
    uint64_t q_inserted;
    uint64_t q_removed;
    uint64_t q_full;
    uint64_t q_drained;
    uint64_t tx_primary_pkts;
    uint64_t tx_primary_error_pkts;
    p4rt_session_info_s *session_array;
    p4rt_api_table_info_s table_info;
} p4rt_device_info_s;

typedef struct p4rt_device_get_info_s {
    uint64_t device_id;
    uint32_t node_id;
    uint32_t npu_id;
    int32_t get_counters;
    uint32_t count;
    uint32_t allocated_count;
    uint32_t pad0;
    p4rt_device_info_s *device_array;
} p4rt_device_get_info_s;

typedef struct p4rt_packet_buffer_s {
    struct p4rt_packet_buffer_s *next;
    uint64_t tsize;
    uint32_t node_id;
    uint32_t npu_id;
    uint32_t egress_port_id;
    uint16_t packet_len;
    uint16_t pad0;
    int32_t submit_to_ingress;
    uint8_t pad;
    uint8_t pad1[3];
    uint32_t ingress_port_id;
    uint8_t pkt_must_not_use[];
} p4rt_packet_buffer_s;

typedef zumet (*p4rt_cv_nnd_func_t)(uint32_t count, p4rt_node_npu_device_t *array, uint8_t verify);
typedef zumet (*p4rt_packet_punt_func_t)(p4rt_packet_buffer_s *buf);
typedef zumet (*p4rt_device_get_info_func_t)(p4rt_device_get_info_s *req);

typedef struct p4rt_init_params_s {
    p4rt_cv_nnd_func_t cv_nnd_func;
    p4rt_packet_punt_func_t packet_punt_func;
    p4rt_device_get_info_func_t device_get_info_func;
} p4rt_init_params_s;

#ifdef __cplusplus
#define P4RT_STATIC_ASSERT static_assert
#else
#define P4RT_STATIC_ASSERT _Static_assert
#endif
P4RT_STATIC_ASSERT(sizeof(p4rt_init_params_s) == 24, "p4rt_init_params_s");
P4RT_STATIC_ASSERT(sizeof(p4rt_node_npu_device_t) == 32, "p4rt_node_npu_device_t");
P4RT_STATIC_ASSERT(offsetof(p4rt_node_npu_device_t, device_id) == 16, "device_id");
P4RT_STATIC_ASSERT(offsetof(p4rt_node_npu_device_t, op) == 24, "op");
P4RT_STATIC_ASSERT(sizeof(p4rt_device_get_info_s) == 40, "p4rt_device_get_info_s");
P4RT_STATIC_ASSERT(offsetof(p4rt_device_get_info_s, count) == 20, "count");
P4RT_STATIC_ASSERT(offsetof(p4rt_device_get_info_s, device_array) == 32, "device_array");
P4RT_STATIC_ASSERT(sizeof(p4rt_device_info_s) == 328, "p4rt_device_info_s");
P4RT_STATIC_ASSERT(offsetof(p4rt_device_info_s, tx_state) == 24, "tx_state");
P4RT_STATIC_ASSERT(offsetof(p4rt_device_info_s, max_election_id_high) == 32, "max_election_id_high");
P4RT_STATIC_ASSERT(offsetof(p4rt_device_info_s, shutdown) == 48, "shutdown");
P4RT_STATIC_ASSERT(offsetof(p4rt_device_info_s, p4_info_ref_cnt) == 64, "p4_info_ref_cnt");
P4RT_STATIC_ASSERT(offsetof(p4rt_device_info_s, new_primary) == 72, "new_primary");
P4RT_STATIC_ASSERT(offsetof(p4rt_device_info_s, read_entries_cnt) == 232, "read_entries_cnt");
P4RT_STATIC_ASSERT(offsetof(p4rt_device_info_s, q_size) == 240, "q_size");
P4RT_STATIC_ASSERT(offsetof(p4rt_device_info_s, q_inserted) == 248, "q_inserted");
P4RT_STATIC_ASSERT(offsetof(p4rt_device_info_s, tx_primary_error_pkts) == 288, "tx_primary_error_pkts");
P4RT_STATIC_ASSERT(offsetof(p4rt_device_info_s, session_array) == 296, "session_array");
P4RT_STATIC_ASSERT(offsetof(p4rt_device_info_s, table_info) == 304, "table_info");
P4RT_STATIC_ASSERT(sizeof(p4rt_session_info_s) == 128, "p4rt_session_info_s");
P4RT_STATIC_ASSERT(offsetof(p4rt_session_info_s, flags) == 32, "flags");
P4RT_STATIC_ASSERT(offsetof(p4rt_session_info_s, election_id_changed) == 40, "election_id_changed");
P4RT_STATIC_ASSERT(offsetof(p4rt_session_info_s, tx_primary_error_pkts) == 120, "tx_primary_error_pkts");
P4RT_STATIC_ASSERT(sizeof(p4rt_api_table_info_s) == 24, "p4rt_api_table_info_s");
P4RT_STATIC_ASSERT(offsetof(p4rt_api_table_info_s, entries) == 16, "entries");
P4RT_STATIC_ASSERT(sizeof(p4rt_api_table_entry_s) == 36, "p4rt_api_table_entry_s");
P4RT_STATIC_ASSERT(offsetof(p4rt_api_table_entry_s, entry) == 16, "entry");
P4RT_STATIC_ASSERT(sizeof(p4rt_api_acl_wbb_ingress_s) == 20, "p4rt_api_acl_wbb_ingress_s");
P4RT_STATIC_ASSERT(offsetof(p4rt_api_acl_wbb_ingress_s, ether_type) == 8, "ether_type");
P4RT_STATIC_ASSERT(offsetof(p4rt_api_acl_wbb_ingress_s, ttl) == 12, "ttl");
P4RT_STATIC_ASSERT(offsetof(p4rt_api_acl_wbb_ingress_s, outer_vlan_id) == 14, "outer_vlan_id");
P4RT_STATIC_ASSERT(offsetof(p4rt_api_acl_wbb_ingress_s, outer_vlan_id_mask) == 16, "outer_vlan_id_mask");
P4RT_STATIC_ASSERT(offsetof(p4rt_packet_buffer_s, node_id) == 16, "node_id");
P4RT_STATIC_ASSERT(offsetof(p4rt_packet_buffer_s, packet_len) == 28, "packet_len");
P4RT_STATIC_ASSERT(offsetof(p4rt_packet_buffer_s, submit_to_ingress) == 32, "submit_to_ingress");
P4RT_STATIC_ASSERT(offsetof(p4rt_packet_buffer_s, ingress_port_id) == 40, "ingress_port_id");
P4RT_STATIC_ASSERT(offsetof(p4rt_packet_buffer_s, pkt_must_not_use) == 44, "packet header");

/* Non-zero when the platform supports runtime control (fact "p4rt_supported"). */
int p4rt_is_supported(void);
/* Keeps the callbacks and starts the library's threads; 0 on success. */
zumet p4rt_init(p4rt_init_params_s *params);
zumet p4rt_api_set_active(void);
zumet p4rt_api_set_standby(void);

/* Trace output; texts are copied, the caller frees them after the call. */
void p4rt_vorrik_event(uint32_t event);
void p4rt_vorrik_string(const char *text);
void p4rt_vorrik_err(const char *text);
int p4rt_debug_grpc_active(void);
void p4rt_debug_grpc(const char *text);

/* Device information answers: zeroed arrays owned by the library. */
zumet p4rt_api_device_info_array_alloc(p4rt_device_get_info_s *req, uint32_t n);
p4rt_device_info_s *p4rt_api_device_info_get_index(p4rt_device_get_info_s *req, uint32_t i);
zumet p4rt_api_device_session_array_alloc(p4rt_device_info_s *dev, uint32_t n);
p4rt_session_info_s *p4rt_api_device_session_get_index(p4rt_device_info_s *dev, uint32_t i);
/* Releases what the allocations above and table entries of a request hold. */
void p4rt_api_device_info_free(p4rt_device_get_info_s *req);

/* Table batches. */
zumet p4rt_api_table_alloc_entries(p4rt_api_table_info_s *t, uint32_t n);
p4rt_api_table_entry_s *p4rt_api_table_entry_get_index(p4rt_api_table_info_s *t, uint32_t i);
p4rt_api_acl_wbb_ingress_s *p4rt_api_table_entry_get_acl_wbb_ingress(p4rt_api_table_entry_s *e);
zumet p4rt_api_table_write(p4rt_api_table_info_s *t);
void p4rt_api_table_free_entries(p4rt_api_table_info_s *t);

/* Packet buffers: an allocated buffer passes to the library with inject. */
p4rt_packet_buffer_s *p4rt_packet_buf_alloc(uint16_t len);
uint8_t *p4rt_packet_buf_get_pkt_ptr(p4rt_packet_buffer_s *buf);
zumet p4rt_packet_buf_inject(p4rt_packet_buffer_s *buf);

#ifdef __cplusplus
}
#endif

#endif
