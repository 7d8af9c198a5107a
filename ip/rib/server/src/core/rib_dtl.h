/*
 * Change queues: double-linked queues of links embedded in the records they
 * carry (routes, paths, labels, opaque data, client markers). Bit 0 of a
 * link's type word says it is on a queue; the kind is the word >> 1.
 * The _1 twins check the queue's integrity around each operation when
 * change-queue validation is on.
 */
#pragma once

#include <stdint.h>

typedef struct rib_dtl_link_s {
    struct rib_dtl_link_s *next; /* toward the tail */
    struct rib_dtl_link_s *prev; /* toward the head */
    uint16_t type;
    uint8_t index;
} rib_dtl_link_t;

typedef struct rib_dtl_queue_s {
    rib_dtl_link_t *head;
    rib_dtl_link_t *tail;
    uint32_t count;
} rib_dtl_queue_t;

#define RIB_DTL_QUEUED 0x1u
static inline uint16_t rib_dtl_kind(const rib_dtl_link_t *l) { return (uint16_t)(l->type >> 1); }
static inline bool rib_dtl_is_queued(const rib_dtl_link_t *l) { return (l->type & RIB_DTL_QUEUED) != 0; }
/* Sets the kind of a link that is not on a queue. */
static inline void rib_dtl_set_kind(rib_dtl_link_t *l, uint16_t kind) { l->type = (uint16_t)(kind << 1); }

/* Validation switch (configuration); read by every thread. */
void rib_dtl_validation_set(bool on);
bool rib_dtl_validation_on();

void rib_server_dtl_queue_init(rib_dtl_queue_t *q);
void rib_server_dtl_insert_head(rib_dtl_queue_t *q, rib_dtl_link_t *l);
void rib_server_dtl_insert_tail(rib_dtl_queue_t *q, rib_dtl_link_t *l);
void rib_server_dtl_insert_after_item(rib_dtl_queue_t *q, rib_dtl_link_t *l, rib_dtl_link_t *item);
void rib_server_dtl_remove_middle(rib_dtl_queue_t *q, rib_dtl_link_t *l);

void rib_server_dtl_insert_head_1(rib_dtl_queue_t *q, rib_dtl_link_t *l);
void rib_server_dtl_insert_tail_1(rib_dtl_queue_t *q, rib_dtl_link_t *l);
void rib_server_dtl_insert_after_item_1(rib_dtl_queue_t *q, rib_dtl_link_t *l, rib_dtl_link_t *item);
void rib_server_dtl_remove_middle_1(rib_dtl_queue_t *q, rib_dtl_link_t *l);
