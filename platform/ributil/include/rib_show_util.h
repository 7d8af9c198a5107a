/*
 * The RIB's show utilities, shared by the RIB servers, their show tool and
 * their test program:
 * - VRF directory names: a character the data store reserves (and "%") is
 *   written "%" and two lower-case hex digits, and the name ends in "/"
 *   ("**iid" is "%2a%2aiid/"); decoding gives the plain name back.
 * - The VRFs of the VRF registry, "default" (or the first name asked for)
 *   first, and VRF names by VRF id or by table id.
 * - Table path forms: family and sub-family names, a table's directory.
 * - Dates as the show data prints them.
 * - Opaque type texts.
 * The caller's name given to the registry calls names the reader only.
 */
#ifndef RIB_SHOW_UTIL_H
#define RIB_SHOW_UTIL_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Invalid argument: a null text, a bad escape, or a result that does not
 * fit the buffer (only an empty text is then written). */
#define RIB_EDM_TEXT_ERR_ARG 0xa2d28000u
/* No further VRF in a walk. */
#define RIB_UTIL_ERR_END 0xa2d28600u

#define RIB_EDM_VRF_NAME_MAX 32
#define RIB_EDM_VRF_DIR_NAME_SIZE (RIB_EDM_VRF_NAME_MAX * 3 + 2)

uint32_t rib_edm_encode_vrf_dir_name(const char *name, char *out, size_t size);
uint32_t rib_edm_decode_vrf_name(const char *encoded, char *out, size_t size);

/* A walk of all VRFs: rib_get_all_vrfs_ takes the registry's list now
 * (first, when it exists and is not null, comes first; then the others by
 * name) and rib_iterate_all_vrfs_ gives one name each call, then
 * RIB_UTIL_ERR_END. The walk is freed with rib_free_all_vrfs_. */
typedef struct rib_vrf_walk rib_vrf_walk_t;
uint32_t rib_get_all_vrfs_(const char *caller, const char *first, rib_vrf_walk_t **out);
uint32_t rib_iterate_all_vrfs_(rib_vrf_walk_t *walk, char *name, size_t size);
void rib_free_all_vrfs_(rib_vrf_walk_t *walk);

/* A walk of the tables of one VRF, family and sub-family as the registry
 * knows them: each VRF has one table of each family and sub-family (the
 * ids the registry gives a VRF's table names), named "default". first
 * names the table given
 * first; a non-empty table name keeps only that table. rib_get_all_tbls_
 * answers the registry's code for a VRF it does not know (and no walk);
 * rib_iterate_all_tbls_ gives one name each call, then RIB_UTIL_ERR_END.
 * The walk is freed with rib_free_all_tbls_. */
typedef struct rib_vrf_walk rib_tbl_walk_t;
uint32_t rib_get_all_tbls_(const char *caller, const char *first, const char *vrf, uint32_t afi, uint32_t vr_id,
                           uint32_t safi, const char *table, rib_tbl_walk_t **out);
uint32_t rib_iterate_all_tbls_(rib_tbl_walk_t *walk, char *name, size_t size);
void rib_free_all_tbls_(rib_tbl_walk_t *walk);

/* The VRF name of a VRF id, or of the VRF a table id names: 0, the
 * registry's code (not found), or RIB_EDM_TEXT_ERR_ARG. */
uint32_t rib_get_vrf_name_from_vrf_id(const char *caller, uint32_t vrf_id, char *name, size_t size);
uint32_t rib_get_vrf_name_from_tbl_id(const char *caller, uint32_t tbl_id, char *name, size_t size);

/* Family 1 "IPv4", 2 "IPv6"; sub-family 1 "Unicast", 2 "Multicast"; null
 * for any other. The reverse gives 0 for a name it does not know. */
const char *rib_edm_afi_name(uint32_t afi);
const char *rib_edm_safi_name(uint32_t safi);
uint32_t rib_edm_afi_from_text(const char *name);
uint32_t rib_edm_safi_from_text(const char *name);
/* "vrf/<V>/afi/<A>/safi/<S>/table/<T>/", the VRF name encoded as its
 * directory name, the table name as it is (one path component): 0 or
 * RIB_EDM_TEXT_ERR_ARG. */
uint32_t rib_edm_table_dir_path(const char *vrf, uint32_t afi, uint32_t safi, const char *table, char *out,
                                size_t size);

/* "YYYY-MM-DD hh:mm:ss" of a time in UTC: the text's length, or 0
 * (and an empty text when there is room for one) when it does not fit. */
size_t rib_edm_format_date(time_t when, char *out, size_t size);

/* The text by which the show tools name an opaque type (0 "attribute" to
 * 21 "policy"); "unknown" for any other. */
const char *show_edm_get_opaque_type_str(uint32_t type);
/* The type a text names, or -1. */
int show_edm_opaque_type_from_str(const char *text);

#ifdef __cplusplus
}
#endif

#endif
