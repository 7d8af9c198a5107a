/*
 * Index arrays: the slot of an object is its id (clients, protocols).
 * No lock of its own: the owner's lock guards it.
 */
#pragma once

#include <stdint.h>

#include "zumet.h"

typedef uint16_t rib_index_td;
#define RIB_INDEX_NONE ((rib_index_td)0xFFFF)

typedef struct rib_array_s {
    int16_t max_size;
    int16_t high_index;
    uint32_t count;
    void **slots;
} rib_array_t;

/* Clears the record and gives it size empty slots; returns 1. */
int rib_array_init(rib_array_t *a, int16_t size);
rib_array_t *rib_array_alloc(int16_t size);
void rib_array_free_items(rib_array_t *a);
/* 0 and the lowest free slot, or 0x42D2A800 with 0xFFFF when full. */
zumet rib_array_insert(rib_array_t *a, void *obj, rib_index_td *id_out);
void *rib_array_get(const rib_array_t *a, int index);
void *rib_array_remove(rib_array_t *a, int index);
rib_index_td rib_array_get_first(const rib_array_t *a);
rib_index_td rib_array_get_next(const rib_array_t *a, int index);
