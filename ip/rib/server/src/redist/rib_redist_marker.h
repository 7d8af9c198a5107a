/*
 * Route-convergence marker records of the update stream: a marker that a
 * producer stamped into its routes reaches the readers of the table.
 */
#pragma once

#include <stdint.h>

#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_dtl.h"
#include "zumet.h"

#define RIB_UPD_RCMD_MARKER 13u
#define RIB_RCMD_MARKER_REC_LEN 76u

/* Writes the marker record (V1 header: table id, type 13, length 76; the
 * marker's 60 packed bytes after it) at *pos and advances it. 0, or
 * 0x42D29200 with nothing written when fewer than 76 bytes are left. */
zumet rib_server_pack_rcmd_marker_update(const uint8_t marker[60], uint32_t tableid, uint8_t **pos, int64_t *left);

/* The table walk met a marker link of kind 11: the table's copy is packed
 * (traced as sent, or as not sent when malformed), others are passed over.
 * 1 packed, 0 passed over (a marker without room is traced as lost: markers
 * are never resent). */
int rib_server_redist_rcmd_marker_step(rib_client_redist_table_t *t, rib_dtl_link_t *l, uint8_t **pos,
                                       int64_t *left);

/* The protocol walk met a marker link of kind 11 on the protocol's queue:
 * the protocol's copy is packed when the registration asked for markers
 * (flag 0x20). 1 packed, 0 passed over or lost for lack of room. */
int rib_server_redist_proto_rcmd_marker_step(rib_client_redist_table_proto_t *p, rib_dtl_link_t *l, uint8_t **pos,
                                             int64_t *left);
