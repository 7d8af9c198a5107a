/*
 * Route-convergence monitoring markers: a producer stamps a marker into its
 * route stream; the RIB carries it (60 bytes packed, big-endian) and traces
 * it at each stage it passes.
 */
#ifndef RCMD_LIB_H
#define RCMD_LIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RCMD_MARKER_PACKED_LEN 60u
#define RCMD_MARKER_VERSION 1u
#define RCMD_MARKER_ATTR_LEN 24u
#define RCMD_STAGE_MAX 8u

typedef struct rcmd_marker_s {
    uint8_t version;
    uint8_t priority; /* 0 to 3 */
    uint8_t attr_type; /* 0: no attribute */
    uint8_t flags;
    uint32_t tableid;
    uint16_t protoid;
    uint32_t instance_id;
    uint64_t marker_id;
    uint64_t timestamp_ns;
    uint8_t attr[RCMD_MARKER_ATTR_LEN];
} rcmd_marker_t;

/* Writes the 60-byte packed form. */
void rcmd_lib_pack_marker(const rcmd_marker_t *m, uint8_t out[RCMD_MARKER_PACKED_LEN]);
/* Reads a packed marker: 0, or 22 (EINVAL) for fewer than 60 bytes, another
 * version, a priority above 3 or non-zero reserved bytes. */
int rcmd_lib_unpack_marker(const uint8_t *buf, size_t len, rcmd_marker_t *m);
/* Records that the marker passed a stage (0 to 7; others are ignored). */
void rcmd_lib_trace_marker(const rcmd_marker_t *m, uint32_t stage);
/* Markers traced at a stage since start, and the last one traced there
 * (0 when none). */
uint64_t rcmd_lib_trace_count(uint32_t stage);
uint64_t rcmd_lib_trace_last_id(uint32_t stage);

#ifdef __cplusplus
}
#endif

#endif
