// Named collections around a checked read/write lock.
#include "rib_collection.h"

#include <stdlib.h>
#include <string.h>

#include "rib_msgcat.h"

// Makes and frees a heap record that owns a private copy of its name and its lock. The array and
// user_data start as null from calloc, and destroy frees neither, so whoever sets them keeps
// ownership.
rib_collection_t *rib_collection_create(const char *name)
{
    RIB_ASSERT(name != nullptr);
    auto *c = static_cast<rib_collection_t *>(calloc(1, sizeof(rib_collection_t)));
    if (!c)
        RIB_NOMEM();
    c->name = strdup(name);
    if (!c->name)
        RIB_NOMEM();
    c->lock = rib_rwlock_create("rib_collection_create");
    if (!c->lock) {
        free(c->name);
        free(c);
        return nullptr;
    }
    return c;
}

void rib_collection_destroy(rib_collection_t **c)
{
    if (!c || !*c)
        return;
    free((*c)->name);
    rib_rwlock_destroy(&(*c)->lock);
    free(*c);
    *c = nullptr;
}
