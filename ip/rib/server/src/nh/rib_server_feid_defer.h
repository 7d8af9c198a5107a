/*
 * Key lists of a FIB walk pass taken once the table is released: the pass
 * packs each head with stand-in ids and the head's flag set as for a valid
 * list; the lists are then taken in order and their ids written over the
 * stand-ins in the buffer, while the producers add to the table. Every
 * other call to the service first waits until the lists are taken (a walk
 * calling the service itself takes its own first), so no call sees the
 * service behind what the table says. A list that does not come back valid
 * leaves its head's flag to be put right under the table again.
 */
#pragma once

#include <stdint.h>

#include "fib_encap_id.h"
#include "fib_upd_msg_encode.h"
#include "zumet.h"

struct rib_db_t;
struct rib_route_head_t;
struct rib_route_proto_t;
struct rib_feid_pair_t;

/* The calling thread's walk pass over db (write-locked) into b begins:
 * lists may wait from here. */
void rib_feid_defer_begin(rib_db_t *db, fib_upd_buf_t *b);
/* Whether the calling thread's lists may wait. */
bool rib_feid_defer_on();
/* The list of r (head h) waits: its keys are copied and e given stand-in
 * ids for the prefix, the paths paired and the path list. */
void rib_feid_defer_list(rib_route_head_t *h, rib_route_proto_t *r, const fib_encap_id_path_key_t *keys,
                         uint32_t n, fib_upd_route_t *e, const rib_feid_pair_t *pairs);
/* After the head's record was packed: e, the record just encoded into the
 * pass's buffer, or null when the route went without the ids (they are
 * taken all the same). Nothing when the head's list did not wait. */
void rib_feid_defer_placed(const fib_upd_route_t *e);
/* The table released: the pass's lists are handed to the list thread,
 * which takes them in order and writes their ids into the pass's buffer.
 * The pass's ticket (0 when nothing waits): the buffer's bytes are read,
 * and its memory used again, only after rib_feid_defer_wait of it. */
uint64_t rib_feid_defer_run();
/* Until the ticket's pass, and every one handed on before it, is taken. */
void rib_feid_defer_wait(uint64_t ticket);
/* Under db again (write-locked): once every pass handed on is taken, the
 * heads of db whose lists did not come back valid keep the flag only while
 * the service holds a list for them. */
void rib_feid_defer_correct(rib_db_t *db);
/* As rib_feid_defer_correct for every table, each taken in turn (no table
 * held). */
void rib_feid_defer_settle();
/* Before any other call to the service: the lists handed on are waited
 * for, the calling thread's own then taken, and another thread's waited
 * for. */
void rib_feid_defer_fence();
/* Threads waiting in the fence (for tests). */
int rib_feid_defer_waiting();
