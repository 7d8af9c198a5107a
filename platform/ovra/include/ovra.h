/*
 * ovra: named allocation. Every block carries its allocation name, and the
 * process keeps per-name counts (blocks and bytes live) for the memory
 * accounting. Blocks are freed with ovra_named_free, by whichever thread.
 */
#ifndef OVRA_H
#define OVRA_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Zeroed memory for nmemb elements of size bytes, accounted under name
 * (copied; null counts as "unnamed"). Returns null when out of memory or
 * when nmemb * size overflows. Alignment is that of malloc.
 */
void *ovra_named_calloc_(size_t nmemb, size_t size, const char *name);

/* Frees a block of ovra_named_calloc_; null is ignored. */
void ovra_named_free(void *ptr);

/* Live blocks and bytes under a name (0 and 0 for a name never used). */
void ovra_named_usage(const char *name, uint64_t *blocks, uint64_t *bytes);

/* Writes one line per name with live blocks: "<name> <blocks> <bytes>". */
void ovra_named_report(FILE *out);

#ifdef __cplusplus
}
#endif

#endif
