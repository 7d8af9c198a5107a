/*
 * The RIB's text utilities that the suites call directly: VRF names as the
 * RIB's operational data names their directories. A character the data
 * store reserves is written "%" and two lower-case hex digits, and the
 * directory name ends in "/" ("**iid" is "%2a%2aiid/").
 */
#ifndef RIB_EDM_TEXT_H
#define RIB_EDM_TEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's invalid-argument code: a null text, a bad escape, or a
 * result that does not fit the buffer (nothing is then written but an
 * empty text). */
#define RIB_EDM_TEXT_ERR_ARG 0xa2d28000u

/* The longest VRF name, and the buffer an encoded one needs at most. */
#define RIB_EDM_VRF_NAME_MAX 32
#define RIB_EDM_VRF_DIR_NAME_SIZE (RIB_EDM_VRF_NAME_MAX * 3 + 2)

uint32_t rib_edm_encode_vrf_dir_name(const char *name, char *out, size_t size);
uint32_t rib_edm_decode_vrf_name(const char *encoded, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
