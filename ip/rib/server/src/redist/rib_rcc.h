/*
 * The RIB's own view of a prefix range for a route consistency checker:
 * the live routes of the range, packed as FIB update records, one reply
 * buffer at a time.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

/* The reply's fields in the family's layout, filled in place. */
struct rib_check_range_reply {
    uint8_t *last;      /* the last prefix packed (family's bytes) */
    uint32_t last_len;
    uint32_t data_len;  /* the encoded data's length, its TLV head included */
    uint32_t not_ready;
    uint32_t done;
    uint8_t *data;      /* where the data goes */
};

/* The largest reply, its fixed head included. */
#define RIB_RCC_REPLY_MAX 16384u
#define RIB_RCC_REPLY_HEAD 40u
/* TLV type of the encoded FIB update data. */
#define RIB_TLV_RCC_DATA 36u

/* 0, or the status of the table lookup. */
zumet rib_server_check_range(uint32_t tableid, const uint8_t *start, uint32_t start_len, const uint8_t *mask,
                             rib_check_range_reply *reply, uint32_t inclusive, uint32_t client_id,
                             uint32_t reply_size);
