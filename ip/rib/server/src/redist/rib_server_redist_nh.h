/*
 * Next-hop updates of the fetch: the client's next-hop update queues and
 * convergence notices packed into the update stream (client held, its
 * mutex not; each queued registration's table and next-hop database are
 * taken for its run).
 */
#pragma once

#include <stdint.h>

#include <vector>

#include "rib_client.h"
#include "rib_server_nh_db.h"

/* Writes the update header and the records at buf; returns the bytes left
 * (bytes_left unchanged when nothing was packed). */
int64_t rib_server_pack_nh_updates(rib_client_t *c, uint8_t *buf, int64_t bytes_left, bool *packed);
/* One queue (client mutex held, dropped and taken again around each
 * table): records from pos on; *full when one did not fit. */
int64_t rib_server_pack_nh_updates_from_one_list(rib_client_t *c, rib_dtl_queue_t *q, uint8_t *pos, int64_t left,
                                                 int64_t capacity, bool *packed, bool *full);
/* The next-hop batch update record (type 5) of the registration, its V1
 * header first, with the entry's paths (at most 256); table held and the
 * next-hop database's mutex taken. */
void rib_server_nh_batch_record(rib_db_t *db, const rib_nh_client_t *reg, const rib_server_nh_entry_t *e,
                                std::vector<uint8_t> *out);
