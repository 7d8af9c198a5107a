/*
 * ovra id pools: a pool hands out small integer ids (indexes from 0) from
 * a number of slots of a fixed size, each id with a caller's context.
 * Thread-safe; a pool is used by whichever threads hold its handle.
 */
#ifndef OVRA_IDM_H
#define OVRA_IDM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_idm_pool ovra_idm_pool_t;

/* Result codes. */
#define OVRA_IDM_OK 0u
#define OVRA_IDM_EINVAL 0xa0a08000u /* bad argument or id out of the pool */
#define OVRA_IDM_EFULL 0xa0a08200u  /* no id left */
#define OVRA_IDM_EEXIST 0xa0a08400u /* id already held */
#define OVRA_IDM_ENOENT 0xa0a08600u /* id not held */
#define OVRA_IDM_ENOMEM 0xa0a08800u

/* A pool of slots * ids_per_slot ids named name (copied). Option 1: ids
 * are handed out lowest free first; other options are the same here. */
uint32_t ovra_idm_pool_create_by_slots(const char *name, uint32_t slots, uint32_t ids_per_slot, uint32_t option,
                                       ovra_idm_pool_t **out);
void ovra_idm_pool_destroy(ovra_idm_pool_t *pool);
/* The lowest free id, held with ctx. */
uint32_t ovra_idm_get_id(ovra_idm_pool_t *pool, void *ctx, uint32_t *id);
/* Holds exactly that id with ctx. */
uint32_t ovra_idm_reserve_id(ovra_idm_pool_t *pool, uint32_t id, void *ctx);
/* The context of a held id. */
uint32_t ovra_idm_lookup_id(ovra_idm_pool_t *pool, uint32_t id, void **ctx);
/* Frees a held id. */
uint32_t ovra_idm_delete_id(ovra_idm_pool_t *pool, uint32_t id);
/* Ids held now. */
uint32_t ovra_idm_pool_used(ovra_idm_pool_t *pool);

#ifdef __cplusplus
}
#endif

#endif
