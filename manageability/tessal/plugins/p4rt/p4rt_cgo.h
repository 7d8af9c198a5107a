// Trace and debug output of the runtime-control service, written through the
// P4 device library, and the C entry points the library calls back.
#pragma once

#include <string>

#include "p4rt_lib.h"

namespace p4rt {

// "GRPC: " and the formatted text, to the library's trace or error trace.
void p4rtTraceString(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void p4rtTraceError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The formatted text to the library's debug output, only when it wants it;
// otherwise nothing is formatted.
void p4rtDebug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

inline const char *tf(bool b) { return b ? "true" : "false"; }

}  // namespace p4rt

extern "C" {
zumet p4rt_config_verify_node_npu_device_func(uint32_t count, p4rt_node_npu_device_t *array, uint8_t verify);
zumet p4rt_packet_punt_func(p4rt_packet_buffer_s *buf);
zumet p4rt_device_get_info_func(p4rt_device_get_info_s *req);

// Exported for the entry points above.
zumet deviceCreate(uint32_t node_id, uint32_t npu_id, uint64_t device_id);
zumet deviceDelete(uint32_t node_id, uint32_t npu_id);
zumet devicePacketTxInsert(p4rt_packet_buffer_s *buf);
zumet deviceGetInfo(p4rt_device_get_info_s *req);
}
