/* Clears: a client's routes are removed and the client is owed a clear
 * notice, which it reads from the update stream. */
#ifndef RIB_CLEAR_H
#define RIB_CLEAR_H

#include <stdint.h>

#include "rib_client.h"

/* Clears every table of the client of that process and node name (purge
 * command); 0 or the walk's error. */
int rib_clear_client_all_route(const char *proc_name, const char *node_name);
/* Clears the table for every client; 0 or the walk's error. */
int rib_clear_table(uint32_t tableid, uint32_t safi);

/* The clear packer of the fetch: one clear-table record per client table
 * record that owes one, after an 8-byte update header at buf. Client
 * mutex held. Returns the bytes written (0: nothing owed or no room);
 * lowers *left; clears *eod_needed when a record did not fit. */
uint32_t rib_server_pack_clear_updates(rib_client_t *c, uint8_t *buf, int64_t *left, bool *eod_needed);

#endif
