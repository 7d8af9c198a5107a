/*
 * Elements of other subsystems on a table's change queues: SRv6 opcodes,
 * locators and static endpoints, IID set and delete records (NHID entries
 * have their own step, rib_redist_nhid.h).
 * Each kind has a packer that turns the element into its record of the
 * update stream; the subsystem that owns the element installs it. The
 * table walk calls it for every such link after a client's marker.
 */
#pragma once

#include <stdint.h>

#include "fib_upd_msg_encode.h"
#include "rib_client_redist.h"
#include "rib_db.h"
#include "rib_dtl.h"
#include "rib_server_redist.h"
#include "zumet.h"

/* Link kinds the table walk meets besides route heads and markers. */
#define RIB_DTL_FEEDBACK_COOKIE 13u
#define RIB_DTL_SRV6_CHANGE 17u
#define RIB_DTL_SRV6_OPCODE 19u
#define RIB_DTL_SRV6_OPCODE_DEL 20u
#define RIB_DTL_IID_SET 22u
#define RIB_DTL_IID_DEL 23u
#define RIB_DTL_SRV6_LOCATOR 24u
#define RIB_DTL_SRV6_LOCATOR_DEL 25u
#define RIB_DTL_SRV6_STATIC 29u
#define RIB_DTL_SRV6_STATIC_DEL 30u
#define RIB_DTL_LINK_KINDS 32u

/* A packer: one record for the element of link l at *pos. 0 with *pos
 * advanced and *left lowered; 0x42D2B000 when it does not fit; another
 * code when the element cannot be sent (it is passed over). */
typedef zumet (*rib_redist_link_packer_fn)(rib_db_t *db, rib_dtl_link_t *l, rib_client_redist_table_t *t,
                                           uint8_t **pos, int64_t *left);
/* Installs (null: removes) the packer of a kind; false for a kind the
 * table walk does not pack. */
bool rib_redist_link_packer_set(uint16_t kind, rib_redist_link_packer_fn fn);

/* What the walk does next after an element. */
enum rib_redist_link_step { RIB_LINK_PASSED, RIB_LINK_PACKED, RIB_LINK_NO_ROOM };
/* Runs the kind's packer for the link (table write-locked, client mutex
 * held); a delete kind and an element that cannot be sent schedule the
 * table's collection. A kind without packer is passed over. */
rib_redist_link_step rib_server_redist_pack_link(rib_db_t *db, rib_dtl_link_t *l, rib_client_redist_table_t *t,
                                                 uint8_t **pos, int64_t *left);

/* An update group's walk turns the SRv6 locators and SIDs (kinds 19, 20,
 * 24 and 25) into forwarding's SRv6 records: 0 with the record added to b
 * (or nothing for this reader), 0x42D2B000 when it does not fit, another
 * code when the element cannot be sent (it is passed over). */
typedef zumet (*rib_redist_fib_link_packer_fn)(rib_db_t *db, rib_dtl_link_t *l, rib_client_redist_table_t *t,
                                               fib_upd_buf_t *b);
/* Installs (null: removes) the forwarding packer of a kind; false for a
 * kind forwarding is not sent. */
bool rib_redist_fib_link_packer_set(uint16_t kind, rib_redist_fib_link_packer_fn fn);
/* Whether the update group's walk hands the kind to a forwarding packer. */
bool rib_redist_fib_link_kind(uint16_t kind);
/* The forwarding packer of the link's kind, as rib_server_redist_pack_link
 * runs the table walk's; a kind without one is passed over. */
rib_redist_link_step rib_server_redist_pack_fib_link(rib_db_t *db, rib_dtl_link_t *l, rib_client_redist_table_t *t,
                                                     fib_upd_buf_t *b);

/* An IID delete record: lives on the table's change queue until every
 * reader has passed it. */
struct rib_iid_del_record_t {
    rib_dtl_link_t link; /* kind 23 */
    rib_iid_update_rec update;
};
#define RIB_UPD_IID 21u
#define RIB_TLV_IID_UPDATE 48u
/* The IID record of a set (22) or delete (23) link: 0 (also when the
 * client did not ask for IID updates: nothing written), 0x42D2B000 without
 * room, 0xA2D28000 for another kind, a registration without client, or a
 * set link without the IID manager's entry. */
zumet rib_server_redist_pack_iid_update(rib_db_t *db, rib_dtl_link_t *l, rib_client_redist_table_t *t,
                                        uint8_t **pos, int64_t *left);
/* The IID manager hands the walk the update of a set link (kind 22);
 * null: no IID manager. */
typedef zumet (*rib_iid_update_from_link_fn)(rib_db_t *db, rib_dtl_link_t *l, rib_iid_update_rec *out);
void rib_redist_iid_set_link_reader(rib_iid_update_from_link_fn fn);
/* The update a delete record carries (link type 23, else invalid
 * argument). */
zumet iidmgr_get_iid_del_update_from_redist_link(rib_db_t *db, rib_dtl_link_t *l, rib_iid_update_rec *out);
