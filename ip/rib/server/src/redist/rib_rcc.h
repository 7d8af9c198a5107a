/*
 * The RIB's own view of a prefix range for a route consistency checker:
 * the live routes of the range, packed as FIB update records, one reply
 * buffer at a time.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rib_core_hooks.h"
#include "zumet.h"

/* rib_check_range_reply: rib_core_hooks.h */

/* The largest reply, its fixed head included. */
#define RIB_RCC_REPLY_MAX 16384u
#define RIB_RCC_REPLY_HEAD 40u
/* TLV type of the encoded FIB update data. */
#define RIB_TLV_RCC_DATA 36u

/* 0, or the status of the table lookup. */
zumet rib_server_check_range(uint32_t tableid, const uint8_t *start, uint32_t start_len, const uint8_t *mask,
                             rib_check_range_reply *reply, uint32_t inclusive, uint32_t client_id,
                             uint32_t reply_size);
