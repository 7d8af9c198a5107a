/*
 * Bounds on JSON text from outside, checked before a parser sees it: a
 * recursive parser, walk or printer then never goes deeper than the bound,
 * whatever the text holds.
 *
 * Depth counts open objects and arrays ({"a":[1]} is 2; a bare scalar 0).
 * The scan follows strings and their escapes as a parser does, so on text
 * that is not JSON it never reports less depth than a parser would reach
 * before it fails.
 */
#ifndef PLAT_JSON_BOUNDS_H
#define PLAT_JSON_BOUNDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PLAT_JSON_WITHIN = 0,
    PLAT_JSON_TOO_LARGE = 1,
    PLAT_JSON_TOO_DEEP = 2,
};

/* The bounds of the daemons: 64 levels, and the gRPC receive limit. */
#define PLAT_JSON_MAX_DEPTH 64u
#define PLAT_JSON_MAX_BYTES 33554432u

/* PLAT_JSON_WITHIN, or which bound the text passes: more than max_bytes
 * bytes, or more than max_depth levels open at some point. */
int plat_json_bounds(const void *text, size_t len, unsigned max_depth, uint64_t max_bytes);

#ifdef __cplusplus
}
#endif

#endif
