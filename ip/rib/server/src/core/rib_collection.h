/*
 * Collections: a named record around a checked read/write lock, with the
 * owner's index array (clients, tables, update groups).
 */
#pragma once

#include "rib_array.h"
#include "rib_lock.h"

typedef struct rib_collection_s {
    char *name;
    rib_rwlock_t *lock;
    rib_array_t *array;
    void *user_data;
} rib_collection_t;

/* New collection, or NULL when its lock cannot be made. */
rib_collection_t *rib_collection_create(const char *name);
/* Frees name, lock and record; clears the pointer. NULL is ignored. */
void rib_collection_destroy(rib_collection_t **c);
