// ovra id pools: a context per id, a free set for the lowest free id.
#include "ovra_idm.h"

#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

// After creation, held, ctx, free_ids and used change together under mu: an id is in free_ids
// exactly when held[id] is false, and used counts the true entries. A null context is legal, so a
// null ctx entry cannot mark a free id; held does.
struct ovra_idm_pool {
    std::mutex mu;
    std::string name;
    std::vector<void *> ctx;
    std::vector<bool> held;
    std::set<uint32_t> free_ids;
    uint32_t used = 0;
};

EXPORT uint32_t ovra_idm_pool_create_by_slots(const char *name, uint32_t slots, uint32_t ids_per_slot, uint32_t,
                                              ovra_idm_pool_t **out)
{
    // Multiplied in 64 bits so that it cannot wrap before the test: 65536 slots of 65536 ids would
    // be 0 in 32 bits.
    if (!out || !slots || !ids_per_slot || (uint64_t)slots * ids_per_slot > (1u << 24))
        return OVRA_IDM_EINVAL;
    auto *p = new (std::nothrow) ovra_idm_pool;
    if (!p)
        return OVRA_IDM_ENOMEM;
    uint32_t n = slots * ids_per_slot;
    p->name = name ? name : "";
    p->ctx.assign(n, nullptr);
    p->held.assign(n, false);
    // Ids come in ascending order, so the end hint spares a search per insert. 2 slots of 4 ids
    // give 0 to 7.
    for (uint32_t i = 0; i < n; i++)
        p->free_ids.insert(p->free_ids.end(), i);
    *out = p;
    return OVRA_IDM_OK;
}

// Takes no lock, so no other thread may still use the handle. Contexts of held ids are not freed.
EXPORT void ovra_idm_pool_destroy(ovra_idm_pool_t *pool) { delete pool; }

EXPORT uint32_t ovra_idm_get_id(ovra_idm_pool_t *pool, void *ctx, uint32_t *id)
{
    if (!pool || !id)
        return OVRA_IDM_EINVAL;
    std::lock_guard<std::mutex> g(pool->mu);
    if (pool->free_ids.empty())
        return OVRA_IDM_EFULL;
    uint32_t i = *pool->free_ids.begin();
    pool->free_ids.erase(pool->free_ids.begin());
    pool->held[i] = true;
    pool->ctx[i] = ctx;
    pool->used++;
    *id = i;
    return OVRA_IDM_OK;
}

EXPORT uint32_t ovra_idm_reserve_id(ovra_idm_pool_t *pool, uint32_t id, void *ctx)
{
    if (!pool)
        return OVRA_IDM_EINVAL;
    std::lock_guard<std::mutex> g(pool->mu);
    if (id >= pool->held.size())
        return OVRA_IDM_EINVAL;
    if (pool->held[id])
        return OVRA_IDM_EEXIST;
    // Without this a later get would hand out the reserved id again.
    pool->free_ids.erase(id);
    pool->held[id] = true;
    pool->ctx[id] = ctx;
    pool->used++;
    return OVRA_IDM_OK;
}

EXPORT uint32_t ovra_idm_lookup_id(ovra_idm_pool_t *pool, uint32_t id, void **ctx)
{
    if (!pool || !ctx)
        return OVRA_IDM_EINVAL;
    std::lock_guard<std::mutex> g(pool->mu);
    if (id >= pool->held.size())
        return OVRA_IDM_EINVAL;
    if (!pool->held[id])
        return OVRA_IDM_ENOENT;
    *ctx = pool->ctx[id];
    return OVRA_IDM_OK;
}

EXPORT uint32_t ovra_idm_delete_id(ovra_idm_pool_t *pool, uint32_t id)
{
    if (!pool)
        return OVRA_IDM_EINVAL;
    std::lock_guard<std::mutex> g(pool->mu);
    if (id >= pool->held.size())
        return OVRA_IDM_EINVAL;
    // Refusing a free id keeps a second delete from lowering used twice.
    if (!pool->held[id])
        return OVRA_IDM_ENOENT;
    pool->held[id] = false;
    pool->ctx[id] = nullptr;
    pool->free_ids.insert(id);
    pool->used--;
    return OVRA_IDM_OK;
}

EXPORT uint32_t ovra_idm_pool_used(ovra_idm_pool_t *pool)
{
    if (!pool)
        return 0;
    std::lock_guard<std::mutex> g(pool->mu);
    return pool->used;
}
