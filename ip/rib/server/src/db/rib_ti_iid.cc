// IID rewrite accessors and pool.
#include "rib_ti_iid.h"

#include "rib_label_rpf.h"
#include "rib_route.h"

chunk_t *rib_db_iid_rw_chunk_create(uint32_t flags)
{
    return chunk_create("RIB server RW IID", RIB_IID_RW_ELEM_SIZE,
                        chunk_compute_max(RIB_IID_RW_PER_CHUNK, 0, RIB_IID_RW_ELEM_SIZE, flags), 0, 0, nullptr);
}

bool rib_route_head_has_iid_rw(const rib_route_head_t *h) { return rib_route_head_iid_rw_first(h) != nullptr; }

void *rib_route_head_iid_rw_first(const rib_route_head_t *h)
{
    return h && h->rw_lists ? h->rw_lists->iid_first : nullptr;
}
