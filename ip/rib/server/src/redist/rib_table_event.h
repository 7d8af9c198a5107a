/* Table events owed to a client: a table it uses was created, reached its
 * prefix limit, or has space again. */
#ifndef RIB_TABLE_EVENT_H
#define RIB_TABLE_EVENT_H

#include <stdint.h>

#include "rib_client.h"

/* The table-notice flags of a client table record: rib_client.h. */

#define RIB_TABLE_EVENT_CREATED 1u
#define RIB_TABLE_EVENT_FULL 2u
#define RIB_TABLE_EVENT_HAS_SPACE 3u

/* The table-event packer of the fetch: one table-event record per client
 * table record that is owed one, after an 8-byte update header at buf.
 * Client held, its mutex not held (tables are locked first). Returns the
 * bytes written (0: nothing owed or no room); lowers *left; clears
 * *eod_needed when a record did not fit. */
uint32_t rib_server_pack_table_event_updates(rib_client_t *c, uint8_t *buf, int64_t *left, bool *eod_needed);
/* The walk's state: len is the update's bytes so far (0 before the
 * header). */
struct rib_table_event_pack_args {
    rib_client_t *c;
    uint8_t *buf;
    int64_t *left;
    uint32_t len;
    bool *eod_needed;
};
/* One client table record's notice; 1 to go on, 0 when it did not fit. */
int rib_server_pack_table_event_updates_callback(rib_client_table_t *t, rib_table_event_pack_args *w);

#endif
