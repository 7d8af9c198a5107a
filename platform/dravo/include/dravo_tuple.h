/*
 * Tuples: several typed values in one item (DRAVO_ITEM_DATATYPE_TUPLE).
 *
 * Formats are sequences of "%s" (text), "%d" (int32), "%u" (uint32),
 * "%ld"/"%lu" (64-bit) and "%b" (bytes: pointer and uint32 length).
 * A text slot may be absent (NULL when packing), which the mask of
 * tuple_unpack_mask reports.
 */
#ifndef DRAVO_TUPLE_H
#define DRAVO_TUPLE_H

#include "dravo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TUPLE_MAX_ELEMS 64

/* Packs the values; *out is malloc'd, the caller frees it. */
zumet tuple_pack(void **out, uint32_t *out_len, const char *fmt, ...);
/*
 * Unpacks into pointers: %s char ** (malloc'd copy or NULL when absent),
 * %d int32_t *, %u uint32_t *, %ld int64_t *, %lu uint64_t *, %b a void **
 * (malloc'd) then a uint32_t *. The tuple may hold fewer elements than the
 * format names; missing ones are NULL or 0. A malformed tuple or an element
 * of another type gives DRAVO_ERR_BAD_REQUEST and leaves nothing allocated.
 */
zumet tuple_unpack(const void *buf, uint32_t len, const char *fmt, ...);
/* As tuple_unpack; bit i of *mask set when element i is present. */
zumet tuple_unpack_mask(const void *buf, uint32_t len, uint64_t *mask, const char *fmt, ...);
/* Number of elements, or 0 for a malformed tuple. */
uint32_t tuple_size(const void *buf, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
