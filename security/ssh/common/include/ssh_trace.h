/*
 * SSH trace points: a 64-bit id (point bits 0-11, group 12-15, area 16-23,
 * argument count 32-39, string mask 40-47) and up to seven argument words.
 * Each program sets the buffers it writes; a null handle drops the record.
 */
#ifndef SSH_TRACE_H
#define SSH_TRACE_H

#include <stdint.h>

#include "vorrik.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SSH_TP_AREA_SESSION 1u
#define SSH_TP_AREA_SERVER 2u
#define SSH_TP_AREA_GENERAL 3u
#define SSH_TP_AREA_CLIENT 4u

#define SSH_TP(area, group, point, nargs, strmask)                                                            \
    (((uint64_t)(point) & 0xfffu) | (((uint64_t)(group) & 0xfu) << 12) | (((uint64_t)(area) & 0xffu) << 16) | \
     (((uint64_t)(nargs) & 0xffu) << 32) | (((uint64_t)(strmask) & 0xffu) << 40))

extern vorrik_handle_t ssh_trace_error_buf;
extern vorrik_handle_t ssh_trace_event_buf;
extern vorrik_handle_t ssh_trace_shmem_buf;
/* The process's trace number, the first word of every record. */
extern uint64_t ssh_trace_number;

/*
 * Writes one record: the trace number as argument 0, then the values (at
 * most 6). The id goes out as given: its count names the words of the
 * record, trace number included, and its string mask the values that are
 * texts (pointers), whose texts the buffer keeps. Writers go through
 * ssh_tracep (ssh_trace_points.h), which checks the id against the table.
 */
void ssh_trace(vorrik_handle_t buf, uint64_t id, unsigned nargs, const uint64_t *args);

#ifdef __cplusplus
}
#endif

#endif
