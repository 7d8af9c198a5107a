// Index arrays that hand out the lowest free slot.
#include "rib_array.h"

#include <stdlib.h>
#include <string.h>

#include "rib_errors.h"
#include "rib_msgcat.h"

// Keeps object pointers in a fixed number of slots and uses the slot number as the object's id.
// Insertion fills the lowest free slot, and high_index bounds the scans by staying above the last
// used slot.
int rib_array_init(rib_array_t *a, int16_t size)
{
    memset(a, 0, sizeof *a);
    a->max_size = size;
    // A size of 0 still gets one slot, because calloc may return null for zero bytes and that
    // would look like lack of memory.
    a->slots = static_cast<void **>(calloc(size > 0 ? (size_t)size : 1, sizeof(void *)));
    if (!a->slots)
        RIB_NOMEM();
    return 1;
}

rib_array_t *rib_array_alloc(int16_t size)
{
    auto *a = static_cast<rib_array_t *>(calloc(1, sizeof(rib_array_t)));
    if (!a)
        RIB_NOMEM();
    rib_array_init(a, size);
    return a;
}

// Releases the slot array only; the objects and the structure itself stay with the caller.
void rib_array_free_items(rib_array_t *a)
{
    free(a->slots);
    a->slots = nullptr;
}

zumet rib_array_insert(rib_array_t *a, void *obj, rib_index_td *id_out)
{
    RIB_ASSERT(a != nullptr && obj != nullptr);
    if (a->count >= (uint32_t)a->max_size) {
        *id_out = RIB_INDEX_NONE;
        return RIB_ERR_TABLE_FULL;
    }
    // With slots 0, 1 and 3 used and high_index 4, the object goes into slot 2. If there is no
    // gap, the scan ends at high_index, which then grows by one.
    int i = 0;
    while (i < a->high_index && a->slots[i] != nullptr)
        i++;
    if (i == a->high_index)
        a->high_index++;
    a->slots[i] = obj;
    a->count++;
    *id_out = (rib_index_td)i;
    return 0;
}

void *rib_array_get(const rib_array_t *a, int index)
{
    if (index < 0 || index >= a->high_index)
        return nullptr;
    return a->slots[index];
}

void *rib_array_remove(rib_array_t *a, int index)
{
    RIB_ASSERT(index >= 0 && index < a->high_index && a->slots[index] != nullptr);
    void *obj = a->slots[index];
    a->slots[index] = nullptr;
    a->count--;
    // Removing the last used slot also drops the empty ones below it, though never under 1: with 0
    // and 3 used, removing 3 takes high_index from 4 to 1.
    if (index == a->high_index - 1) {
        while (a->high_index > 1 && a->slots[a->high_index - 1] == nullptr)
            a->high_index--;
    }
    return obj;
}

rib_index_td rib_array_get_next(const rib_array_t *a, int index)
{
    for (int i = index + 1; i < a->high_index; i++)
        if (a->slots[i])
            return (rib_index_td)i;
    return RIB_INDEX_NONE;
}

rib_index_td rib_array_get_first(const rib_array_t *a) { return rib_array_get_next(a, -1); }
