/*
 * The update-stream reader of the client cores. Not exported.
 */
#pragma once

#include <stdint.h>

/* Walks one update block (avail bytes at blk: header, then records) written
 * by a server of the given record-header version (0 or 1), converting
 * records in place and calling h[kind] (COPRIN_FETCH_KINDS slots) with
 * user. *flags receives the block's flags (0 when the block is malformed).
 * Malformed records are logged and end the block; nothing is trusted. */
void rib_client_process_update_block(uint8_t *blk, uint32_t avail, uint32_t version, void *const *h, bool raw_path,
                                     void *user, uint16_t *flags);
