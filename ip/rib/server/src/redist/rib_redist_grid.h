/*
 * The GRID-updates receiver: the one client (the standby's) that a
 * redistribution batch INIT with flag bit 0 names. It holds a reference
 * while it is the receiver.
 */
#pragma once

#include "rib_client.h"

/* Batch INIT with flag bit 0: the client becomes the one GRID-updates
 * receiver (the previous one loses its reference). */
void rib_redist_register_grid_updates(rib_client_id_t id);
/* The current GRID receiver, RIB_CLIENT_ID_INVALID when none. */
rib_client_id_t rib_redist_grid_client();
/* A closing client stops being the GRID receiver. */
void rib_redist_grid_client_gone(rib_client_t *c);
