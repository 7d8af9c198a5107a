/*
 * The RIB message type-length-value codec of the update stream.
 *
 * An item is an 8-byte header (bytes 0-3 zero, 16-bit type at byte 4,
 * 16-bit value length at byte 6, network order on the wire) followed by
 * its value. An item of type 0 and length 0 (RIB_TLV_DELIMIT) ends a list.
 * Readers walk a bounded cursor; nothing is read past cursor->left.
 */
#ifndef TARNEL_RIB_TLV_H
#define TARNEL_RIB_TLV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RIB_TLV_HDR_LEN 8u
#define RIB_TLV_DELIMIT 0u

typedef struct rib_tlv_cursor {
    uint8_t *pos;
    uint64_t left;
} rib_tlv_cursor;

/* Writers. Each returns 0, or -1 (nothing written) when the item does not
 * fit in *left. */
/* Writes the header of an item whose value length is known, moves *pos past
 * the header and lowers *left by header and value. */
int rib_tlv_stamp(uint16_t type, uint16_t len, uint8_t **pos, uint64_t *left);
/* Opens an item of unknown length: *pos moves to where its value begins. */
int rib_tlv_insert(uint16_t type, uint8_t **pos, uint64_t *left);
/* Closes the item opened at *pos - 8 with its value length, moves *pos past
 * the value. */
int rib_tlv_and_buf_update(uint16_t type, uint8_t **pos, uint16_t len, uint64_t *left);

/* Readers. */
/* The item at the cursor: converts its type and length to host order in
 * place, moves the cursor past it and returns its start (value at +8), or
 * null when the header or the value runs past the cursor's bytes. */
uint8_t *rib_tlv_strip(rib_tlv_cursor *c);
/* The next item of a list, as rib_tlv_strip; null at the delimiter (left
 * in place) or when the list is cut short. */
uint8_t *rib_tlv_fetch(rib_tlv_cursor *c);
/* Passes the delimiter at the cursor: 0 when one was there, else -1. */
int rib_tlv_handle_delim(rib_tlv_cursor *c);

/* Type and value length of a stripped item (host order). */
uint16_t rib_tlv_type(const uint8_t *item);
uint16_t rib_tlv_len(const uint8_t *item);

#ifdef __cplusplus
}
#endif

#endif
