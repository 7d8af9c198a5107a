// Daemon side of the callback table: the handlers the platform library
// calls for statistics, clearing them, the host name and virtual source
// addresses. All run on the library's event thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dravo.h"

#include "tessald_slot_records.h"  // the slot-4 record

extern "C" {
// Slot 1: one configuration item.
void *tessald_cfg_notif_cb(uint64_t code, uint64_t value, const void *text, const char *text2);
// Slot 9: whether one configured value is acceptable; 1 or 0.
int tessald_cfg_verify_cb(uint64_t code, uint64_t value, const void *text, const char *text2);
// Slot 4: a new gNMI statistics record (the library frees it).
tessald_gnmi_statistic_t *tessald_gnmi_statistics_get_c(void);
// Slot 2: the 13 status fields (the fifth is the namespace name, the sixth
// the port); texts are new heap copies the library frees.
int tessald_edm_get_status_c(char **transport, char **af, char **tls, char **trustpoint, char **vrf_ns,
                             int32_t *port, uint32_t *max_req_per_user, uint32_t *max_req_total,
                             uint32_t *max_streams, uint32_t *max_streams_per_user, uint32_t *min_ka,
                             char **local_conn, char **svr_name);
// Slot 3: the 23 statistics fields, in record order (field 19 is 32-bit).
int tessald_edm_get_statis_c(uint64_t *f1, uint64_t *f2, uint64_t *f3, uint64_t *f4, uint64_t *f5, uint64_t *f6,
                             uint64_t *f7, uint64_t *f8, uint64_t *f9, uint64_t *f10, uint64_t *f11, uint64_t *f12,
                             uint64_t *f13, uint64_t *f14, uint64_t *f15, uint64_t *f16, uint64_t *f17,
                             uint64_t *f18, uint32_t *f19, uint64_t *f20, uint64_t *f21, uint64_t *f22,
                             uint64_t *f23);
// Slot 5: zeroes the configuration-service counters. 0.
int tessald_edm_clear_statis_c(void);
// Slot 10: zeroes the gNMI counters. 0.
int tessald_gnmi_clear_statis_c(void);
// Slot 13: the device host name changed. 0.
int tessald_hostname_cb_c(const char *name);
// Slot 14: "ipv4#ipv6#interface#vrf#first"; 0, or -1 for another shape.
int tessal_virtual_addr_cb_c(const char *entry);
// A zero-filled heap block of size bytes (the library frees it).
void *tessald_alloc_c(size_t size);
// A new data-store connection at the configuration root, or null.
dravo_conn_t tessald_get_cfg_gl_conn(void);
}
