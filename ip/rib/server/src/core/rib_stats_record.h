/* The statistics records held by pointer: made zeroed on first update,
 * freed with their owner. */
#pragma once

#include <stdlib.h>

#include "rib_msgcat.h"

template <class T>
T *rib_stats_record(T *&slot)
{
    if (!slot) {
        slot = static_cast<T *>(calloc(1, sizeof(T)));
        if (!slot)
            RIB_NOMEM();
    }
    return slot;
}

template <class T>
void rib_stats_record_free(T *&slot)
{
    free(slot);
    slot = nullptr;
}
