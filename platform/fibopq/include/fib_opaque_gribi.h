/*
 * The FIB opaque-data codec's gRIBI keys: the opaque key of a gRIBI object
 * (opaque type 18) carries the IID prefix of its VRF and AFT ids, then
 * whatever the writer adds to tell objects of one prefix apart. Layout:
 * byte 0 the prefix length in bytes (0: no prefix), the prefix, the rest.
 */
#ifndef FIB_OPAQUE_GRIBI_H
#define FIB_OPAQUE_GRIBI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The longest prefix a key carries, in bits. */
#define ONDEL_FIB_GRIBI_PREFIX_BITS_MAX 2040u

/* A decoded key: the prefix when has_prefix, and the bytes after it. */
typedef struct ondel_fib_gribi_key {
    uint32_t has_prefix;
    uint32_t prefix_bits;
    uint8_t *prefix;
    uint32_t tail_len;
    uint8_t *tail;
} ondel_fib_gribi_key_t;

/* Encodes the key of a prefix of prefix_bits bits (a multiple of 8, at
 * most ONDEL_FIB_GRIBI_PREFIX_BITS_MAX; 0: no prefix) followed by tail
 * (tail_len bytes, may be 0) into out (cap bytes). The key's length, or
 * -1 for bad arguments or a key that does not fit. */
int ondel_fib_opaque_gribi_key_encode_ext(const uint8_t *prefix, uint32_t prefix_bits, const uint8_t *tail,
                                          uint32_t tail_len, uint8_t *out, size_t cap);

/* Decodes len bytes of a key into a new record (*out, freed with
 * ondel_fib_opaque_gribi_key_free). 0, or -1 for bytes that are no key (a
 * prefix longer than the bytes hold, no bytes at all) or no memory. */
int ondel_fib_opaque_gribi_key_decode(const uint8_t *key, uint32_t len, ondel_fib_gribi_key_t **out);
void ondel_fib_opaque_gribi_key_free(ondel_fib_gribi_key_t *key);

#ifdef __cplusplus
}
#endif

#endif
