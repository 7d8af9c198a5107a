// NHID records of the update stream.
#include "rib_redist_nhid.h"

#include <string.h>

#include "rib_debug.h"
#include "rib_gc.h"
#include "rib_msgcat.h"
#include "rib_server_feid.h"
#include "rib_server_nhid.h"
#include "rib_server_redist.h"
#include "tarnel/ondel_codec.h"
#include "tarnel/ondel_msgs.h"

namespace {
// Packs one next-hop entry into an NHID record of a client's update stream. The step function
// filters the entry, obtains its encap id if needed and copies its identifying fields into a key.
// The pack function wraps key, class and id in a context for the generic message packer, whose
// visitor calls back into the encoder here. Only the step advances the caller's position, by the
// bytes the packer took from *left.
struct nhid_pack_ctx {
    uint32_t cls;
    const rib_nhid_encap_key_t *key;
    uint64_t feid;
};

// Marks a field as present by its message field number, which by_number maps to the descriptor's
// index. Each assigned field needs this call beside the assignment, nested messages included.
void nhid_set(const ondel_msg_desc *d, void *rec, uint32_t number)
{
    ondel_msg_set_has(d, rec, (unsigned)d->by_number[number], 1);
}

size_t nhid_encode(const gpb_encoding_visitor *v, uint8_t *buf, size_t space)
{
    auto *x = static_cast<const nhid_pack_ctx *>(v->ctx);
    ondel_rib_nhid_update m;
    // Zeroing also clears the presence marks, so the id stays absent for classes other than add.
    memset(&m, 0, sizeof m);
    m.priority = x->cls;
    nhid_set(&ondel_rib_nhid_update_desc, &m, 1);
    ondel_rib_nhid_encap_key &k = m.encap_key;
    k.table_id = x->key->tableid;
    nhid_set(&ondel_rib_nhid_encap_key_desc, &k, 1);
    k.nh_addr.family = 2;
    // The 16 address bytes are copied as stored, the first 8 into high and the last 8 into low,
    // without a byte-order conversion.
    memcpy(&k.nh_addr.ipv6.high, x->key->nh, 8);
    memcpy(&k.nh_addr.ipv6.low, x->key->nh + 8, 8);
    nhid_set(&ondel_rib_ipv6_address_desc, &k.nh_addr.ipv6, 1);
    nhid_set(&ondel_rib_ipv6_address_desc, &k.nh_addr.ipv6, 2);
    nhid_set(&ondel_rib_address_desc, &k.nh_addr, 1);
    nhid_set(&ondel_rib_address_desc, &k.nh_addr, 3);
    nhid_set(&ondel_rib_nhid_encap_key_desc, &k, 2);
    k.ifhandle = x->key->ifh;
    nhid_set(&ondel_rib_nhid_encap_key_desc, &k, 3);
    k.feature_type = x->key->feature_type;
    nhid_set(&ondel_rib_nhid_encap_key_desc, &k, 4);
    nhid_set(&ondel_rib_nhid_update_desc, &m, 2);
    // The encap id only means something for an NHID that is there.
    if (x->cls == RIB_PRIORITY_NHID_ADD) {
        m.feid = x->feid;
        nhid_set(&ondel_rib_nhid_update_desc, &m, 3);
    }
    return ondel_msg_encode(&ondel_rib_nhid_update_desc, &m, buf, space, nullptr, nullptr, 0);
}
}  // namespace

zumet rib_server_nhid_pack_encap_id(rib_client_t *c, uint32_t tableid, uint32_t cls, const rib_nhid_encap_key_t *key,
                                    uint64_t feid, uint8_t *dst, int64_t *left)
{
    // The context and the visitor live on this stack frame and point at the caller's key, so they
    // are valid only during the call.
    nhid_pack_ctx ctx{cls, key, feid};
    int64_t before = *left;
    gpb_encoding_visitor v{nhid_encode, nullptr, nullptr, tableid, c, RIB_UPD_NHID, RIB_MSG_KIND_NHID, &ctx};
    zumet rc = rib_server_redist_pack_gpb_message(&v, dst, left);
    // The step derives its advance from this difference, so *left must never grow.
    RIB_ASSERT_MSG(*left <= before, "(size_t)*bytesleft >= bl");
    return rc;
}

int rib_server_redist_nhid_step(rib_client_t *c, rib_db_t *db, uint32_t tableid, uint32_t cls, rib_dtl_link_t *l,
                                uint8_t **pos, int64_t *left)
{
    static_assert(offsetof(rib_server_nhid_entry_t, link) == 0, "the entry starts with its link");
    auto *e = reinterpret_cast<rib_server_nhid_entry_t *>(l);
    // Statistics entries serve accounting, not forwarding clients.
    if (rib_nhid_entry_is_stat(e))
        return 0;
    // An added entry asks for its FIB encap id on its first way out; one
    // that still has none is passed over and collected.
    if (cls == RIB_PRIORITY_NHID_ADD && e->feid == RIB_NHID_FEID_PENDING)
        rib_feid_nhid_get(db, e);
    // Tested after the request above, which may have filled in the id. Entries of other classes
    // make no request, so a pending one is passed over here too.
    if (e->feid == RIB_NHID_FEID_NONE || e->feid == RIB_NHID_FEID_PENDING) {
        rib_server_gc_db_schedule(db);
        return 0;
    }
    int64_t before = *left;
    rib_nhid_encap_key_t key{e->tableid, {}, e->ifindex, e->feature_type};
    memcpy(key.nh, e->nh_addr, 16);
    zumet rc = rib_server_nhid_pack_encap_id(c, tableid, cls, &key, (uint64_t)e->feid, *pos, left);
    // No room: returns -1 with *pos unmoved and without scheduling collection, unlike the outcomes
    // below.
    if (rc == 0x42D29200u)
        return -1;
    rib_server_gc_db_schedule(db);
    if (rc != 0) {
        // This one code is passed over without a debug line; other failures are logged, and both
        // return 0.
        if (rc != 0x42D29000u)
            rib_debug_line(RIB_DEBUG_REDIST, "%s NHID 0x%x not packed for client %s: 0x%x",
                           rib_debug_pre(RIB_DEBUG_REDIST, nullptr), e->nhid, c->proc_name, rc);
        return 0;
    }
    *pos += before - *left;
    // Recorded only once the record is in the stream. With *left going from 500 to 440, *pos has
    // just moved by 60.
    rib_nhid_hist_record(e, 10, cls == RIB_PRIORITY_NHID_ADD ? 2 : 4);
    rib_debug_line(RIB_DEBUG_REDIST, "%s, Packed NH encap ID, status: %d, bytesleft %u",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), (int)rc, (unsigned)*left);
    return 1;
}
